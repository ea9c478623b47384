#include <sys/stat.h>

#include "platform/files.h"

namespace updzolt {

bool entry_exists(const char* name) {
    struct stat status;
    return name != nullptr && ::stat(name, &status) == 0;
}

}  // namespace updzolt
