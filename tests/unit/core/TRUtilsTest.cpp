#include "core/TRUtils.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// glibc keeps a small allocation made while reading LOCPATH in setlocale; it is not ours.
struct LeakCheckPause {
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
};
#else
struct LeakCheckPause {};
#endif

namespace tr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TimePoint fromMillis(long long millis) {
    return TimePoint{milliseconds{millis}};
}

// 2013-04-05T14:07:09Z
constexpr long long kApril5 = 1365170829LL * 1000;

// --- Timestamps ----------------------------------------------------------------------------

struct FormatCase {
    TimePoint date;
    const char* text;
};

TEST(TRUtilsDateTest, FormatsUTCWithMilliseconds) {
    const FormatCase cases[] = {
        {fromMillis(kApril5 + 10), "2013-04-05T14:07:09.010Z"},
        {fromMillis(kApril5), "2013-04-05T14:07:09.000Z"},
        {fromMillis(0), "1970-01-01T00:00:00.000Z"},
        {fromMillis(951868799LL * 1000 + 999), "2000-02-29T23:59:59.999Z"},
        {fromMillis(-1), "1969-12-31T23:59:59.999Z"},
        {TimePoint{sys_days{2262y / April / 11}.time_since_epoch()}, "2262-04-11T00:00:00.000Z"},
        {TimePoint{sys_days{1700y / March / 1}.time_since_epoch()}, "1700-03-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRUtils::dateAsString(c.date), c.text);
    }
}

TEST(TRUtilsDateTest, CutsSubMillisecondsTowardThePast) {
    const TimePoint base = fromMillis(kApril5);
    EXPECT_EQ(TRUtils::dateAsString(base + 10ms + 900us), "2013-04-05T14:07:09.010Z");
    EXPECT_EQ(TRUtils::dateAsString(base + 999ms + 999999ns), "2013-04-05T14:07:09.999Z");
    EXPECT_EQ(TRUtils::dateAsString(TimePoint{-1ns}), "1969-12-31T23:59:59.999Z");
}

TEST(TRUtilsDateTest, ReadsBothForms) {
    EXPECT_EQ(TRUtils::dateFromString("2013-04-05T14:07:09Z"), fromMillis(kApril5));
    EXPECT_EQ(TRUtils::dateFromString("2013-04-05T14:07:09.010Z"), fromMillis(kApril5 + 10));
    EXPECT_EQ(TRUtils::dateFromString("1969-12-31T23:59:59.999Z"), fromMillis(-1));
    EXPECT_EQ(TRUtils::dateFromString("2000-02-29T00:00:00Z"), fromMillis(951782400LL * 1000));
}

TEST(TRUtilsDateTest, RoundTripsAtMillisecondPrecision) {
    for (long long millis : {0LL, -1LL, kApril5 + 10, 4102444799999LL, -2208988800000LL}) {
        const TimePoint date = fromMillis(millis);
        EXPECT_EQ(TRUtils::dateFromString(TRUtils::dateAsString(date)), date) << millis;
    }
}

TEST(TRUtilsDateTest, RefusesEverythingElse) {
    const char* refused[] = {
        "2013-04-05 14:07:09",       // blank instead of T, no Z
        "2013-04-05 14:07:09Z",      //
        "2013-04-05T14:07:09",       // no Z
        "2013-04-05T14:07:09.01Z",   // two-digit fraction
        "2013-04-05T14:07:09.0100Z", // four-digit fraction
        "2013-04-05T14:07:09.Z",     //
        "2013-04-05T14:07:09+00:00", // offset instead of Z
        "2013-04-05T14:07:09z",      //
        "13-04-05T14:07:09Z",        // two-digit year
        "02013-04-05T14:07:09Z",     //
        "2013-4-05T14:07:09Z",       // one-digit month
        "2013-04-5T14:07:09Z",       //
        "2013-04-05T4:07:09Z",       //
        "2013-04-05T14:07:9.010Z",   //
        "2013-13-05T14:07:09Z",      // month 13
        "2013-00-05T14:07:09Z",      //
        "2013-04-31T14:07:09Z",      // April has 30 days
        "2013-02-29T14:07:09Z",      // not a leap year
        "2013-04-00T14:07:09Z",      //
        "2013-04-05T24:00:00Z",      // hour 24
        "2013-04-05T14:60:09Z",      //
        "2013-04-05T14:07:60Z",      // no leap seconds
        "2013-04-05T14:07:09.01aZ",  //
        "2O13-04-05T14:07:09Z",      // letter O
        "+013-04-05T14:07:09Z",      //
        " 2013-04-05T14:07:09Z",     //
        "2013-04-05T14:07:09Z ",     //
        "2013-04-05T14:07:09Z\n",    //
        "2013/04/05T14:07:09Z",      //
        "",                          //
        "null",                      //
        "9999-12-31T23:59:59Z",      // beyond what a time point holds
        "2262-04-11T23:47:16.855Z",  //
        "0000-01-01T00:00:00Z",      //
    };
    for (const char* text : refused) {
        EXPECT_EQ(TRUtils::dateFromString(text), std::nullopt) << text;
    }
    // Embedded NUL: same length as a valid text, but not one.
    EXPECT_EQ(TRUtils::dateFromString(std::string_view("2013-04-05T14:07:09\0", 20)), std::nullopt);
}

TEST(TRUtilsDateTest, ReadsTheLimitsOfATimePoint) {
    const auto last = TRUtils::dateFromString("2262-04-11T23:47:16.854Z");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(TRUtils::dateAsString(*last), "2262-04-11T23:47:16.854Z");
    const auto first = TRUtils::dateFromString("1677-09-21T00:12:43.146Z");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(TRUtils::dateAsString(*first), "1677-09-21T00:12:43.146Z");
    EXPECT_EQ(TRUtils::dateFromString("1677-09-21T00:12:43.145Z"), std::nullopt);
}

// Sets TZ and the C and C++ locales for one test and puts them back afterwards.
class ForeignZoneAndLocale {
public:
    ForeignZoneAndLocale() {
        if (const char* tz = std::getenv("TZ")) {
            m_oldTZ = tz;
        }
        if (const char* path = std::getenv("LOCPATH")) {
            m_oldLocPath = path;
        }
        m_oldLocale = std::setlocale(LC_ALL, nullptr);
        m_oldCppLocale = std::locale();
        setenv("TZ", "Asia/Kathmandu", 1);
        tzset();
        setenv("LOCPATH", TR_TEST_LOCALE_DIR, 1);
        [[maybe_unused]] LeakCheckPause pause;
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                m_locale = name;
                std::locale::global(std::locale(name));
                break;
            }
        }
    }
    ~ForeignZoneAndLocale() {
        [[maybe_unused]] LeakCheckPause pause;
        std::locale::global(m_oldCppLocale);
        std::setlocale(LC_ALL, m_oldLocale.c_str());
        restore("TZ", m_oldTZ);
        restore("LOCPATH", m_oldLocPath);
        tzset();
    }
    const std::string& locale() const { return m_locale; }

