#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_apply(int, char**) {
    std::fprintf(stderr, "updpack apply: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
