// How the process's allocator keeps memory that was freed.
// allocator_posix.cpp and allocator_win32.cpp hold the two systems' halves.
#pragma once

namespace updzolt::base {

// Has the allocator give large freed blocks back to the system soon after,
// where the system's allocator can be told so. By default the C library on
// Linux keeps freed memory at the top of each worker thread's own heap (up
// to 64 MiB of it each), out of reach of any other thread: a program whose
// phases run on several threads, one after the other, then holds what the
// earlier phases freed while a later one allocates anew.
void return_freed_memory_promptly();

}  // namespace updzolt::base
