#include "encoder/internal/match_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "encoder/parallel.h"

namespace updzolt::encoder::internal {
namespace {

// Exact matches are searched with at most this many bytes of NEW; longer
// ones go on by extension.
constexpr std::size_t lookup_limit = 1 << 12;
// Diagonals tried at every place before a search of the whole of OLD.
constexpr std::size_t recent_diagonals = 4;
// Places compared for nearness in each suffix array, each way.
constexpr int search_neighbours = 4;
// Failed searches in a row after which the places searched spread one
// byte further apart.
constexpr uint32_t misses_per_step = 16;
// How far back from where it was found an exact match is followed.
constexpr uint32_t back_limit = 1 << 10;
constexpr std::size_t filter_gram = suffix_index::filter_length;

class chunk_search {
  public:
    chunk_search(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                 const suffix_index& index, const far_index* far,
                 const match_finder_options& options)
        : old_(old_data), new_(new_data), index_(index), far_(far), options_(options) {}

    // Walks NEW from begin to end. At each place it takes the longest exact
    // match on a recently used diagonal or, when that is short, the longest
    // one anywhere in OLD, records it and goes on after it; so a diagonal
    // that goes on past a few differing bytes is found again right after
    // them, and every break of an alignment gets a fresh search.
    void run(uint32_t begin, uint32_t end, std::vector<alignment>& out) {
        uint32_t q = begin;
        uint32_t misses = 0;
        while (q < end) {
            int64_t diagonal = 0;
            uint32_t length = repeat_match(q, diagonal);
            if (length < options_.trust_repeat) {
                const uint32_t preferred = static_cast<uint32_t>(
                    std::clamp<int64_t>(static_cast<int64_t>(q) + (recent_count_ ? recent_[0] : 0),
                                        0, static_cast<int64_t>(old_.size())));
                const std::size_t look = std::min(new_.size() - q, lookup_limit);
                const match_pair m = search_old(q, look, preferred);
                if (m.nearest.length >= options_.min_match &&
                    m.nearest.position != m.longest.position) {
                    // A diagonal near the current one often goes on past
                    // a few differing bytes further than the longest match.
                    const int64_t near =
                        static_cast<int64_t>(m.nearest.position) - static_cast<int64_t>(q);
                    emit(out, {q, q + m.nearest.length, near});
                }
                if (m.longest.length > length) {
                    diagonal = static_cast<int64_t>(m.longest.position) - static_cast<int64_t>(q);
                    length = m.longest.length;
                }
                if (far_ != nullptr && length < options_.trust_repeat) {
                    const old_match f = far_->find(new_.subspan(q, look));
                    if (f.length > length) {
                        diagonal = static_cast<int64_t>(f.position) - static_cast<int64_t>(q);
                        length = f.length;
                    }
                }
            }
            if (length < options_.min_match) {
                // Where searches keep failing, NEW is new there: the
                // searches spread out, up to `step` apart, and close up
                // again at the next match.
                ++misses;
                q += length > 0 ? std::min<uint32_t>(1 + misses / misses_per_step, options_.step)
                                : options_.step;
                continue;
            }
            misses = 0;
            length = exact_length(q, diagonal, static_cast<uint32_t>(new_.size() - q));
            // A match found late (after a search found another one first)
            // may begin well before q.
            const uint32_t first = q - exact_length_backward(q, diagonal, back_limit);
            emit(out, {first, q + length, diagonal});
            remember(diagonal);
            q += length + 1;
        }
    }

  private:
    // What the index finds for NEW at q. Where OLD has no 8-byte string of
    // NEW at q (as its filter tells), no search reaches min_match: the search
    // is spared, and the match it would have found stands for 1 byte when
    // OLD holds NEW's byte at q, else 0; shorter than min_match, only that
    // counts.
    match_pair search_old(uint32_t q, std::size_t look, uint32_t preferred) const {
        const std::span<const uint8_t> text = new_.subspan(q, look);
        if (options_.min_match >= filter_gram && look >= filter_gram &&
            !index_.may_contain(text.first(filter_gram))) {
            match_pair none;
            none.longest.length = none.nearest.length = index_.holds_byte(text[0]) ? 1 : 0;
            return none;
        }
        return index_.longest_match(text, preferred, options_.min_match, search_neighbours);
    }

    bool inside(int64_t new_pos, int64_t diagonal) const {
        const int64_t old_pos = new_pos + diagonal;
        return new_pos >= 0 && static_cast<std::size_t>(new_pos) < new_.size() && old_pos >= 0 &&
               static_cast<std::size_t>(old_pos) < old_.size();
    }

    uint32_t exact_length(uint32_t q, int64_t diagonal, uint32_t limit) const {
        const int64_t old_pos = static_cast<int64_t>(q) + diagonal;
        if (q >= new_.size() || old_pos < 0 || static_cast<uint64_t>(old_pos) >= old_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(
            {limit, new_.size() - q, old_.size() - static_cast<std::size_t>(old_pos)});
        const uint8_t* a = new_.data() + q;
        const uint8_t* b = old_.data() + old_pos;
        std::size_t k = 0;
        // Eight bytes at a time up to the first difference.
        for (; k + 8 <= n; k += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) break;
        }
        while (k < n && a[k] == b[k]) ++k;
        return static_cast<uint32_t>(k);
    }