private:
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> m_oldTZ, m_oldLocPath;
    std::string m_oldLocale, m_locale;
    std::locale m_oldCppLocale;
};

TEST(TRUtilsDateTest, SameTextUnderAnyTimeZoneAndLocale) {
    const TimePoint dates[] = {fromMillis(kApril5 + 10), fromMillis(0), fromMillis(-1),
                               fromMillis(1700000000123LL)};
    std::vector<std::string> plain;
    for (const auto& d : dates) {
        plain.push_back(TRUtils::dateAsString(d));
    }
    ForeignZoneAndLocale foreign;
    // Make sure the environment really changed: Kathmandu has been UTC+05:45 since 1986.
    std::time_t t = 1365170829;
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_gmtoff, 5 * 3600 + 45 * 60);
    if (foreign.locale().empty()) {
        // No non-English locale could be loaded (no locale sources on this machine): only the
        // time zone part is checked.
        std::cerr << "note: no German or French locale available; checked the time zone only\n";
    } else {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        EXPECT_STREQ(buffer, "1,5") << "locale " << foreign.locale() << " did not take effect";
    }
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        EXPECT_EQ(TRUtils::dateAsString(dates[i]), plain[i]);
        EXPECT_EQ(TRUtils::dateFromString(plain[i]), dates[i]);
    }
    EXPECT_EQ(TRUtils::dateAsString(fromMillis(kApril5 + 10)), "2013-04-05T14:07:09.010Z");
    EXPECT_EQ(TRUtils::dateFromString("2013-04-05T14:07:09Z"), fromMillis(kApril5));
}

