#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_build(int, char**) {
    std::fprintf(stderr, "updpack build: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
