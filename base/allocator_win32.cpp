#include "base/allocator.h"

namespace updzolt::base {

// The Windows heap takes blocks of more than about 1 MiB from the system
// directly and gives them back as they are freed.
void return_freed_memory_promptly() {}

}  // namespace updzolt::base
