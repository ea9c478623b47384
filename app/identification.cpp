#include "app/internal/identification.h"

#include "updz_version.h"

namespace updzolt::app::internal {

namespace {

constexpr identification_field fields[] = {
    {"announces", announced_release},
    {"version", UPDZ_VERSION},
    {"revision", UPDZ_REVISION},
};
constexpr auto made = identification_text(fields);
static_assert(made.second <= package::max_updater_identification_size,
              "the identification must fit the field that updpack reads");
static_assert(package::is_updater_tag(made.first.data()),
              "the tag in clear must be the one updpack holds scrambled");

}  // namespace

// The attribute makes the compiler emit the array even if it sees no use of it.
[[gnu::used]] const std::array<char, package::max_updater_identification_size>
    updater_identification = made.first;

std::string_view identification_value(std::string_view key) {
    // Read through a volatile pointer, so that the text stays in the image
    // whatever the optimiser and the linker would drop.
    const char* volatile start = updater_identification.data();
    const std::string_view text(start, updater_identification.size());
    // Steps over the tag and its NUL to the first field.
    std::size_t at = text.find('\0') + 1;
    while (at < text.size() && text[at] != '\0') {
        const std::size_t end = text.find('\0', at);
        const std::string_view field = text.substr(at, end - at);
        // Requiring "=" right after the key stops a key from matching a longer one that begins
        // with it.
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == '=')
            return field.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace updzolt::app::internal
