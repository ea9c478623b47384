#include <cstdio>

#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_list(int, char**) {
    std::fprintf(stderr, "updpack list: not built yet\n");
    return 1;
}

}  // namespace updzolt::updpack
