// The POSIX half of the read-only mappings. A page of a mapping that the
// system cannot give raises SIGBUS at the instruction that reads it; the
// handler here puts a page of zeros in its place and lets the instruction
// run again. A bus error anywhere else goes to the action that was there
// before, as if the handler were not installed.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/mapped_file.h"

namespace updzolt::base {

namespace {

// What the handler needs: the address ranges of the mappings alive and
// whether a page of each was replaced. A signal handler can reach nothing
// but globals, so this is program-wide mutable state. Records are taken and
// given back under guard_lock; the handler only reads them (atomically) and
// marks damage.
struct guarded_range {
    std::atomic<uintptr_t> begin{0};  // 0: a free record
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> damaged{false};
};
constexpr int max_guarded = 16;
guarded_range guarded[max_guarded];
std::atomic<uintptr_t> page_size{0};

// A plain mutex: std::mutex reports a failed lock as an exception, which
// would bring the C++ run time's error categories and their texts into the
// static updater for a failure that cannot happen to a default mutex.
pthread_mutex_t guard_lock = PTHREAD_MUTEX_INITIALIZER;
struct guard_lock_held {
    guard_lock_held() { ::pthread_mutex_lock(&guard_lock); }
    ~guard_lock_held() { ::pthread_mutex_unlock(&guard_lock); }
    guard_lock_held(const guard_lock_held&) = delete;
    guard_lock_held& operator=(const guard_lock_held&) = delete;
};
int guards_alive = 0;              // under guard_lock
struct sigaction previous_action;  // under guard_lock; read by the handler

void on_bus_error(int number, siginfo_t* info, void* context) {
    (void)context;
    // A positive code: raised by the access itself, not sent by a process.
    if (info != nullptr && info->si_code > 0) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        const uintptr_t page = page_size.load();
        for (guarded_range& range : guarded) {
            if (address < range.begin.load() || address >= range.end.load()) continue;
            void* start = reinterpret_cast<void*>(address & ~(page - 1));
            if (::mmap(start, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                MAP_FAILED)
                break;
            range.damaged.store(true);
            return;
        }
    }
    // Not a page of ours: the previous action takes over. A faulting access
    // runs again and meets it; a sent signal is sent again.
    ::sigaction(number, &previous_action, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(number);
}

bool is_our_action(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_bus_error;
}

// Records [begin, end) for the handler, which is installed with the first
// record; -1 when no record is free or the handler cannot be installed.
int take_guard(uintptr_t begin, uintptr_t end) {
    const guard_lock_held lock;
    int index = 0;
    while (index < max_guarded && guarded[index].begin.load() != 0) ++index;
    if (index == max_guarded) return -1;
    if (guards_alive == 0) {
        page_size.store(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, &previous_action) != 0) return -1;
    }
    ++guards_alive;
    // begin first: while end is still 0 the record covers nothing, so the
    // handler never sees a range that is not yet the mapping's.
    guarded[index].damaged.store(false);
    guarded[index].begin.store(begin);
    guarded[index].end.store(end);
    return index;
}

// Gives a record back; the last one puts the previous action back, unless
// someone has installed another action since.
void give_back_guard(int index) {
    const guard_lock_held lock;
    // end first, for the same reason: the record covers nothing from then on.
    guarded[index].end.store(0);
    guarded[index].begin.store(0);
    if (--guards_alive > 0) return;
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) == 0 && is_our_action(current))
        ::sigaction(SIGBUS, &previous_action, nullptr);
}

// True when the system holds every page of the mapping in memory. A page
// it has to read from the disk stops the reading instruction until it is
// there, one page after the other, where reads of the file keep the disk
// busy ahead of them: a file not in memory is faster read than mapped.
bool all_in_memory(void* start, std::size_t length, std::size_t page) {
    unsigned char resident[256];
    const std::size_t pages = (length + page - 1) / page;
    for (std::size_t first = 0; first < pages; first += sizeof resident) {
        const std::size_t count = std::min(sizeof resident, pages - first);
        if (::mincore(static_cast<char*>(start) + first * page, count * page, resident) != 0)
            return false;
        for (std::size_t k = 0; k < count; ++k) {
            if ((resident[k] & 1u) == 0) return false;
        }
    }
    return true;
}

}  // namespace

mapped_file map_file(const file& source, uint64_t offset, std::size_t size) {
    mapped_file mapped;
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    if (!source || size == 0 || page == 0 || (page & (page - 1)) != 0) return mapped;
    const uint64_t aligned = offset & ~(page - 1);
    const uint64_t lead = offset - aligned;
    if (offset > static_cast<uint64_t>(INT64_MAX) - size || size > SIZE_MAX - lead) return mapped;
    const std::size_t length = static_cast<std::size_t>(lead) + size;
    void* start = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(source.native()),
                         static_cast<off_t>(aligned));
    if (start == MAP_FAILED) return mapped;
    if (!all_in_memory(start, length, static_cast<std::size_t>(page))) {
        ::munmap(start, length);
        return mapped;
    }
    const auto begin = reinterpret_cast<uintptr_t>(start);
    const int guard = take_guard(begin, begin + length);
    if (guard < 0) {
        ::munmap(start, length);
        return mapped;
    }
    mapped.start_ = start;
    mapped.length_ = length;
    mapped.guard_ = guard;
    mapped.bytes_ = {static_cast<const uint8_t*>(start) + lead, size};
    return mapped;
}

bool mapped_file::damaged() const {
    return guard_ >= 0 && guarded[guard_].damaged.load();
}

void mapped_file::unmap() noexcept {
    if (start_ == nullptr) return;
    give_back_guard(guard_);
    ::munmap(start_, length_);
    start_ = nullptr;
    length_ = 0;
    guard_ = -1;
    bytes_ = {};
}

}  // namespace updzolt::base
