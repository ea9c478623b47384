// Files removed when a termination signal ends the process: the run's
// working files, which would otherwise be left behind by SIGTERM, SIGHUP, a
// closed terminal and the like.
//
// The list is the one piece of state a signal handler may reach, so it is
// program-wide; it holds pointers to names of static storage and is read
// with async-signal-safe calls only. A platform handler that ends the process
// on a signal calls remove_files_on_termination() first, before it gives the
// terminal back and raises the signal again.
#pragma once

#include <span>

namespace updzolt::platform {

// The most names the list holds.
inline constexpr int max_termination_files = 4;

// While it lives, the names are removed (each as a name: a link is removed,
// not followed) when a termination signal ends the process; the signals that
// were ignored when it was made stay ignored. The names must outlive it.
// Removing the new program's working name is safe at every instant: the
// replacement renames it in one step, after which the name is gone.
class termination_cleanup {
  public:
    explicit termination_cleanup(std::span<const char* const> names);
    ~termination_cleanup();
    termination_cleanup(const termination_cleanup&) = delete;
    termination_cleanup& operator=(const termination_cleanup&) = delete;
};

// Removes the listed names; async-signal-safe.
void remove_files_on_termination();

}  // namespace updzolt::platform
