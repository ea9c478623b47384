#include "tools/updpack/internal/cli.h"

#include <sstream>

#include "updz_version.h"

namespace updzolt::updpack::internal {

std::string version_text() {
    return std::string("updpack ") + UPDZ_VERSION + " (revision " + UPDZ_REVISION + ")";
}

namespace {

// Where the continuation of a long line starts: under the description of
// an option line ("  --name ARG    description"), else under its first word.
std::size_t continuation_column(const std::string& line, std::size_t width) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return 0;
    // The option lists are indented by two blanks, descriptions not at all.
    const std::size_t gap = start == 2 ? line.find("  ", start) : std::string::npos;
    if (gap != std::string::npos) {
        const std::size_t description = line.find_first_not_of(' ', gap);
        if (description != std::string::npos && description + 30 <= width) return description;
    }
    return start;
}

void wrap_line(const std::string& line, std::size_t width, std::string& out) {
    const std::string indent(continuation_column(line, width), ' ');
    std::string rest = line;
    std::size_t floor = line.find_first_not_of(' ');
    while (rest.size() > width) {
        std::size_t cut = rest.rfind(' ', width);
        // A word longer than the room is left whole.
        if (cut == std::string::npos || cut <= floor) cut = rest.find(' ', width);
        if (cut == std::string::npos) break;
        const std::size_t next = rest.find_first_not_of(' ', cut);
        if (next == std::string::npos) {
            rest.resize(cut);
            break;
        }
        out += rest.substr(0, rest.find_last_not_of(' ', cut) + 1) + '\n';
        rest = indent + rest.substr(next);
        floor = indent.size();
    }
    out += rest + '\n';
}

}  // namespace

std::string wrap_help(const std::string& text, std::size_t width) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() <= width)
            out += line + '\n';
        else
            wrap_line(line, width, out);
    }
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

}  // namespace updzolt::updpack::internal
