#include "app/leftover_file.h"

#include "base/file.h"

namespace updzolt::app {

std::optional<std::string> leftover_file(std::span<const std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        const std::string name(candidate);
        if (base::entry_exists(name.c_str())) return name;
    }
    return std::nullopt;
}

}  // namespace updzolt::app