TEST(TRUtilsDateTest, SafeFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (long long i = 0; i < 2000; ++i) {
                const TimePoint date = fromMillis(kApril5 + i * 86400123LL * (t + 1));
                if (TRUtils::dateFromString(TRUtils::dateAsString(date)) != date) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// --- Percent coding ------------------------------------------------------------------------

struct DecodeCase {
    const char* text;
    std::optional<std::string> decoded;
};

TEST(TRUtilsPercentTest, Decodes) {
    const DecodeCase cases[] = {
        {"50%20off", "50 off"},
        {"Daily%20Work", "Daily Work"},
        {"Caf%C3%A9%20Work", "Caf\xC3\xA9 Work"},
        {"caf%c3%a9", "caf\xC3\xA9"}, // lower-case hex digits
        {"a+b", "a+b"},               // "+" stays "+"
        {"%25", "%"},
        {"%2541", "%41"}, // decoded once only
        {"", ""},
        {"plain", "plain"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"}, // raw UTF-8 passes through
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%00", std::string(1, '\0')},
        {"100% sure", std::nullopt}, // "%" not followed by two hex digits
        {"%", std::nullopt},
        {"%2", std::nullopt},
        {"abc%", std::nullopt},
        {"%G0", std::nullopt},
        {"%0G", std::nullopt},
        {"%C3", std::nullopt},          // truncated UTF-8
        {"%C3%28", std::nullopt},       // bad continuation byte
        {"%FF", std::nullopt},          // never valid in UTF-8
        {"%C0%AF", std::nullopt},       // overlong "/"
        {"%ED%A0%80", std::nullopt},    // UTF-16 surrogate
        {"%F4%90%80%80", std::nullopt}, // above U+10FFFF
        {"\xFF", std::nullopt},         // raw invalid byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRUtils::stringByRemovingPercentEncoding(c.text), c.decoded) << c.text;
    }
}

TEST(TRUtilsPercentTest, EncodesOutsideTheURLCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"Caf\xC3\xA9 Work", "Caf%C3%A9%20Work"},
        {"R&D", "R&D"},
        {"Client A/B", "Client%20A/B"},
        {"-_.!~*'();/?:@&=+$,", "-_.!~*'();/?:@&=+$,"},
        {"AZaz09", "AZaz09"},
        {"\"\\`#%<>[]^{|}", "%22%5C%60%23%25%3C%3E%5B%5D%5E%7B%7C%7D"},
        {"\t\n\x7F", "%09%0A%7F"},
        {"", ""},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(TRUtils::stringByAddingPercentEscapes(plain), encoded) << plain;
        EXPECT_EQ(TRUtils::stringByRemovingPercentEncoding(encoded), plain) << encoded;
    }
    // Every byte survives a round trip when it forms valid UTF-8.
    std::string ascii;
    for (int c = 1; c < 128; ++c) {
        ascii.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(TRUtils::stringByRemovingPercentEncoding(TRUtils::stringByAddingPercentEscapes(ascii)), ascii);
}

TEST(TRUtilsPercentCodingTest, FileURLsEscapeWhatAPathSegmentMayNotHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/share/applications/org.xfce.mousepad.desktop",
         "file:///usr/share/applications/org.xfce.mousepad.desktop"},
        {"/home/a b/Caf\xC3\xA9.trxsettings", "file:///home/a%20b/Caf%C3%A9.trxsettings"},
        {"/tmp/100%/#1?.txt", "file:///tmp/100%25/%231%3F.txt"},
        {"/x/-._~!$&'()*+,;=:@", "file:///x/-._~!$&'()*+,;=:@"},
        // Bytes above ASCII are escaped whatever the locale calls a letter.
        {"/\xE9\xFF", "file:///%E9%FF"},
    };
    for (const auto& [path, url] : cases) {
        EXPECT_EQ(TRUtils::fileURLForPath(path), url) << path;
    }
}

