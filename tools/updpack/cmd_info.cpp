#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_info(int, char**) {
    std::fprintf(stderr, "updpack info: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
