// The command line: which arguments answer on the terminal, which run the program, and which are
// refused once Qt has taken its own.
#include "app/TRCommandLine.h"

#include <gtest/gtest.h>

namespace tr {
namespace {

using Action = TRCommandLine::Action;

TEST(TRCommandLineTest, ArgumentsChooseWhatTheProgramDoes) {
    struct Case {
        std::vector<std::string> arguments;
        bool strict;
        Action action;
        bool verbose;
    };
    const Case cases[] = {
        {{}, true, Action::Run, false},
        {{"--help"}, false, Action::Help, false},
        {{"-h"}, true, Action::Help, false},
        {{"--version"}, false, Action::Version, false},
        {{"-V"}, true, Action::Version, false},
        {{"--verbose"}, true, Action::Run, true},
        // Before Qt took its options, what is not ours is left alone; the question still counts.
        {{"-platform", "xcb", "--version"}, false, Action::Version, false},
        {{"-platform", "xcb"}, false, Action::Run, false},
        // The first question wins, also after an unknown argument.
        {{"--frobnicate", "--help"}, true, Action::Help, false},
        {{"--frobnicate"}, true, Action::Error, false},
        {{"settings.trxsettings"}, true, Action::Error, false},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const auto& a : c.arguments) {
            all += a + " ";
        }
        SCOPED_TRACE(all + (c.strict ? "(strict)" : ""));
        TRCommandLine line = TR_parseCommandLine(c.arguments, c.strict);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_EQ(line.error.empty(), c.action != Action::Error);
    }
}

TEST(TRCommandLineTest, ErrorsNameTheArgument) {
    EXPECT_EQ(TR_parseCommandLine({"--frobnicate"}, true).error, "unknown option '--frobnicate'");
    EXPECT_EQ(TR_parseCommandLine({"file"}, true).error, "unexpected argument 'file'");
}

} // namespace
} // namespace tr
