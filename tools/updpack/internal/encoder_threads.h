// How many threads diff and build give the encoder.
#pragma once

#include <algorithm>

#include "base/file.h"
#include "encoder/encoder.h"

namespace updzolt::updpack::internal {

// `requested` when the user gave one (> 0); else the processors this process
// may run on, which taskset, cgroups or a job object may have narrowed, at
// most the encoder's default limit.
inline int encoder_threads(int requested) {
    if (requested > 0) return requested;
    return std::clamp(base::usable_processor_count(), 1, encoder::default_thread_limit);
}

inline constexpr const char* threads_help =
    "Encoder threads, 1 to 1024; the output is the same for any count (default: the "
    "processors this process may run on, at most 8)";

}  // namespace updzolt::updpack::internal
