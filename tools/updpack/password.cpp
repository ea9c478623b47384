#include "tools/updpack/internal/password.h"

#include <array>
#include <cstring>

#include "base/file.h"
#include "encoder/writer.h"
#include "patch/secret_memory.h"

namespace updzolt::updpack::internal {

base::result<void> read_password_file(const std::string& path, std::string& password) {
    // Room for the longest password and one more character, which tells
    // whether the line goes on. Read straight into it, with no buffer of a
    // library in between, so that the only other copy is `password`.
    std::array<uint8_t, encoder::max_password_length + 1> line{};
    auto opened = base::open_regular(path.c_str());
    if (!opened) {
        const base::open_error& why = opened.failure();
        return base::error{
            "cannot open " + path + ": " +
            (why.kind == base::open_error::not_regular ? "not a regular file" : why.reason())};
    }
    base::file& file = *opened;
    const std::size_t count = file.read(line);
    std::size_t end = 0;
    while (end < count && line[end] != '\r' && line[end] != '\n') ++end;
    const bool fits = end <= encoder::max_password_length;
    if (fits) {
        patch::wipe_string(password);
        password.reserve(end);
        password.assign(reinterpret_cast<const char*>(line.data()), end);
    }
    patch::wipe_memory(line.data(), line.size());
    if (!fits)
        return base::error{"the password in " + path + " is longer than " +
                           std::to_string(encoder::max_password_length) + " characters"};
    return base::success;
}

void forget_password_arguments(const CLI::Option* option, int argc, char** argv,
                               const std::string& password) {
    if (option != nullptr)
        // The parser's own strings, in an option object that is not const.
        for (const std::string& value : option->results())
            patch::wipe_string(const_cast<std::string&>(value));
    if (password.empty()) return;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (std::strcmp(word, password.c_str()) == 0) {
            patch::wipe_memory(word, std::strlen(word));
        } else if (char* value = std::strchr(word, '=');
                   word[0] == '-' && value != nullptr &&
                   std::strcmp(value + 1, password.c_str()) == 0) {
            patch::wipe_memory(value + 1, std::strlen(value + 1));
        }
    }
}

}  // namespace updzolt::updpack::internal
