// Machine-readable output of info and list (--json): one JSON object per
// run, written by nlohmann/json. Its keys are documented in updpack(1) and docs/publishing.md and
// stay stable; "updpack_json" gives the version of the layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace updzolt::updpack::internal {

inline constexpr int json_layout_version = 1;

// Bytes of a file's text as a JSON string: each byte b becomes the
// character U+00bb, so any bytes go through and come back unchanged.
inline std::string bytes_as_text(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}

// A CRC-32 as JSON gives it: eight upper-case hexadecimal digits.
inline std::string crc_text(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
}

// A name of the system (a file name) under key: readable, with U+FFFD for
// bytes that are not UTF-8, and then also under key + "_bytes" as its bytes
// in hexadecimal, so that the name can be had back exactly.
inline void add_system_name(nlohmann::ordered_json& out, const std::string& key,
                            const std::string& name) {
    out[key] = name;
    try {
        (void)out[key].dump();
    } catch (const nlohmann::ordered_json::type_error&) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            hex.push_back(digits[b >> 4]);
            hex.push_back(digits[b & 15]);
        }
        out[key + "_bytes"] = hex;
    }
}

inline constexpr const char* json_help =
    "Print one JSON object (its keys are listed in updpack(1), JSON OUTPUT); a file name that is "
    "not "
    "UTF-8 is also given as file_bytes, its bytes in hexadecimal";

inline void print_json(const nlohmann::ordered_json& document) {
    // A file name that is not UTF-8 gets U+FFFD for its stray bytes (and
    // its exact bytes beside it, add_system_name). All
    // but ASCII is written as \u escapes, so that no text of a file (a C1
    // control such as U+009B among them) reaches a terminal as it is.
    std::printf(
        "%s\n",
        document.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

}  // namespace updzolt::updpack::internal
