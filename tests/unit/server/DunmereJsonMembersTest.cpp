#include "DunmereJsonMembers.h"

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The reader against nlohmann's own parse as the oracle: for every text, the outcome (too deep,
// not JSON, not an object, an object) and every wanted member (present or not, and its value) must
// be what the server read before through nlohmann, where the depth rule runs before parsing.

namespace dunmere {
namespace {

using nlohmann::json;
using Outcome = DunmereJsonMembers::Outcome;

constexpr int kDepth = 128;
constexpr std::array<std::string_view, 3> kPayloadNames = {"timestamp", "path", "windowtitle"};
constexpr std::array<std::string_view, 7> kEnvelopeNames = {"data",      "deviceid", "userid",     "sensorid",
                                                            "timestamp", "type",     "application"};
constexpr std::string_view kNested = "screenshot";
constexpr std::string_view kNestedKey = "pixelDataBase64Encoded";

struct Reading {
    Outcome outcome = Outcome::NotJson;
    std::vector<std::optional<std::string>> members; // for an object only
    bool hasNestedKey = false;                       // for an object only
    bool operator==(const Reading&) const = default;
};

struct Names {
    std::span<const std::string_view> names;
    std::string_view nested;
    std::string_view nestedKey;
};
const Names kPayload{kPayloadNames, kNested, kNestedKey};
const Names kEnvelope{kEnvelopeNames, {}, {}};

Reading readWithReader(std::string_view text, const Names& names) {
    DunmereJsonMembers reader(names.names, names.nested, names.nestedKey);
    Reading reading;
    reading.outcome = reader.read(text, kDepth);
    if (reading.outcome == Outcome::Object) {
        for (std::size_t i = 0; i < names.names.size(); ++i) {
            const std::string* member = reader.member(i);
            reading.members.push_back(member ? std::optional(*member) : std::nullopt);
        }
        reading.hasNestedKey = reader.hasNestedKey();
    }
    return reading;
}

// The depth rule first, then nlohmann's parse; members as a parsed object has them; the nested key
// as nlohmann's parse events show it.
Reading readWithNlohmann(std::string_view text, const Names& names) {
    Reading reading;
    if (!DunmereJsonMembers::nestsWithin(text, kDepth)) {
        reading.outcome = Outcome::TooDeep;
        return reading;
    }
    std::string topKey;
    bool inNested = false;
    bool hasNestedKey = false;
    const json::parser_callback_t events = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            topKey = parsed.get<std::string>();
        } else if (event == json::parse_event_t::key && depth == 2 && inNested) {
            hasNestedKey = hasNestedKey || parsed.get<std::string>() == names.nestedKey;
        } else if (event == json::parse_event_t::object_start && depth == 1) {
            inNested = !names.nested.empty() && topKey == names.nested;
        } else if (event == json::parse_event_t::object_end && depth == 1) {
            inNested = false;
        }
        return true;
    };
    const json parsed = json::parse(text.begin(), text.end(), events, false);
    if (parsed.is_discarded()) {
        reading.outcome = Outcome::NotJson;
    } else if (!parsed.is_object()) {
        reading.outcome = Outcome::NotObject;
    } else {
        reading.outcome = Outcome::Object;
        for (std::string_view name : names.names) {
            auto it = parsed.find(name);
            reading.members.push_back(
                it != parsed.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt);
        }
        reading.hasNestedKey = hasNestedKey;
    }
    return reading;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string describe(const Reading& reading, const Names& names) {
    static constexpr const char* kOutcomes[] = {"object", "not an object", "not JSON", "too deep"};
    std::string out = kOutcomes[static_cast<int>(reading.outcome)];
    for (std::size_t i = 0; i < reading.members.size(); ++i) {
        out += std::string(i == 0 ? " {" : ", ") + std::string(names.names[i]) + ": " +
               (reading.members[i] ? "\"" + escaped(*reading.members[i]) + "\"" : "missing");
    }
    if (reading.outcome == Outcome::Object) {
        out += reading.members.empty() ? " {" : "";
        out += std::string("} nested key ") + (reading.hasNestedKey ? "found" : "not found");
    }
    return out;
}

// Empty when the reader reads `text` as nlohmann does, else a description of both.
std::string difference(std::string_view text, const Names& names) {
    const Reading mine = readWithReader(text, names);
    const Reading theirs = readWithNlohmann(text, names);
    if (mine == theirs) {
        return {};
    }
    return "input:    \"" + escaped(text) + "\"\nreader:   " + describe(mine, names) +
           "\nnlohmann: " + describe(theirs, names);
}

std::string nested(int levels, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

// `levels` objects, each but the innermost the value of the member "o" of the one around it.
std::string objects(int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) {
        text += "{\"o\":";
    }
    return text + "{}" + std::string(static_cast<std::size_t>(levels - 1), '}');
}

struct Case {
    const char* what;
    std::string text;
    Outcome outcome;
};

// Each text with the outcome it must have; the members are checked against nlohmann.
const std::vector<Case>& trickyTexts() {
    static const std::vector<Case> cases = {
        // Strings and escapes.
        {"plain members", R"({"path":"/usr/bin/x","windowtitle":"T","timestamp":"2024-05-01T10:00:00Z"})",
         Outcome::Object},
        {"every short escape", R"({"path":"a\"b\\c\/d\be\ff\ng\rh\ti"})", Outcome::Object},
        {"\\u escapes of 1 to 4 bytes", R"({"path":"\u0041\u00e9\u20AC\ud83d\ude00\uDBFF\uDFFF"})",
         Outcome::Object},
        {"escaped NUL", R"({"path":"a\u0000b"})", Outcome::Object},
        {"lone high surrogate", R"({"path":"\ud83d"})", Outcome::NotJson},
        {"high surrogate before a character", R"({"path":"\ud83dx"})", Outcome::NotJson},
        {"two high surrogates", R"({"path":"\ud83d\ud83d"})", Outcome::NotJson},
        {"high surrogate before another escape", R"({"path":"\ud83d\n"})", Outcome::NotJson},
        {"high surrogate before a plain code point", R"({"path":"\ud83d\u0041"})", Outcome::NotJson},
        {"lone low surrogate", R"({"path":"\ude00"})", Outcome::NotJson},
        {"short \\u", R"({"path":"\u12"})", Outcome::NotJson},
        {"non-hex \\u", R"({"path":"\u12G4"})", Outcome::NotJson},
        {"short low surrogate", R"({"path":"\ud83d\ude0"})", Outcome::NotJson},
        {"unknown escapes", R"({"path":"\a\x41"})", Outcome::NotJson},
        {"capital \\U", R"({"path":"\U0041"})", Outcome::NotJson},
        {"backslash at the end", "{\"path\":\"x\\", Outcome::NotJson},
        {"raw tab in a string", "{\"path\":\"a\tb\"}", Outcome::NotJson},
        {"raw 0x1F in a string", "{\"path\":\"a\x1f\"}", Outcome::NotJson},
        {"raw NUL in a string", std::string("{\"path\":\"a\0b\"}", 13), Outcome::NotJson},
        {"raw DEL in a string", "{\"path\":\"a\x7f\"}", Outcome::Object},
        {"member names written with escapes",
         R"({"p\u0061th":"x","window\u0074itle":"y","\u0074imestamp":"z"})", Outcome::Object},
        {"escaped name that is another name", R"({"path\u0020":"x","pat\"h":"y"})", Outcome::Object},
        {"unterminated string", R"({"path":"x)", Outcome::NotJson},
        // Long strings, read eight bytes at a time: what needs a look at each place in a word.
        {"control character after plain words", "{\"path\":\"0123456789abcdef0123456\x01\"}",
         Outcome::NotJson},
        {"escapes after plain words",
         R"({"path":"0123456789abcdef012345\\0123456\"x","windowtitle":"0123456789abcdef\u00e9"})",
         Outcome::Object},
        {"UTF-8 across word boundaries",
         "{\"path\":\"0123456\xC3\xA9"
         "89abcde\xE2\x82\xAC"
         "0123\xF0\x9F\x98\x80\"}",
         Outcome::Object},
        {"bad UTF-8 after plain words", "{\"path\":\"0123456789abcdef\xED\xA0\x80\"}", Outcome::NotJson},
        // UTF-8 in strings: the boundaries of each range, and each kind of bad sequence.
        {"UTF-8 of 2, 3 and 4 bytes", "{\"path\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", Outcome::Object},
        {"UTF-8 range boundaries",
         "{\"path\":"
         "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"
         "\"}",
         Outcome::Object},
        {"lone continuation byte", "{\"path\":\"\x80\"}", Outcome::NotJson},
        {"overlong 2-byte C0", "{\"path\":\"\xC0\x80\"}", Outcome::NotJson},
        {"overlong 2-byte C1", "{\"path\":\"\xC1\xBF\"}", Outcome::NotJson},
        {"overlong 3-byte", "{\"path\":\"\xE0\x9F\xBF\"}", Outcome::NotJson},
        {"encoded surrogate", "{\"path\":\"\xED\xA0\x80\"}", Outcome::NotJson},
        {"overlong 4-byte", "{\"path\":\"\xF0\x8F\xBF\xBF\"}", Outcome::NotJson},
        {"beyond U+10FFFF", "{\"path\":\"\xF4\x90\x80\x80\"}", Outcome::NotJson},
        {"lead byte F5", "{\"path\":\"\xF5\x80\x80\x80\"}", Outcome::NotJson},
        {"byte FF", "{\"path\":\"\xFF\"}", Outcome::NotJson},
        {"3-byte sequence cut by the quote", "{\"path\":\"\xE2\x82\"}", Outcome::NotJson},
        {"2-byte lead before ASCII", "{\"path\":\"\xC3x\"}", Outcome::NotJson},
        {"4-byte sequence cut by the end", "{\"path\":\"\xF0\x9F\x98", Outcome::NotJson},
        {"UTF-8 outside strings", "{\"path\":\"x\"}\xC3\xA9", Outcome::NotJson},
        // The byte order mark.
        {"byte order mark", "\xEF\xBB\xBF{\"path\":\"x\"}", Outcome::Object},
        {"byte order mark and whitespace", "\xEF\xBB\xBF \n{\"path\":\"x\"}", Outcome::Object},
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", Outcome::NotJson},
        {"part of a byte order mark", "\xEF\xBB{}", Outcome::NotJson},
        {"byte order mark after whitespace", " \xEF\xBB\xBF{}", Outcome::NotJson},
        {"byte order mark alone", "\xEF\xBB\xBF", Outcome::NotJson},
        {"byte order mark before a scalar",
         "\xEF\xBB\xBF"
         "5",
         Outcome::NotObject},
        // Numbers.
        {"numbers",
         R"({"n":[0,-0,1,-1,1.5,-1.5e10,1E+2,1e-2,0.0,12345678901234567890123,18446744073709551616,-9223372036854775809,1e308,1.7976931348623157e308,-1e-400,1e-99999999999999]})",
         Outcome::Object},
        {"zero with a huge exponent", R"({"n":0.000e999})", Outcome::Object},
        {"just below the largest double", R"({"n":100e306})", Outcome::Object},
        {"beyond a double by exponent", R"({"n":1e309})", Outcome::NotJson},
        {"beyond a double by digits and exponent", R"({"n":1000e306})", Outcome::NotJson},
        {"negative beyond a double", R"({"n":-1e400})", Outcome::NotJson},
        {"integer of 400 digits", "{\"n\":" + std::string(400, '9') + "}", Outcome::NotJson},
        {"integer of 308 digits", "{\"n\":" + std::string(308, '9') + "}", Outcome::Object},
        {"fraction after 308 digits", "{\"n\":" + std::string(308, '9') + ".5e0}", Outcome::Object},
        {"leading zero", R"({"n":01})", Outcome::NotJson},
        {"minus alone", R"({"n":-})", Outcome::NotJson},
        {"point without digits", R"({"n":1.})", Outcome::NotJson},
        {"point first", R"({"n":.5})", Outcome::NotJson},
        {"exponent without digits", R"({"n":1e})", Outcome::NotJson},
        {"signed exponent without digits", R"({"n":1e+})", Outcome::NotJson},
        {"plus sign", R"({"n":+1})", Outcome::NotJson},
        {"two points", R"({"n":1.5.3})", Outcome::NotJson},
        {"hexadecimal", R"({"n":0x10})", Outcome::NotJson},
        {"NaN and Infinity", R"({"n":[NaN,Infinity]})", Outcome::NotJson},
        {"number at the end of the text", "-12.5e3", Outcome::NotObject},
        // Literals and top-level values.
        {"literals", R"({"a":true,"b":false,"c":null})", Outcome::Object},
        {"cut literal", R"({"a":tru})", Outcome::NotJson},
        {"capital literal", R"({"a":True})", Outcome::NotJson},
        {"literal too long", R"({"a":nulll})", Outcome::NotJson},
        {"top-level string", R"("path")", Outcome::NotObject},
        {"top-level array", R"([{"path":"x"}])", Outcome::NotObject},
        {"top-level literal", "null", Outcome::NotObject},
        // Duplicates, other values and nesting of members.
        {"last of two strings counts", R"({"path":"a","path":"b"})", Outcome::Object},
        {"a later number hides a string", R"({"path":"a","path":1})", Outcome::Object},
        {"a later string shows again", R"({"path":1,"path":"b"})", Outcome::Object},
        {"non-string values", R"({"path":{"x":"y"},"windowtitle":["a"],"timestamp":null})", Outcome::Object},
        {"only top-level members", R"({"x":{"path":"inner","windowtitle":"t"},"y":[{"timestamp":"z"}]})",
         Outcome::Object},
        {"nested key", R"({"screenshot":{"w":1,"pixelDataBase64Encoded":"AA=="}})", Outcome::Object},
        {"nested key written with escapes", R"({"screen\u0073hot":{"pixelDataBase64Encode\u0064":null}})",
         Outcome::Object},
        {"nested key one level deeper", R"({"screenshot":{"a":{"pixelDataBase64Encoded":1}}})",
         Outcome::Object},
        {"nested key inside an array", R"({"screenshot":[{"pixelDataBase64Encoded":1}]})", Outcome::Object},
        {"nested key in another member", R"({"other":{"pixelDataBase64Encoded":1},"screenshot":{}})",
         Outcome::Object},
        {"nested key in an earlier duplicate",
         R"({"screenshot":{"pixelDataBase64Encoded":1},"screenshot":2})", Outcome::Object},
        {"nested key as a top-level member", R"({"pixelDataBase64Encoded":"x","screenshot":"y"})",
         Outcome::Object},
        // Whitespace and what may follow the value.
        {"every whitespace", "\t\r\n {\"path\" \n:\r \"x\" \t,\"a\" : [ 1 , { } ]\n}\n", Outcome::Object},
        {"form feed", "\f{}", Outcome::NotJson},
        {"vertical tab", "{\v}", Outcome::NotJson},
        {"no-break space", "{\"path\":\"x\"}\xC2\xA0", Outcome::NotJson},
        {"empty text", "", Outcome::NotJson},
        {"only whitespace", " \n\t", Outcome::NotJson},
        {"trailing word", "{} x", Outcome::NotJson},
        {"two objects", "{}{}", Outcome::NotJson},
        {"trailing comma after the value", "{},", Outcome::NotJson},
        {"NUL ends the text", std::string("{\"path\":\"x\"} \0garbage", 21), Outcome::Object},
        {"NUL alone", std::string("\0", 1), Outcome::NotJson},
        {"NUL inside an object", std::string("{\"path\":\"x\"\0}", 13), Outcome::NotJson},
        // Structure.
        {"trailing comma in an object", R"({"path":"x",})", Outcome::NotJson},
        {"comma alone", "{,}", Outcome::NotJson},
        {"name without value", R"({"path"})", Outcome::NotJson},
        {"colon without value", R"({"path":})", Outcome::NotJson},
        {"bare name", R"({path:"x"})", Outcome::NotJson},
        {"single quotes", "{'path':'x'}", Outcome::NotJson},
        {"trailing comma in an array", R"({"a":[1,]})", Outcome::NotJson},
        {"leading comma in an array", R"({"a":[,1]})", Outcome::NotJson},
        {"missing comma", R"({"a":1 "b":2})", Outcome::NotJson},
        {"missing comma in an array", R"({"a":[1 2]})", Outcome::NotJson},
        {"wrong closing bracket", R"({"a":[1,2})", Outcome::NotJson},
        {"wrong closing brace", R"({"a":1])", Outcome::NotJson},
        {"unclosed object", R"({"path":"x")", Outcome::NotJson},
        {"comment", R"({"path":"x"/**/})", Outcome::NotJson},
        // Depth, counted as the depth rule counts it, which runs before any syntax check.
        {"127 levels", "{\"path\":\"x\",\"d\":" + nested(126) + "}", Outcome::Object},
        {"128 levels", "{\"path\":\"x\",\"d\":" + nested(127) + "}", Outcome::Object},
        {"129 levels", "{\"path\":\"x\",\"d\":" + nested(128) + "}", Outcome::TooDeep},
        {"128 levels of objects", "{\"path\":\"x\",\"d\":" + objects(127) + "}", Outcome::Object},
        {"129 levels of objects", "{\"path\":\"x\",\"d\":" + objects(128) + "}", Outcome::TooDeep},
        {"128 levels of arrays", nested(128), Outcome::NotObject},
        {"129 levels of arrays", nested(129), Outcome::TooDeep},
        {"129 levels never closed", std::string(129, '['), Outcome::TooDeep},
        {"129 levels after a syntax error", "{\"a\":1x" + std::string(129, '['), Outcome::TooDeep},
        {"129 levels after a NUL", std::string("{}\0", 3) + std::string(129, '['), Outcome::TooDeep},
        {"129 levels after a bad string", "{\"a\":\"\\q\"," + nested(129), Outcome::TooDeep},
        {"closing brackets first hide depth", std::string(5, ']') + std::string(130, '['), Outcome::NotJson},
        {"brackets inside strings", "{\"path\":\"" + std::string(200, '[') + "\"}", Outcome::Object},
        {"brackets after an escaped quote", "{\"path\":\"\\\"" + std::string(200, '{') + "\"}",
         Outcome::Object},
        {"brackets after an escaped backslash", "{\"path\":\"\\\\\"," + nested(129) + "}", Outcome::TooDeep},
        {"brackets in an unterminated string", "{\"path\":\"" + std::string(200, '['), Outcome::NotJson},
    };
    return cases;
}

