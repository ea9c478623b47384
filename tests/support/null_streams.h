// For a forked child about to become another program.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace updzolt::testing {

// Standard input, output and error on /dev/null: the program the child
// becomes neither waits on the test's input nor writes over its output.
inline void streams_to_null() {
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) ::dup2(null, fd);
}

}  // namespace updzolt::testing