// --- Base64 --------------------------------------------------------------------------------

TEST(TRUtilsBase64Test, EncodesRFC4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(TRUtils::base64Encode(bytes), text);
        EXPECT_EQ(TRUtils::base64Decode(text), std::string(bytes)) << text;
    }
}

TEST(TRUtilsBase64Test, LongInputHasNoLineBreaksAndRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    const std::string text = TRUtils::base64Encode(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(TRUtils::base64Decode(text), bytes);
    EXPECT_EQ(TRUtils::base64Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

TEST(TRUtilsBase64Test, RefusesInvalidText) {
    const char* refused[] = {
        "Zg",        // no padding
        "Zg=",       //
        "Z===",      //
        "====",      //
        "Zm9v\n",    // line break
        "Zm9v YmFy", // blank
        "Zm-v",      // URL-safe alphabet
        "Zm_v",      //
        "Zg==Zg==",  // padding inside
        "Zm=v",      //
        "*m9v",      //
    };
    for (const char* text : refused) {
        EXPECT_EQ(TRUtils::base64Decode(text), std::nullopt) << text;
    }
}

// --- Colour text ---------------------------------------------------------------------------

TEST(TRUtilsColorTest, WritesTruncatedComponents) {
    using C = TRUtils::RGBColor;
    const std::pair<C, std::optional<std::string>> cases[] = {
        {C{1.0, 0.5, 0.0}, "#ff7f00"},
        {C{0, 0, 0}, "#000000"},
        {C{1, 1, 1}, "#ffffff"},
        {C{26 / 255.0, 43 / 255.0, 60 / 255.0}, "#1a2b3c"},
        {C{1, 1, 1, 0.2}, "#ffffff"}, // no alpha
        {C{1.01, 0, 0}, std::nullopt},
        {C{-0.01, 0, 0}, std::nullopt},
        {C{0, std::nan(""), 0}, std::nullopt},
    };
    for (const auto& [color, text] : cases) {
        EXPECT_EQ(TRUtils::hexStringFromColor(color), text);
    }
}

TEST(TRUtilsColorTest, ReadsLeniently) {
    using C = TRUtils::RGBColor;
    const std::pair<std::optional<std::string>, C> cases[] = {
        {"#ff7f00", C{1.0, 127 / 255.0, 0}},
        {"ff7f00", C{1.0, 127 / 255.0, 0}},
        {"#FF0000", C{1, 0, 0}},
        {"#1a2b3cxyz", C{26 / 255.0, 43 / 255.0, 60 / 255.0}},
        {"fff", C{0, 15 / 255.0, 1}}, // no shorthand
        {"#", C{}},
        {"", C{}},
        {"red", C{}},
        {"##ff0000", C{}},
        {std::nullopt, C{}},
        {"#80ff7f00", C{1.0, 127 / 255.0, 0}}, // alpha-like top byte is ignored
        {"#123456789", C{1, 1, 1}},            // beyond 32 bits: saturates
    };
    for (const auto& [text, color] : cases) {
        EXPECT_EQ(TRUtils::colorFromHexString(text), color) << text.value_or("(none)");
    }
}

} // namespace
} // namespace tr
