// Text at the platform boundary: what enters a record is valid UTF-8, and valid UTF-8 is kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/base/TextEncoding.h"

using namespace tr::linux_platform;

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(TextEncodingTest, ValidUTF8KeepsWellFormedTextAndReplacesEachIllFormedPart) {
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII with a NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two-byte", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"three-byte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"edges kept", "\xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF",
         "\xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
        {"Latin-1 byte", "Caf\xE9", "Caf" + kFFFD},
        {"Latin-1 byte before ASCII", "Caf\xE9s", "Caf" + kFFFD + "s"},
        {"lone continuation bytes",
         "a\x80\xBF"
         "b",
         "a" + kFFFD + kFFFD + "b"},
        {"overlong two-byte", "\xC0\xAF", kFFFD + kFFFD},
        {"overlong C1 lead", "\xC1\xBF", kFFFD + kFFFD},
        {"overlong three-byte", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        {"overlong four-byte", "\xF0\x80\x80\xAF", kFFFD + kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"never a lead", "\xF5\x80 \xFF", kFFFD + kFFFD + " " + kFFFD},
        {"cut off at the end", "ab\xE2\x82", "ab" + kFFFD},
        {"cut off four-byte at the end", "\xF0\x9F\x98", kFFFD},
        {"cut off before ASCII", "\xE2\x82z", kFFFD + "z"},
        {"cut off before a lead", "\xE2\x82\xC3\xA9", kFFFD + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = validUTF8(c.input);
        EXPECT_EQ(out, c.expected);
        // What comes out is what a record's JSON can hold.
        EXPECT_NO_THROW((void)nlohmann::json(out).dump());
    }
}

TEST(TextEncodingTest, Latin1AndStringPropertiesBecomeUTF8) {
    const Case latin1[] = {
        {"ASCII", "xterm", "xterm"},
        {"é", "Caf\xE9", "Caf\xC3\xA9"},
        {"ends of the range", "\x80\xA0\xFF", "\xC2\x80\xC2\xA0\xC3\xBF"},
        {"UTF-8 bytes read as Latin-1", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
    };
    for (const auto& c : latin1) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latin1ToUTF8(c.input), c.expected);
    }
    const Case property[] = {
        {"ASCII", "XTerm", "XTerm"},
        {"Latin-1", "Caf\xE9", "Caf\xC3\xA9"},
        {"UTF-8 from a toolkit", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"Latin-1 that is not UTF-8 anywhere", "\xC3\xA9 and \xE9", "\xC3\x83\xC2\xA9 and \xC3\xA9"},
        {"surrogate bytes", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
    };
    for (const auto& c : property) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringPropertyToUTF8(c.input), c.expected);
    }
}

} // namespace