TEST(DunmereJsonMembersTest, ReadsTrickyTextsAsNlohmannDoes) {
    for (const Names* names : {&kPayload, &kEnvelope}) {
        for (const Case& c : trickyTexts()) {
            SCOPED_TRACE(c.what);
            if (const std::string diff = difference(c.text, *names); !diff.empty()) {
                ADD_FAILURE() << diff;
            }
            EXPECT_EQ(readWithReader(c.text, *names).outcome, c.outcome)
                << "input: \"" << escaped(c.text) << '"';
        }
    }
}

// Reading one text after another starts afresh: no member or nested key carries over.
TEST(DunmereJsonMembersTest, ReadingAgainForgetsTheLastText) {
    DunmereJsonMembers reader(kPayloadNames, kNested, kNestedKey);
    ASSERT_EQ(
        reader.read(R"({"path":"a","windowtitle":"b","screenshot":{"pixelDataBase64Encoded":1}})", kDepth),
        Outcome::Object);
    ASSERT_TRUE(reader.hasNestedKey());
    ASSERT_EQ(reader.read(R"({"timestamp":"t"})", kDepth), Outcome::Object);
    EXPECT_EQ(reader.member(1), nullptr);
    EXPECT_EQ(reader.member(2), nullptr);
    ASSERT_NE(reader.member(0), nullptr);
    EXPECT_EQ(*reader.member(0), "t");
    EXPECT_FALSE(reader.hasNestedKey());
}

