#include "encoder/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>

#include "base/byte_view.h"
#include "encoder/parallel.h"

namespace updzolt::encoder {
namespace {

// Keys order suffixes as the suffix array does: the one-byte suffix "c"
// before every longer suffix starting with c.
constexpr uint32_t key_count = 256 * 257;
uint32_t one_byte_key(uint8_t c) {
    return c * 257u;
}
uint32_t two_byte_key(uint8_t c, uint8_t d) {
    return c * 257u + 1 + d;
}

// OLD is cut into stretches of at least this size, at most max_stretches,
// so that their suffix arrays can be built at once.
constexpr std::size_t stretch_bytes = 1u << 20;
constexpr std::size_t max_stretches = 1;
static_assert(max_stretches == 1,
              "with no neighbours, longest_match finds places by the text alone: the planner "
              "keeps them by text");

}  // namespace

suffix_index::suffix_index(std::span<const uint8_t> old_data, int threads) : old_(old_data) {
    if (old_data.empty()) return;
    const std::size_t count =
        std::clamp<std::size_t>(old_data.size() / stretch_bytes, 1, max_stretches);
    const std::size_t size = (old_data.size() + count - 1) / count;
    stretches_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        stretches_[i].begin = static_cast<uint32_t>(i * size);
        stretches_[i].bytes =
            old_data.subspan(i * size, std::min(size, old_data.size() - i * size));
    }
    parallel_for(count + 1, threads, [&](std::size_t i) {
        if (i < count)
            stretches_[i].build();
        else
            build_filter(old_data);
    });
}

namespace {

// Bits of the filter per byte of OLD, and its largest size.
constexpr uint64_t filter_bits_per_byte = 4;
constexpr uint64_t max_filter_bits = uint64_t{1} << 26;
constexpr std::size_t filter_gram = suffix_index::filter_length;

uint64_t gram_hash(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    x *= 0x9E3779B97F4A7C15ULL;
    return x ^ (x >> 31);
}

}  // namespace

void suffix_index::build_filter(std::span<const uint8_t> old_data) {
    for (const uint8_t c : old_data) bytes_held_[c / 64] |= uint64_t{1} << (c % 64);
    if (old_data.size() < filter_gram) return;
    uint64_t bits = 64;
    while (bits < old_data.size() * filter_bits_per_byte && bits < max_filter_bits) bits *= 2;
    filter_.assign(static_cast<std::size_t>(bits / 64), 0);
    filter_mask_ = bits - 1;
    for (std::size_t p = 0; p + filter_gram <= old_data.size(); ++p) {
        const uint64_t h = gram_hash(old_data.data() + p) & filter_mask_;
        filter_[static_cast<std::size_t>(h / 64)] |= uint64_t{1} << (h % 64);
    }
}

bool suffix_index::filter_has(const uint8_t* eight) const {
    const uint64_t h = gram_hash(eight) & filter_mask_;
    return (filter_[static_cast<std::size_t>(h / 64)] >> (h % 64)) & 1;
}

namespace {

// Strings of 4 to 7 bytes: the largest size of the filter of one length, and
// the hash of one, which tells the lengths apart.
constexpr std::size_t short_gram_min = 4;
constexpr uint64_t max_short_filter_bits = uint64_t{1} << 25;

// The hash of a string of 4 to 7 bytes, given as its little-endian number.
uint64_t short_gram_hash(uint64_t key, std::size_t length) {
    const uint64_t x = (key | static_cast<uint64_t>(length) << 56) * 0x9E3779B97F4A7C15ULL;
    return x ^ (x >> 29);
}

// The little-endian number of the `length` bytes at p, reading no further.
uint64_t short_key(const uint8_t* p, std::size_t length) {
    uint64_t key = 0;
    for (std::size_t k = length; k-- > 0;) key = key << 8 | p[k];
    return key;
}

}  // namespace

void suffix_index::add_short_filter(std::span<const int> lengths, int threads) {
    if (old_.size() < filter_gram) return;
    uint64_t bits = 64;
    while (bits < old_.size() * 2 && bits < max_short_filter_bits) bits *= 2;
    short_filter_mask_ = bits - 1;
    std::vector<std::size_t> wanted;
    for (std::size_t length = short_gram_min; length < filter_gram; ++length) {
        const bool asked =
            std::find(lengths.begin(), lengths.end(), static_cast<int>(length)) != lengths.end();
        if (asked && short_filters_[length - short_gram_min].empty()) wanted.push_back(length);
    }
    // One filter per length, each built by one task alone: small enough to
    // stay in the cache, and no two threads ever write the same words. They
    // are allocated here, so that their memory, once freed, is the calling
    // thread's to use again.
    for (const std::size_t length : wanted)
        short_filters_[length - short_gram_min].assign(static_cast<std::size_t>(bits / 64), 0);
    parallel_for(wanted.size(), threads, [&](std::size_t task) {
        const std::size_t length = wanted[task];
        std::vector<uint64_t>& filter = short_filters_[length - short_gram_min];
        auto set = [&](uint64_t key) {
            const uint64_t h = short_gram_hash(key, length) & short_filter_mask_;
            filter[static_cast<std::size_t>(h / 64)] |= uint64_t{1} << (h % 64);
        };
        // One 8-byte load a string where 8 bytes are left, the same number.
        const uint64_t low = ~uint64_t{0} >> (64 - 8 * length);
        std::size_t p = 0;
        for (; p + 8 <= old_.size(); ++p) set(base::load_le64(old_.data() + p) & low);
        for (; p + length <= old_.size(); ++p) set(short_key(old_.data() + p, length));
    });
}

