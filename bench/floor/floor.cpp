// The smallest program built like the updater: static, hardened, with C++
// exceptions and printf. bench/shipped-size weighs the updater against it.
#include <cstdio>
#include <stdexcept>

int main(int argc, char**) {
    try {
        if (argc > 2) throw std::runtime_error("too many arguments");
        std::printf("%d argument(s)\n", argc - 1);
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