    // Equal bytes on the diagonal just before q, at most limit of them.
    uint32_t exact_length_backward(uint32_t q, int64_t diagonal, uint32_t limit) const {
        uint32_t k = 0;
        while (k < limit && k < q && inside(static_cast<int64_t>(q) - k - 1, diagonal) &&
               new_[q - k - 1] ==
                   old_[static_cast<std::size_t>(static_cast<int64_t>(q) - k - 1 + diagonal)])
            ++k;
        return k;
    }

    // The longest exact match at q on one of the recently used diagonals.
    uint32_t repeat_match(uint32_t q, int64_t& diagonal) const {
        uint32_t best = 0;
        for (std::size_t r = 0; r < recent_count_; ++r) {
            const uint32_t length =
                exact_length(q, recent_[r], static_cast<uint32_t>(lookup_limit));
            if (length > best) best = length, diagonal = recent_[r];
        }
        return best;
    }

    // Adds the alignment, or extends a recent one of the same diagonal that
    // ends close before it, so that the list stays short.
    void emit(std::vector<alignment>& out, const alignment& a) const {
        const std::size_t look_back = std::min<std::size_t>(out.size(), recent_diagonals * 2);
        for (std::size_t k = out.size(); k-- > out.size() - look_back;) {
            alignment& e = out[k];
            if (e.diagonal == a.diagonal && e.new_begin <= a.new_begin &&
                static_cast<uint64_t>(a.new_begin) <=
                    static_cast<uint64_t>(e.new_end) + options_.merge_gap) {
                e.new_end = std::max(e.new_end, a.new_end);
                return;
            }
        }
        out.push_back(a);
    }

    void remember(int64_t diagonal) {
        std::size_t at =
            std::find(recent_.begin(), recent_.begin() + recent_count_, diagonal) - recent_.begin();
        if (at == recent_count_) {
            if (recent_count_ < recent_diagonals) ++recent_count_;
            at = recent_count_ - 1;
        }
        std::move_backward(recent_.begin(), recent_.begin() + at, recent_.begin() + at + 1);
        recent_[0] = diagonal;
    }

    std::span<const uint8_t> old_;
    std::span<const uint8_t> new_;
    const suffix_index& index_;
    const far_index* far_;
    const match_finder_options& options_;
    std::array<int64_t, recent_diagonals> recent_{};
    std::size_t recent_count_ = 0;
};

// Joins the exact runs of one diagonal that lie at most `gap` bytes apart:
// one alignment that carries its differing bytes instead of many pieces.
void merge_nearby(std::vector<alignment>& all, uint32_t gap) {
    std::sort(all.begin(), all.end(), [](const alignment& a, const alignment& b) {
        if (a.diagonal != b.diagonal) return a.diagonal < b.diagonal;
        return a.new_begin < b.new_begin;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (kept > 0 && all[kept - 1].diagonal == all[i].diagonal &&
            static_cast<uint64_t>(all[i].new_begin) <=
                static_cast<uint64_t>(all[kept - 1].new_end) + gap) {
            alignment& last = all[kept - 1];
            last.new_end = std::max(last.new_end, all[i].new_end);
        } else {
            all[kept++] = all[i];
        }
    }
    all.resize(kept);
}

}  // namespace

std::vector<alignment> find_alignments(std::span<const uint8_t> old_data,
                                       std::span<const uint8_t> new_data, const suffix_index& index,
                                       int threads, const match_finder_options& options,
                                       const far_index* far) {
    if (old_data.empty() || new_data.empty()) return {};
    const std::size_t chunk = std::max<uint32_t>(options.chunk, 1);
    const std::size_t chunks = (new_data.size() + chunk - 1) / chunk;
    std::vector<std::vector<alignment>> found(chunks);
    parallel_for(chunks, threads, [&](std::size_t c) {
        chunk_search search(old_data, new_data, index, far, options);
        const std::size_t end = std::min(new_data.size(), (c + 1) * chunk);
        search.run(static_cast<uint32_t>(c * chunk), static_cast<uint32_t>(end), found[c]);
    });
    std::size_t total = 0;
    for (const auto& part : found) total += part.size();
    std::vector<alignment> all;
    all.reserve(total);  // grown by doubling, the list would be held twice at a time
    for (auto& part : found) {
        all.insert(all.end(), part.begin(), part.end());
        std::vector<alignment>().swap(part);
    }
    merge_nearby(all, options.merge_gap);
    std::sort(all.begin(), all.end(), [](const alignment& a, const alignment& b) {
        if (a.new_begin != b.new_begin) return a.new_begin < b.new_begin;
        return a.diagonal < b.diagonal;
    });
    return all;
}

}  // namespace updzolt::encoder::internal
