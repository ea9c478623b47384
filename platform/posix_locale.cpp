#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/internal/locale_encoding.h"

namespace updzolt::platform::internal {

namespace {

// "utf-8" and "UTF_8" both become "UTF8"; letters are changed by hand, since toupper() depends on
// the very locale being switched.
std::string folded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

text_encoding encoding_of_charset(std::string_view charset) {
    const std::string name = folded(charset);
    if (name == "UTF8") return text_encoding::utf8;
    if (name == "ISO88591" || name == "LATIN1") return text_encoding::latin1;
    return text_encoding::ascii;
}

// The locale the environment names for LC_CTYPE, as setlocale() reads it.
std::string_view locale_name() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

}  // namespace

text_encoding locale_text_encoding() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    // A copy, since later setlocale() calls may overwrite the string.
    const std::string before = current != nullptr ? current : "C";
    text_encoding encoding;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        encoding = encoding_of_charset(nl_langinfo(CODESET));
    } else {
        // Not installed here: "en_US.UTF-8" still means a UTF-8 terminal.
        const std::string_view name = locale_name();
        const std::size_t dot = name.find('.');
        const std::string_view charset =
            dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
        // "de_DE.ISO-8859-1@euro" leaves "ISO-8859-1", hence latin1; a name without a dot, such as
        // "C", ends as ascii.
        encoding = encoding_of_charset(charset.substr(0, charset.find('@')));
    }
    std::setlocale(LC_CTYPE, before.c_str());
    return encoding;
}

}  // namespace updzolt::platform::internal