// A client's envelope and payload as they arrive, pretty-printed, with escapes, non-ASCII text
// and every kind of value.
std::vector<std::pair<std::string, const Names*>> realisticTexts() {
    const json payload = {
        {"timestamp", "2024-05-01T10:00:00.250Z"},
        {"path", "/usr/lib/firefox/firefox"},
        {"windowtitle", "Straße — \"quotes\" \\ back\tslash 😀 \x01 end"},
        {"pid", 4242},
        {"bounds", {{"x", 0}, {"y", -12.5}, {"w", 1.92e3}, {"h", 1080}}},
        {"tags", {"a", nullptr, true, false, json::array(), json::object()}},
        {"screenshot", {{"width", 4}, {"pixelDataBase64Encoded", "AAAA"}}},
    };
    const json envelope = {
        {"data", "eyJwYXRoIjoiL3Vzci9iaW4veCIsInRpdGxlIjoiXHUwMGU5In0="},
        {"deviceid", "6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"},
        {"userid", "jörg"},
        {"sensorid", "Tavrin X"},
        {"timestamp", "2024-05-01T10:00:00.250Z"},
        {"type", "applicationDidGetFocus"},
        {"application", "Firefox \"Nightly\""},
        {"extra", {{"nested", {1, 2, {{"deep", "x"}}}}}},
    };
    return {{payload.dump(2), &kPayload},
            {payload.dump(2, ' ', true), &kPayload},
            {envelope.dump(2, ' ', true), &kEnvelope}};
}

