// The main of every test program. It makes the build's locations known to
// the tests as environment variables, so a test program behaves the same
// when ctest starts it and when it is run by hand.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

void set_default_env(const char* name, const char* value) {
    if (std::getenv(name) != nullptr) return;
    // putenv keeps the pointer, so the text must live until the end.
    static std::string texts[2];
    static int used = 0;
    texts[used] = std::string(name) + "=" + value;
    putenv(texts[used++].data());
}

}  // namespace

int main(int argc, char** argv) {
    set_default_env("UPDZ_BIN_DIR", UPDZ_DEFAULT_BIN_DIR);
    set_default_env("UPDZ_SOURCE_DIR", UPDZ_DEFAULT_SOURCE_DIR);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
