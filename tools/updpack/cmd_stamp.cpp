#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_stamp(int, char**) {
    std::fprintf(stderr, "updpack stamp: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
