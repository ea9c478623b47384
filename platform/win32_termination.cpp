// Windows ends a console program on a closed console through its control
// handler, which the break keys own; the working files are not removed then.
#include "platform/termination.h"

namespace updzolt::platform {

termination_cleanup::termination_cleanup(std::span<const char* const>) {}
termination_cleanup::~termination_cleanup() = default;
void remove_files_on_termination() {}

}  // namespace updzolt::platform