// A few thousand texts made from realistic ones by byte flips, insertions, deletions and
// truncations, from a fixed seed.
TEST(DunmereJsonMembersTest, ReadsMutatedTextsAsNlohmannDoes) {
    static constexpr std::string_view kInteresting(
        "\"\\{}[],:0-1e.+u \t\n\r\x00\x7f\x80\xbf\xc2\xe0\xed\xef\xf0\xf4\xff", 31);
    std::mt19937 random(20241216);
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    const auto someByte = [&] {
        return random() % 2 ? kInteresting[below(kInteresting.size())] : static_cast<char>(random() % 256);
    };
    int accepted = 0;
    int refused = 0;
    int failures = 0;
    for (const auto& [original, names] : realisticTexts()) {
        ASSERT_EQ(readWithReader(original, *names).outcome, Outcome::Object);
        ASSERT_EQ(difference(original, *names), "");
        for (int round = 0; round < 3000 && failures < 10; ++round) {
            std::string text = original;
            for (std::size_t edits = 1 + below(3); edits > 0; --edits) {
                switch (random() % 8) {
                case 0:
                case 1:
                case 2:
                    text[below(text.size())] = someByte();
                    break;
                case 3:
                case 4:
                case 5:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(below(text.size() + 1)),
                                someByte());
                    break;
                case 6:
                    text.erase(below(text.size()), 1 + below(3));
                    break;
                default:
                    text.resize(below(text.size()));
                    break;
                }
                if (text.empty()) {
                    break;
                }
            }
            const std::string diff = difference(text, *names);
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << diff;
            }
            (readWithReader(text, *names).outcome == Outcome::Object ? accepted : refused)++;
        }
    }
    // The mutations must reach both sides, or the comparison says little.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

} // namespace
} // namespace dunmere
