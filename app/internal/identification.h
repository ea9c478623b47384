// The updater's identification in its own image: the tag that updpack build
// looks for, and what this build announces (the release its fixed texts
// name), its version and its source revision. --version prints it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "package/settings.h"

namespace updzolt::app::internal {

// The release that the fixed texts announce ("UPDZOLT 1.13", "Your ZOLT is
// now version 1.13"); banner_lines must agree, which a test checks.
inline constexpr std::string_view announced_release = "ZOLT 1.13";

struct identification_field {
    std::string_view key, value;
};

// The identification text for the fields: the tag, each "key=value" with
// its NUL, and an empty field.
template <std::size_t N>
constexpr auto identification_text(const identification_field (&fields)[N]) {
    constexpr std::string_view tag = "UPDZOLT UPDATER IDENTITY";
    std::size_t size = tag.size() + 1 + 1;
    for (const auto& f : fields) size += f.key.size() + 1 + f.value.size() + 1;
    std::array<char, package::max_updater_identification_size> text{};
    std::size_t at = 0;
    auto put = [&](std::string_view part) {
        for (char c : part) text[at++] = c;
    };
    put(tag);
    text[at++] = '\0';
    for (const auto& f : fields) {
        put(f.key);
        text[at++] = '=';
        put(f.value);
        text[at++] = '\0';
    }
    text[at++] = '\0';
    return std::pair{text, size};
}

// The identification as it stands in the image (the whole 512-byte field;
// the text ends at its empty field).
extern const std::array<char, package::max_updater_identification_size> updater_identification;

// The value of a field of the identification, read at run time from the
// image's copy; empty when the field is missing.
std::string_view identification_value(std::string_view key);

}  // namespace updzolt::app::internal