void suffix_index::drop_short_filter() {
    for (auto& filter : short_filters_) std::vector<uint64_t>().swap(filter);
}

std::size_t suffix_index::memory_bytes() const {
    std::size_t bytes = filter_.capacity() * sizeof(uint64_t);
    for (const auto& filter : short_filters_) bytes += filter.capacity() * sizeof(uint64_t);
    for (const stretch& s : stretches_)
        bytes += s.suffixes.capacity() * sizeof(int32_t) + s.bucket.capacity() * sizeof(uint32_t);
    return bytes;
}

bool suffix_index::may_contain(std::span<const uint8_t> text) const {
    if (text.size() < filter_gram) {
        if (text.size() < short_gram_min) return !stretches_.empty();
        const std::vector<uint64_t>& filter = short_filters_[text.size() - short_gram_min];
        if (filter.empty()) return !stretches_.empty();
        const uint64_t h =
            short_gram_hash(short_key(text.data(), text.size()), text.size()) & short_filter_mask_;
        return (filter[static_cast<std::size_t>(h / 64)] >> (h % 64)) & 1;
    }
    if (filter_.empty()) return !stretches_.empty();
    return filter_has(text.data()) && filter_has(text.data() + text.size() - filter_gram);
}

void suffix_index::stretch::build() {
    suffixes.resize(bytes.size());
    bucket.assign(key_count + 1, 0);
    divsufsort(bytes.data(), suffixes.data(), static_cast<int32_t>(bytes.size()));
    const std::size_t n = bytes.size();
    for (std::size_t p = 0; p + 1 < n; ++p) ++bucket[two_byte_key(bytes[p], bytes[p + 1]) + 1];
    ++bucket[one_byte_key(bytes[n - 1]) + 1];
    for (uint32_t k = 0; k < key_count; ++k) bucket[k + 1] += bucket[k];
}

uint32_t suffix_index::stretch::common_length(uint32_t rank, std::span<const uint8_t> text,
                                              uint32_t from) const {
    const uint32_t pos = static_cast<uint32_t>(suffixes[rank]);
    const std::size_t limit = std::min(text.size(), bytes.size() - pos);
    std::size_t k = from;
    while (k < limit && bytes[pos + k] == text[k]) ++k;
    return static_cast<uint32_t>(k);
}

match_pair suffix_index::longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                       uint32_t near_length, int neighbours) const {
    match_pair best;
    auto distance = [&](uint32_t position) {
        return position > preferred ? position - preferred : preferred - position;
    };
    bool have_nearest = false;
    for (const stretch& s : stretches_) {
        // Nearness within one stretch orders its places as nearness in OLD does.
        const uint32_t local = static_cast<uint32_t>(std::clamp<int64_t>(
            static_cast<int64_t>(preferred) - s.begin, 0, static_cast<int64_t>(s.bytes.size())));
        const match_pair m = s.longest_match(text, local, near_length, neighbours);
        if (m.longest.length == 0) continue;
        const old_match longest{s.begin + m.longest.position, m.longest.length};
        const old_match nearest{s.begin + m.nearest.position, m.nearest.length};
        if (longest.length > best.longest.length ||
            (longest.length == best.longest.length &&
             distance(longest.position) < distance(best.longest.position)))
            best.longest = longest;
        if (nearest.length >= near_length &&
            (!have_nearest || distance(nearest.position) < distance(best.nearest.position))) {
            best.nearest = nearest;
            have_nearest = true;
        }
    }
    if (!have_nearest) best.nearest = best.longest;
    return best;
}

match_pair suffix_index::stretch::longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                                uint32_t near_length, int neighbours) const {
    if (bytes.empty() || text.empty()) return {};
    uint32_t lo = 0;
    uint32_t hi = static_cast<uint32_t>(suffixes.size()) - 1;
    uint32_t known = 0;  // bytes that every suffix in [lo, hi] shares with text
    if (text.size() >= 2) {
        const uint32_t key = two_byte_key(text[0], text[1]);
        if (bucket[key] < bucket[key + 1]) {
            lo = bucket[key];
            hi = bucket[key + 1] - 1;
            known = 2;
        }
    }
    uint32_t lo_len = common_length(lo, text, known);
    uint32_t hi_len = common_length(hi, text, known);
    // Bisect while text lies strictly between the suffixes at lo and hi.
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t mid_len = common_length(mid, text, std::min(lo_len, hi_len));
        const uint32_t pos = static_cast<uint32_t>(suffixes[mid]);
        const bool suffix_smaller = mid_len < text.size() && (pos + mid_len == bytes.size() ||
                                                              bytes[pos + mid_len] < text[mid_len]);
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
        const int64_t d = static_cast<int64_t>(suffixes[rank]) - static_cast<int64_t>(preferred);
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
    for (int step = 1; step <= neighbours && center >= static_cast<uint32_t>(step); ++step) {
        const uint32_t len = common_length(center - step, text, 0);
        if (len < enough) break;
        consider(center - step, len);
    }
    for (int step = 1; step <= neighbours && center + step < suffixes.size(); ++step) {
        const uint32_t len = common_length(center + step, text, 0);
        if (len < enough) break;
        consider(center + step, len);
    }
    found.longest = {static_cast<uint32_t>(suffixes[longest_rank]), length};
    found.nearest = {static_cast<uint32_t>(suffixes[nearest_rank]), nearest_length};
    return found;
}

}  // namespace updzolt::encoder
