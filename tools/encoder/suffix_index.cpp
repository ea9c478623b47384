#include "tools/encoder/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>

namespace updzolt::encoder {
namespace {

// Keys order suffixes as the suffix array does: the one-byte suffix "c"
// before every longer suffix starting with c.
constexpr uint32_t kKeyCount = 256 * 257;
uint32_t one_byte_key(uint8_t c) {
    return c * 257u;
}
uint32_t two_byte_key(uint8_t c, uint8_t d) {
    return c * 257u + 1 + d;
}

// How many neighbours in the suffix array are compared for nearness, each way.
constexpr int kNearbyRanks = 16;

}  // namespace

suffix_index::suffix_index(std::span<const uint8_t> old_data)
    : old_(old_data), suffixes_(old_data.size()), bucket_(kKeyCount + 1, 0) {
    if (old_.empty()) return;
    divsufsort(old_.data(), suffixes_.data(), int32_t(old_.size()));
    const size_t n = old_.size();
    for (size_t p = 0; p + 1 < n; ++p) ++bucket_[two_byte_key(old_[p], old_[p + 1]) + 1];
    ++bucket_[one_byte_key(old_[n - 1]) + 1];
    for (uint32_t k = 0; k < kKeyCount; ++k) bucket_[k + 1] += bucket_[k];
}

uint32_t suffix_index::common_length(uint32_t rank, std::span<const uint8_t> text,
                                     uint32_t from) const {
    const uint32_t pos = uint32_t(suffixes_[rank]);
    const size_t limit = std::min(text.size(), old_.size() - pos);
    size_t k = from;
    while (k < limit && old_[pos + k] == text[k]) ++k;
    return uint32_t(k);
}

match_pair suffix_index::longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                       uint32_t near_length) const {
    if (old_.empty() || text.empty()) return {};
    uint32_t lo = 0;
    uint32_t hi = uint32_t(suffixes_.size()) - 1;
    uint32_t known = 0;  // bytes that every suffix in [lo, hi] shares with text
    if (text.size() >= 2) {
        const uint32_t key = two_byte_key(text[0], text[1]);
        if (bucket_[key] < bucket_[key + 1]) {
            lo = bucket_[key];
            hi = bucket_[key + 1] - 1;
            known = 2;
        }
    }
    uint32_t lo_len = common_length(lo, text, known);
    uint32_t hi_len = common_length(hi, text, known);
    // Bisect while text lies strictly between the suffixes at lo and hi.
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t mid_len = common_length(mid, text, std::min(lo_len, hi_len));
        const uint32_t pos = uint32_t(suffixes_[mid]);
        const bool suffix_smaller = mid_len < text.size() && (pos + mid_len == old_.size() ||
                                                              old_[pos + mid_len] < text[mid_len]);
        if (mid_len == text.size()) {
            lo = hi = mid;
            lo_len = hi_len = mid_len;
            break;
        }
        if (suffix_smaller) {
            lo = mid;
            lo_len = mid_len;
        } else {
            hi = mid;
            hi_len = mid_len;
        }
    }
    const uint32_t center = lo_len >= hi_len ? lo : hi;
    const uint32_t length = std::max(lo_len, hi_len);
    if (length == 0) return {};
    // Matches sharing a long prefix with text are neighbours in the suffix array.
    auto distance = [&](uint32_t rank) {
        const int64_t d = int64_t(suffixes_[rank]) - int64_t(preferred);
        return d < 0 ? -d : d;
    };
    const uint32_t enough = std::min(near_length, length);
    match_pair found;
    uint32_t longest_rank = center, nearest_rank = center;
    uint32_t nearest_length = length;
    auto consider = [&](uint32_t rank, uint32_t len) {
        if (len == length && distance(rank) < distance(longest_rank)) longest_rank = rank;
        if (distance(rank) < distance(nearest_rank)) nearest_rank = rank, nearest_length = len;
    };
    for (int step = 1; step <= kNearbyRanks && center >= uint32_t(step); ++step) {
        const uint32_t len = common_length(center - step, text, 0);
        if (len < enough) break;
        consider(center - step, len);
    }
    for (int step = 1; step <= kNearbyRanks && center + step < suffixes_.size(); ++step) {
        const uint32_t len = common_length(center + step, text, 0);
        if (len < enough) break;
        consider(center + step, len);
    }
    found.longest = {uint32_t(suffixes_[longest_rank]), length};
    found.nearest = {uint32_t(suffixes_[nearest_rank]), nearest_length};
    return found;
}

}  // namespace updzolt::encoder
