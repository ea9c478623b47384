// updpack info DIFF: the header and texts of a difference file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "patch/info.h"
#include "tools/updpack/cli.h"
#include "tools/updpack/commands.h"

namespace updzolt::updpack {

namespace {

// The texts come from the file: anything but printable ASCII is shown as an
// escape, so a text can neither break the one-line format nor send control
// sequences to the terminal.
std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void print_info(const patch_info& info) {
    std::printf("format_version: %s\n", escaped(info.format_version.data()).c_str());
    std::printf("text1: %s\n", escaped(info.text1.data()).c_str());
    std::printf("text2: %s\n", escaped(info.text2.data()).c_str());
    std::printf("text3: %s\n", escaped(info.text3.data()).c_str());
    std::printf("text4: %s\n", escaped(info.text4.data()).c_str());
    std::printf("old_crc: %08X\n", static_cast<unsigned>(info.old_crc));
    std::printf("block_size: %u\n", static_cast<unsigned>(info.block_size));
    std::printf("block_count: %u\n", static_cast<unsigned>(info.block_count));
    std::printf("has_password: %d\n", static_cast<int>(info.has_password));
}

}  // namespace

int cmd_info(int argc, char** argv) {
    CLI::App app{
        "Show the header of an MDF 1.50 difference file, one 'name: value' line per field.\n"
        "Texts are shown with \\n, \\t, \\\\ and \\xNN for bytes that are not printable ASCII.\n"
        "Exit codes: 0 valid, 2 cannot open, 3 not a difference file, 4 another format version.",
        "updpack info"};
    std::string diff;
    app.add_option("DIFF", diff, "the difference file")->required();
    if (int code = parse_command_line(app, argc, argv); code >= 0) return code;

    patch_info info;
    switch (read_patch_info(diff.c_str(), info)) {
        case info_result::valid:
            print_info(info);
            return 0;
        case info_result::cannot_open:
            std::fprintf(stderr, "updpack info: cannot open %s: %s\n", diff.c_str(),
                         std::strerror(errno));
            return 2;
        case info_result::not_mdf:
            std::fprintf(stderr, "updpack info: %s is not an MDF difference file\n", diff.c_str());
            return 3;
        case info_result::other_version:
            std::fprintf(stderr,
                         "updpack info: %s has format version \"%s\"; only version 1.50 is "
                         "supported\n",
                         diff.c_str(), escaped(info.format_version.data()).c_str());
            return 4;
    }
    return 3;
}

}  // namespace updzolt::updpack
