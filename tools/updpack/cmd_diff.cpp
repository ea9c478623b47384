#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_diff(int, char**) {
    std::fprintf(stderr, "updpack diff: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
