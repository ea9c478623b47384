#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/file.h"
#include "package/settings.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

namespace {

// The fields after the tag at start, into identity.
void read_fields(std::span<const std::uint8_t> image, std::size_t start,
                 updater_identity& identity) {
    // Neither the image's end nor the greatest length of an identification is passed, even if no
    // closing zero comes.
    const std::size_t end = std::min(image.size(), start + pkg::max_updater_identification_size);
    std::size_t at = start + pkg::updater_tag_length + 1;
    // Each field ends with a zero byte and an empty field ends the list: "version=1.2", zero,
    // "revision=7", zero, zero gives two fields.
    while (at < end && image[at] != 0) {
        std::string field;
        while (at < end && image[at] != 0) field.push_back(static_cast<char>(image[at++]));
        ++at;
        const std::size_t equals = field.find('=');
        // Text without an equals sign is skipped. Only the first sign divides, so a value may
        // contain others.
        if (equals == std::string::npos) continue;
        const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
        if (key == "announces") identity.announces = value;
        if (key == "version") identity.version = value;
        if (key == "revision") identity.revision = value;
    }
}

// The tag may also stand alone in an image (a build without optimisation
// keeps the literal it was made from): the identification is the first tag
// that is followed by its fields. Only tags that start before starts_before
// are taken.
updater_identity find_in(std::span<const std::uint8_t> image, std::size_t starts_before) {
    std::string tag = pkg::updater_tag();
    // The zero belongs to the pattern, so a longer text that merely begins with the tag does not
    // match.
    tag.push_back('\0');
    // The searcher keeps iterators into tag, which must therefore stay unchanged while it is in
    // use.
    const std::boyer_moore_horspool_searcher searcher(tag.begin(), tag.end());
    for (auto found = std::search(image.begin(), image.end(), searcher);
         found != image.end() && static_cast<std::size_t>(found - image.begin()) < starts_before;
         found = std::search(found + 1, image.end(), searcher)) {
        // A new object for each tag, so that fields read after a rejected tag do not mix with
        // those of the next.
        updater_identity identity;
        read_fields(image, static_cast<std::size_t>(found - image.begin()), identity);
        if (identity.announces.empty()) continue;
        identity.found = true;
        identity.offset = found - image.begin();
        return identity;
    }
    return {};
}

}  // namespace

updater_identity find_updater_identity(const bytes& image) {
    return find_in(image, image.size());
}

// Windows of the file that overlap by an identification's length, so that
// a tag starting in one window has its fields in it.
updater_identity find_updater_identity(base::file& file, std::int64_t end) {
    constexpr std::size_t step = std::size_t{1} << 20;
    constexpr std::size_t overlap = pkg::max_updater_identification_size;
    bytes window(step + overlap);
    for (std::int64_t at = 0; at < end; at += static_cast<std::int64_t>(step)) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(end - at, step + overlap));
        const std::size_t got = file.read_at(static_cast<std::uint64_t>(at), {window.data(), want});
        const bool last = at + static_cast<std::int64_t>(step) >= end || got < want;
        updater_identity identity = find_in(std::span(window.data(), got), last ? got : step);
        if (identity.found) {
            identity.offset += at;
            return identity;
        }
        if (got < want) break;
    }
    return {};
}

// Looks only at whole blocks on block boundaries and returns a byte offset, not a block number, or
// -1. The word is stored low byte first, and the steps of two need an even block size.
std::int64_t find_marker_block(const bytes& image) {
    const std::size_t block = pkg::package_block_size;
    for (std::size_t at = 0; at + block <= image.size(); at += block) {
        bool marker = true;
        for (std::size_t i = at; marker && i < at + block; i += 2)
            marker =
                image[i] == (pkg::marker_word & 0xFF) && image[i + 1] == (pkg::marker_word >> 8);
        if (marker) return static_cast<std::int64_t>(at);
    }
    return -1;
}

namespace {

// The tokens of a release number: runs of digits and runs of other characters.
std::vector<std::string> release_tokens(const std::string& number) {
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < number.size();) {
        const bool digits = std::isdigit(static_cast<unsigned char>(number[at])) != 0;
        std::size_t end = at;
        // The first character is always of its own kind, so each token has at least one and the
        // outer loop moves on. "1.10b" gives "1", ".", "10" and "b".
        while (end < number.size() &&
               (std::isdigit(static_cast<unsigned char>(number[end])) != 0) == digits)
            ++end;
        tokens.push_back(number.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// Compares as text, so numbers of any length cannot overflow. Without leading zeros the longer one
// is greater: "007" against "12" becomes "7" against "12", giving -1. A number of zeros only
// becomes empty, so "0" and "000" are equal.
int compare_numbers(std::string a, std::string b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

namespace {

// Token by token: numbers by value, other runs as text; a number that goes
// on is later.
int compare_tokens(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = release_tokens(a), y = release_tokens(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const bool x_digits = std::isdigit(static_cast<unsigned char>(x[i][0])) != 0;
        const bool y_digits = std::isdigit(static_cast<unsigned char>(y[i][0])) != 0;
        int order = 0;
        if (x_digits && y_digits)
            order = compare_numbers(x[i], y[i]);
        else
            order = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
        if (order != 0) return order;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return 0;
}

}  // namespace

int compare_releases(const std::string& a, const std::string& b) {
    const auto number = [](const std::string& name) {
        return name.rfind("ZOLT ", 0) == 0 ? name.substr(5) : name;
    };
    // What follows the first '-' marks a pre-release ("1.13-rc.1"), which
    // comes before the release itself; a letter right after the number
    // ("1.12b") is a later release.
    const auto split = [](const std::string& n) {
        const std::size_t dash = n.find('-');
        return std::pair{n.substr(0, dash), dash == std::string::npos ? std::optional<std::string>()
                                                                      : n.substr(dash + 1)};
    };
    const auto [x, x_pre] = split(number(a));
    const auto [y, y_pre] = split(number(b));
    if (const int order = compare_tokens(x, y); order != 0) return order;
    if (x_pre.has_value() != y_pre.has_value()) return x_pre ? -1 : 1;
    return x_pre ? compare_tokens(*x_pre, *y_pre) : 0;
}

}  // namespace updzolt::packer
