// Finds the alignments of NEW against OLD: stretches of NEW that follow OLD
// at a fixed distance ("diagonal") with most, not necessarily all, bytes
// equal. Executables whose addresses moved differ from their previous
// release in scattered bytes; such an alignment carries them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoder/internal/far_index.h"
#include "encoder/suffix_index.h"

namespace updzolt::encoder::internal {

struct alignment {
    uint32_t new_begin = 0;  // NEW[new_begin, new_end) follows OLD[new_begin + diagonal ...)
    uint32_t new_end = 0;
    int64_t diagonal = 0;  // OLD position minus NEW position
    friend bool operator==(const alignment&, const alignment&) = default;
};

struct match_finder_options {
    uint32_t min_match = 8;      // shortest exact match that starts an alignment
    uint32_t step = 6;           // distance of the searches where nothing matches
    uint32_t trust_repeat = 32;  // a repeat match this long is taken without a search
    uint32_t merge_gap = 64;     // exact runs of a diagonal this close form one alignment
    uint32_t chunk = 1u << 18;   // NEW is searched in chunks of this size, one task each
};

// The alignments, ordered by new_begin (then diagonal). `index` may cover a
// first part of OLD only, `far` (optional) the rest. `threads` changes only
// the speed: the chunks are fixed by the options, not by the threads.
std::vector<alignment> find_alignments(std::span<const uint8_t> old_data,
                                       std::span<const uint8_t> new_data, const suffix_index& index,
                                       int threads, const match_finder_options& options = {},
                                       const far_index* far = nullptr);

}  // namespace updzolt::encoder::internal
