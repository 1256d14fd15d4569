#include "shell/TRCrashHandlers.h"

#include <csignal>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/FakeUserDefaults.h"

namespace tr {
namespace {

TEST(TRCrashHandlers, FormatsALogLineWithoutAllocating) {
    char line[128];
    std::size_t length = TRCrashHandlers::formatLogLine(line, sizeof line, "KILLED BY SIGNAL: ", 6);
    std::string text(line, length);
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[Other\] \[error\] KILLED BY SIGNAL: 6\n)")))
        << text;
    // A small buffer is cut, never overrun, and stays terminated.
    char small[8];
    EXPECT_EQ(TRCrashHandlers::formatLogLine(small, sizeof small, "x", -1), 7u);
    EXPECT_EQ(std::strlen(small), 7u);
}

using TRCrashHandlersDeathTest = ::testing::Test;

TEST_F(TRCrashHandlersDeathTest, FatalSignalLogsBothLinesAndEndsByThatSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signalNumber : {SIGABRT, SIGILL, SIGBUS, SIGSEGV, SIGFPE}) {
        EXPECT_EXIT(
            {
                static fake::FakeUserDefaults defaults;
                TRCrashHandlers::install(&defaults);
                std::raise(signalNumber);
            },
            ::testing::KilledBySignal(signalNumber),
            "KILLED BY SIGNAL: " + std::to_string(signalNumber) +
                "\n.*I won't go alone!1!!!1! Killing Dunmere as well.");
    }
}

TEST_F(TRCrashHandlersDeathTest, UncaughtExceptionIsLoggedOnceAndEndsWithSIGABRT) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static fake::FakeUserDefaults defaults;
            TRCrashHandlers::install(&defaults);
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT),
        ::testing::AllOf(::testing::HasSubstr("Uncaught exception raised: boom"),
                         ::testing::HasSubstr("I won't go alone!1!!!1! Killing Dunmere as well."),
                         ::testing::Not(::testing::HasSubstr("KILLED BY SIGNAL"))));
}

} // namespace
} // namespace tr
