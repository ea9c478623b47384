// The result type: a value or a failure, and what reading each side does.
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace updzolt::base {
namespace {

using owned = std::unique_ptr<int>;

TEST(Result, AMoveOnlyValueIsTakenOutWhole) {
    result<owned> made(std::make_unique<int>(7));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made.value(), 7);
    const owned taken = std::move(made).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);

    result<owned> again(std::make_unique<int>(8));
    const owned kept = std::move(again).value_or(std::make_unique<int>(0));
    EXPECT_EQ(*kept, 8);
}

TEST(Result, AFailureGivesTheFallbackAndItsReason) {
    result<owned> failed(error{"cannot open X: No such file or directory"});
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.failure().message, "cannot open X: No such file or directory");
    const owned fallback = std::move(failed).value_or(std::make_unique<int>(3));
    EXPECT_EQ(*fallback, 3);
}

// Reading the side that is not there is the caller's fault: it throws
// rather than giving a value that was never made.
TEST(Result, ReadingTheMissingSideThrows) {
    const result<std::string> made(std::string("value"));
    EXPECT_THROW((void)made.failure(), std::logic_error);
    const result<std::string> failed(error{"why"});
    EXPECT_THROW((void)failed.value(), std::logic_error);
    EXPECT_THROW((void)*failed, std::logic_error);
    const result<void> done = success;
    EXPECT_TRUE(done);
    EXPECT_THROW((void)done.failure(), std::logic_error);
}

}  // namespace
}  // namespace updzolt::base
