// Read-only mappings: the bytes of a file in place, and a file shrunk under
// its mapping, which reads as zeros instead of ending the process, while a
// bus error elsewhere still reaches the action that was there before.
#include "base/mapped_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/file.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using MappedFile = testing::temp_dir_test;

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

testing::bytes pattern(std::size_t size) {
    testing::bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(1 + i % 251);
    return data;
}

TEST_F(MappedFile, ShowsTheBytesFromAnyOffset) {
    const testing::bytes data = pattern(3 * page + 100);
    base::file file = base::open_regular(write("f", data).c_str()).value();
    struct range {
        std::size_t offset, size;
    };
    for (const range r : {range{0, data.size()}, range{1, 10}, range{page - 3, 7},
                          range{2 * page + 5, page + 95}, range{data.size() - 1, 1}}) {
        SCOPED_TRACE(std::to_string(r.offset) + " + " + std::to_string(r.size));
        base::mapped_file map = base::map_file(file, r.offset, r.size);
        ASSERT_TRUE(map);
        ASSERT_EQ(map.bytes().size(), r.size);
        EXPECT_TRUE(std::equal(map.bytes().begin(), map.bytes().end(),
                               data.begin() + static_cast<std::ptrdiff_t>(r.offset)));
        EXPECT_FALSE(map.damaged());
    }
    EXPECT_FALSE(base::map_file(file, 10, 0));
    EXPECT_FALSE(base::map_file(base::file(), 0, 10));

    // A moved mapping stays one; the one moved from is empty.
    base::mapped_file first = base::map_file(file, 0, 10);
    base::mapped_file second = std::move(first);
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.bytes()[9], data[9]);
}

TEST_F(MappedFile, AFileShrunkUnderItsMappingReadsAsZeros) {
    const testing::bytes data = pattern(6 * page);
    const std::string p = write("f", data);
    base::file file = base::open_regular(p.c_str()).value();
    base::file other = base::open_regular(write("other", data).c_str()).value();
    base::mapped_file map = base::map_file(file, page / 2, data.size() - page / 2);
    base::mapped_file untouched = base::map_file(other, 0, data.size());
    ASSERT_TRUE(map && untouched);

    // Someone else cuts the file short in the middle of its third page.
    const std::size_t kept = 2 * page + page / 2;
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kept)), 0);
    const std::span<const uint8_t> bytes = map.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = page / 2 + i;
        ASSERT_EQ(bytes[i], at < kept ? data[at] : 0) << "at " << at;
    }
    EXPECT_TRUE(map.damaged());
    EXPECT_EQ(untouched.bytes()[data.size() - 1], data.back());
    EXPECT_FALSE(untouched.damaged());
}

// A parent may start the process with SIGBUS blocked; a blocked bus error
// raised by an access skips every handler and ends the process. The process
// set-up unblocks it, so a shrunk file still reads as zeros.
TEST_F(MappedFile, AShrunkFileReadsAsZerosEvenWhenTheParentBlockedBusErrors) {
    const testing::bytes data = pattern(4 * page);
    const std::string p = write("f", data);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        if (::sigprocmask(SIG_BLOCK, &bus, nullptr) != 0) std::_Exit(2);
        base::prepare_process();
        base::file file = base::open_regular(p.c_str()).value();
        base::mapped_file map = base::map_file(file, 0, data.size());
        if (!map || ::truncate(p.c_str(), static_cast<off_t>(page)) != 0) std::_Exit(3);
        std::_Exit(map.bytes()[3 * page] == 0 && map.damaged() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

volatile sig_atomic_t previous_calls = 0;
void count_bus_error(int) {
    previous_calls = previous_calls + 1;
}

// A SIGBUS that no mapping of ours caused is the previous action's, and that
// action is back in place once the last mapping is gone.
TEST_F(MappedFile, OtherBusErrorsGoToThePreviousAction) {
    struct sigaction counting {
    }, before{};
    counting.sa_handler = count_bus_error;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGBUS, &counting, &before), 0);
    {
        base::file file = base::open_regular(write("f", pattern(page)).c_str()).value();
        base::mapped_file map = base::map_file(file, 0, page);
        ASSERT_TRUE(map);
        previous_calls = 0;
        ::raise(SIGBUS);
        EXPECT_EQ(previous_calls, 1);
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, count_bus_error);
    ::sigaction(SIGBUS, &before, nullptr);
}

#ifndef UPDZ_SANITIZED_BUILD
// The sanitizers catch the bus error themselves and exit with their report.
TEST_F(MappedFile, ABusErrorOutsideTheMappingsStillEndsTheProcess) {
    const std::string guarded = write("guarded", pattern(2 * page));
    const std::string plain = write("plain", pattern(2 * page));
    EXPECT_EXIT(
        {
            base::file file = base::open_regular(guarded.c_str()).value();
            base::mapped_file map = base::map_file(file, 0, 2 * page);
            base::file other = base::open_regular(plain.c_str()).value();
            void* raw = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED,
                               static_cast<int>(other.native()), 0);
            if (!map || raw == MAP_FAILED || ::truncate(plain.c_str(), 0) != 0) std::_Exit(3);
            const volatile uint8_t* bytes = static_cast<const uint8_t*>(raw);
            std::_Exit(bytes[page] == 0 ? 4 : 5);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}
#endif

}  // namespace
}  // namespace updzolt
