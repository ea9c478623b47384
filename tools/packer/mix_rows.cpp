#include "tools/packer/mix_rows.h"

#include <algorithm>
#include <optional>

#include "package/mix_differences.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

namespace {

// The bitmap is the same in both forms, so the input gives the control bits.
std::vector<std::uint8_t> walked(std::span<const std::uint8_t> file,
                                 std::span<const std::uint8_t> old,
                                 pkg::mix_literal_walker::direction way) {
    if (file.size() < pkg::mix_header_size) return {};
    const std::optional<pkg::mix_layout> layout =
        pkg::parse_mix_layout(file.first<pkg::mix_header_size>());
    if (!layout || layout->literal_offset > file.size()) return {};
    std::vector<std::uint8_t> out(file.begin(), file.end());
    pkg::span_bytes file_bytes(file);
    pkg::span_bytes old_bytes(old);
    pkg::mix_literal_walker walker(*layout, file_bytes, old_bytes, way);
    walker.transform(out.data() + layout->literal_offset, out.size() - layout->literal_offset);
    return out;
}

}  // namespace

std::vector<std::uint8_t> mix_differences_of(std::span<const std::uint8_t> file,
                                             std::span<const std::uint8_t> old) {
    std::vector<std::uint8_t> stored = walked(file, old, pkg::mix_literal_walker::direction::store);
    if (stored.empty()) return {};
    // The proof that restoring gives the file back, a piece at a time so
    // that it holds no second copy of the file.
    const auto layout = pkg::parse_mix_layout(file.first<pkg::mix_header_size>());
    pkg::span_bytes file_bytes(file);
    pkg::span_bytes old_bytes(old);
    pkg::mix_literal_walker walker(*layout, file_bytes, old_bytes,
                                   pkg::mix_literal_walker::direction::restore);
    std::vector<std::uint8_t> piece(64 * 1024);
    for (std::size_t at = layout->literal_offset; at < stored.size(); at += piece.size()) {
        const std::size_t n = std::min(piece.size(), stored.size() - at);
        std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(at), n, piece.begin());
        walker.transform(piece.data(), n);
        if (!std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n),
                        file.begin() + static_cast<std::ptrdiff_t>(at)))
            return {};
    }
    return stored;
}

std::vector<std::uint8_t> restore_mix_differences(std::span<const std::uint8_t> stored,
                                                  std::span<const std::uint8_t> old) {
    return walked(stored, old, pkg::mix_literal_walker::direction::restore);
}

bool restore_mix_differences_in_place(std::span<std::uint8_t> stored,
                                      std::span<const std::uint8_t> old) {
    if (stored.size() < pkg::mix_header_size) return false;
    const std::optional<pkg::mix_layout> layout =
        pkg::parse_mix_layout(stored.first<pkg::mix_header_size>());
    if (!layout) return false;
    if (layout->literal_offset >= stored.size()) return true;  // no literals to change
    // The walk reads control bits only from the bitmap, which lies before
    // the literal stream it changes.
    pkg::span_bytes file_bytes(stored);
    pkg::span_bytes old_bytes(old);
    pkg::mix_literal_walker walker(*layout, file_bytes, old_bytes,
                                   pkg::mix_literal_walker::direction::restore);
    walker.transform(stored.data() + layout->literal_offset,
                     stored.size() - layout->literal_offset);
    return true;
}

}  // namespace updzolt::packer
