#include "tools/encoder/match_finder.h"

#include <algorithm>
#include <array>

#include "tools/encoder/parallel.h"

namespace updzolt::encoder {
namespace {

// An alignment ends where mismatches have outnumbered matches by this much
// since its best point; it starts likewise, read backwards.
constexpr int kSlack = 32;
// Exact matches are searched with at most this many bytes of NEW; longer
// ones go on by extension.
constexpr size_t kLookupLimit = 1 << 12;
constexpr size_t kRecent = 4;

class chunk_search {
  public:
    chunk_search(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                 const suffix_index& index, const match_finder_options& options)
        : old_(old_data), new_(new_data), index_(index), options_(options) {}

    void run(uint32_t begin, uint32_t end, std::vector<alignment>& out) {
        uint32_t q = begin;
        uint32_t previous_end = begin;
        while (q < end) {
            int64_t diagonal = 0;
            uint32_t length = repeat_match(q, diagonal);
            if (length < options_.min_match) {
                const uint32_t preferred = uint32_t(std::clamp<int64_t>(
                    int64_t(q) + (recent_count_ ? recent_[0] : 0), 0, int64_t(old_.size())));
                const size_t look = std::min(new_.size() - q, kLookupLimit);
                const old_match m = index_.longest_match(new_.subspan(q, look), preferred);
                if (m.length < options_.min_match) {
                    q += options_.step;
                    continue;
                }
                diagonal = int64_t(m.position) - int64_t(q);
                length = m.length;
            }
            const uint32_t first = extend_backward(q, diagonal, previous_end);
            const uint32_t last = extend_forward(q + length, diagonal);
            out.push_back({first, last, diagonal});
            remember(diagonal);
            previous_end = last;
            q = last;
        }
    }

  private:
    bool inside(int64_t new_pos, int64_t diagonal) const {
        const int64_t old_pos = new_pos + diagonal;
        return new_pos >= 0 && size_t(new_pos) < new_.size() && old_pos >= 0 &&
               size_t(old_pos) < old_.size();
    }

    uint32_t exact_length(uint32_t q, int64_t diagonal, uint32_t limit) const {
        uint32_t k = 0;
        while (k < limit && inside(int64_t(q) + k, diagonal) &&
               new_[q + k] == old_[size_t(int64_t(q) + k + diagonal)])
            ++k;
        return k;
    }

    // The longest exact match at q on one of the recently used diagonals.
    uint32_t repeat_match(uint32_t q, int64_t& diagonal) const {
        uint32_t best = 0;
        for (size_t r = 0; r < recent_count_; ++r) {
            const uint32_t length = exact_length(q, recent_[r], options_.min_match);
            if (length > best) best = length, diagonal = recent_[r];
        }
        return best;
    }

    uint32_t extend_forward(uint32_t from, int64_t diagonal) const {
        int score = 0, best_score = 0;
        uint32_t best_end = from;
        for (int64_t k = from; inside(k, diagonal); ++k) {
            score += new_[size_t(k)] == old_[size_t(k + diagonal)] ? 1 : -1;
            if (score > best_score) {
                best_score = score;
                best_end = uint32_t(k + 1);
            } else if (score < best_score - kSlack) {
                break;
            }
        }
        return best_end;
    }

    uint32_t extend_backward(uint32_t from, int64_t diagonal, uint32_t limit) const {
        int score = 0, best_score = 0;
        uint32_t best_begin = from;
        for (int64_t k = int64_t(from) - 1; k >= int64_t(limit) && inside(k, diagonal); --k) {
            score += new_[size_t(k)] == old_[size_t(k + diagonal)] ? 1 : -1;
            if (score > best_score) {
                best_score = score;
                best_begin = uint32_t(k);
            } else if (score < best_score - kSlack) {
                break;
            }
        }
        return best_begin;
    }

    void remember(int64_t diagonal) {
        size_t at =
            std::find(recent_.begin(), recent_.begin() + recent_count_, diagonal) - recent_.begin();
        if (at == recent_count_) {
            if (recent_count_ < kRecent) ++recent_count_;
            at = recent_count_ - 1;
        }
        std::move_backward(recent_.begin(), recent_.begin() + at, recent_.begin() + at + 1);
        recent_[0] = diagonal;
    }

    std::span<const uint8_t> old_;
    std::span<const uint8_t> new_;
    const suffix_index& index_;
    const match_finder_options& options_;
    std::array<int64_t, kRecent> recent_{};
    size_t recent_count_ = 0;
};

}  // namespace

std::vector<alignment> find_alignments(std::span<const uint8_t> old_data,
                                       std::span<const uint8_t> new_data, const suffix_index& index,
                                       int threads, const match_finder_options& options) {
    if (old_data.empty() || new_data.empty()) return {};
    const size_t chunk = std::max<uint32_t>(options.chunk, 1);
    const size_t chunks = (new_data.size() + chunk - 1) / chunk;
    std::vector<std::vector<alignment>> found(chunks);
    parallel_for(chunks, threads, [&](size_t c) {
        chunk_search search(old_data, new_data, index, options);
        const size_t end = std::min(new_data.size(), (c + 1) * chunk);
        search.run(uint32_t(c * chunk), uint32_t(end), found[c]);
    });
    std::vector<alignment> all;
    for (auto& part : found) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end(), [](const alignment& a, const alignment& b) {
        if (a.new_begin != b.new_begin) return a.new_begin < b.new_begin;
        if (a.diagonal != b.diagonal) return a.diagonal < b.diagonal;
        return a.new_end > b.new_end;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const alignment& a, const alignment& b) {
                              return a.new_begin == b.new_begin && a.diagonal == b.diagonal;
                          }),
              all.end());
    return all;
}

}  // namespace updzolt::encoder
