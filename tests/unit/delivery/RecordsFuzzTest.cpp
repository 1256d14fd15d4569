// Feeds many deterministic pseudo-random inputs to everything that reads outside data: the
// record imports, the journal reader and the text decoders. The assertion is that nothing
// crashes, throws or trips a sanitizer, plus a few invariants that must hold for any input.
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/TRUtils.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"
#include "sensing/TREvent.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"

namespace tr {
namespace {

using nlohmann::json;

class Random {
public:
    explicit Random(std::uint64_t seed) : m_engine(seed) {}
    std::uint64_t next() { return m_engine(); }
    // 0 <= result < bound
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::mt19937_64 m_engine;
};

const char* const kKeys[] = {
    "color",
    "name",
    "id",
    "activity",
    "start_date",
    "end_date",
    "project",
    "kind",
    "type",
    "sensorID",
    "timestamp",
    "filePath",
    "processID",
    "processName",
    "windowTitle",
    "screenshot",
    "heightInPixel",
    "widthInPixel",
    "imageFormat",
    "pixelDataBase64Encoded",
    "idleSinceSeconds",
    "idleSinceTimestamp",
    "timeOfRecording",
    "",
};

const char* const kTexts[] = {
    "",
    "null",
    "focus",
    "idle",
    "#ff7f00",
    "Daily%20Work",
    "100% sure",
    "%",
    "%F",
    "%FF%FE",
    "%C3%A9",
    "%ED%A0%80",
    "Caf\xC3\xA9",
    "\xF0\x9F\x98\x80 emoji",
    "\xE2\x80\xAE right-to-left",
    "2013-04-05T14:07:09Z",
    "2013-04-05T14:07:09.010Z",
    "2013-04-05 14:07:09",
    "9999-12-31T23:59:59.999Z",
    "0000-00-00T00:00:00Z",
    "Zm9vYmFy",
    "Zg==",
    "nan",
    "inf",
    "-inf",
    "17",
};

std::string randomBytes(Random& random, std::size_t maxLength) {
    std::string bytes(random.below(maxLength + 1), '\0');
    for (auto& b : bytes) {
        // Mostly characters the decoders care about, sometimes any byte.
        static constexpr char kInteresting[] = "%0123456789abcdefABCDEFGZ:-.T=+/ \xC3\xA9\xFF\xED\xA0\x80";
        b = random.chance(70) ? kInteresting[random.below(sizeof kInteresting - 1)]
                              : static_cast<char>(random.below(256));
    }
    return bytes;
}

// Changes, inserts or removes a few bytes of `text`.
std::string mutated(Random& random, std::string text) {
    const std::size_t edits = 1 + random.below(3);
    for (std::size_t i = 0; i < edits; ++i) {
        const std::size_t at = text.empty() ? 0 : random.below(text.size() + 1);
        switch (random.below(3)) {
        case 0:
            if (at < text.size()) {
                text[at] = static_cast<char>(random.below(256));
            }
            break;
        case 1:
            text.insert(at, 1, static_cast<char>(random.below(256)));
            break;
        default:
            if (at < text.size()) {
                text.erase(at, 1);
            }
            break;
        }
    }
    return text;
}

json randomScalar(Random& random) {
    switch (random.below(12)) {
    case 0:
        return nullptr;
    case 1:
        return random.chance(50);
    case 2:
        return static_cast<std::int64_t>(random.next());
    case 3:
        return std::numeric_limits<std::uint64_t>::max() - random.below(3);
    case 4: {
        const std::int64_t edges[] = {0, -1, 1, 2, 3, 4, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
        return random.pick(edges);
    }
    case 5: {
        const double edges[] = {0.0,
                                -0.0,
                                0.5,
                                1e308,
                                -1e308,
                                5e-324,
                                1.5,
                                17.0,
                                1e19,
                                -1e19,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()};
        return random.pick(edges);
    }
    case 6:
    case 7:
        return std::string(random.pick(kTexts));
    case 8:
        return mutated(random, random.pick(kTexts));
    default:
        return randomBytes(random, 24);
    }
}

json randomValue(Random& random, int depth) {
    if (depth <= 0 || random.chance(55)) {
        return randomScalar(random);
    }
    if (random.chance(30)) {
        json array = json::array();
        const std::size_t n = random.below(5);
        for (std::size_t i = 0; i < n; ++i) {
            array.push_back(randomValue(random, depth - 1));
        }
        return array;
    }
    json object = json::object();
    const std::size_t n = random.below(9);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = random.chance(85) ? std::string(random.pick(kKeys)) : randomBytes(random, 6);
        object[key] = randomValue(random, depth - 1);
    }
    return object;
}

// A valid journal entry with one field replaced by a random value.
json mutatedJournal(Random& random) {
    TRFocusEvent focus;
    focus.setProcessName("x");
    TRScreenshotData shot;
    shot.setPixelDataBase64Encoded("Zg==");
    if (random.chance(50)) {
        focus.setScreenshot(shot);
    }
    TRIdleEvent idle;
    idle.setIdleSinceTimestamp(TimePoint{});
    json entry = random.chance(50) ? focus.journalJSON() : idle.journalJSON();
    const std::string key = random.pick(kKeys);
    if (random.chance(15)) {
        entry.erase(key);
    } else if (key == "screenshot" && random.chance(50)) {
        json inner = shot.journalJSON();
        inner[random.pick(kKeys)] = randomValue(random, 2);
        entry[key] = inner;
    } else {
        entry[key] = randomValue(random, 2);
    }
    return entry;
}

// Dumps without throwing on bytes that are not UTF-8.
std::string dumpOf(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void exerciseImports(const json& value) {
    TRProject project;
    const bool usable = project.importValuesForKeysWithObject(value);
    if (usable) {
        ASSERT_TRUE(project.color() && project.name() && project.projectID()) << dumpOf(value);
        ASSERT_TRUE(project.dictRepresentation().has_value());
        ASSERT_TRUE(project.isEqual(project));
    }
    if (auto dict = project.dictRepresentation()) {
        (void)dumpOf(*dict);
    }
    (void)project.description();
    (void)project.hash();

    auto activity = std::make_shared<TRActivity>();
    ASSERT_TRUE(activity->importValuesForKeysWithObject(value)) << dumpOf(value);
    activity->setProject(std::make_shared<TRProject>(project));
    if (auto dict = activity->dictRepresentation()) {
        // Whatever was read must go back out as valid JSON text.
        (void)dict->dump();
    }
    (void)activity->description();
    (void)activity->isEqual(*activity);
    project.setActivities(TRProject::ActivityList{activity, activity});
}

void exerciseJournal(const json& value) {
    const auto event = TREvent::fromJournalJSON(value);
    if (!event) {
        return;
    }
    (void)dumpOf(event->dictRepresentation());
    (void)event->description();
    (void)event->application();
    (void)event->typeAsString();
    (void)event->timestampAsString();
    const auto again = TREvent::fromJournalJSON(event->journalJSON());
    ASSERT_NE(again, nullptr) << dumpOf(value);
    // NaN sizes never compare equal; everything else must come back the same.
    const auto* focus = dynamic_cast<const TRFocusEvent*>(event.get());
    const bool hasNaN =
        focus && focus->screenshot() &&
        (std::isnan(focus->screenshot()->heightInPixel()) || std::isnan(focus->screenshot()->widthInPixel()));
    const auto* idle = dynamic_cast<const TRIdleEvent*>(event.get());
    if (!hasNaN && !(idle && std::isnan(idle->idleSinceSeconds()))) {
        ASSERT_TRUE(again->isEqual(*event)) << dumpOf(value);
    }
}

TEST(RecordsFuzzTest, RandomJSONNeverBreaksImportsOrTheJournal) {
    Random random(0x7A5D1C0FFEEULL);
    for (int i = 0; i < 20000; ++i) {
        const json value = i % 3 == 0 ? mutatedJournal(random) : randomValue(random, 4);
        exerciseImports(value);
        exerciseJournal(value);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(RecordsFuzzTest, RandomTextThroughTheJSONParser) {
    Random random(42);
    const std::string seeds[] = {
        R"({"color":"#FF0000","name":"Daily%20Work","id":"17"})",
        R"({"id":1,"activity":"A","start_date":"2013-04-05T14:07:09Z","end_date":null,"project":"P"})",
        TRFocusEvent().journalJSON().dump(),
        TRIdleEvent().journalJSON().dump(),
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string text = mutated(random, random.pick(seeds));
        const json value = json::parse(text, nullptr, false);
        if (!value.is_discarded()) {
            exerciseImports(value);
            exerciseJournal(value);
        }
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(RecordsFuzzTest, ArbitraryBytesThroughTheDecoders) {
    Random random(0xDA7E);
    const std::string seeds[] = {"2013-04-05T14:07:09Z",
                                 "2013-04-05T14:07:09.010Z",
                                 "Caf%C3%A9%20Work",
                                 "Zm9vYmFy",
                                 "Zm9vYg==",
                                 "#ff7f00"};
    for (int i = 0; i < 50000; ++i) {
        const std::string text =
            random.chance(50) ? mutated(random, random.pick(seeds)) : randomBytes(random, 40);
        if (const auto date = TRUtils::dateFromString(text)) {
            // Whatever reads, writes back to a text that reads to the same instant.
            ASSERT_EQ(TRUtils::dateFromString(TRUtils::dateAsString(*date)), date) << text;
        }
        if (const auto decoded = TRUtils::stringByRemovingPercentEncoding(text)) {
            ASSERT_NO_THROW((void)json(*decoded).dump()) << text; // always valid UTF-8
        }
        if (const auto bytes = TRUtils::base64Decode(text)) {
            // Unused low bits of the last character are not checked, so only the bytes must
            // survive another round.
            ASSERT_EQ(TRUtils::base64Decode(TRUtils::base64Encode(*bytes)), bytes) << text;
        }
        (void)TRUtils::colorFromHexString(text);
        (void)TRUtils::stringByAddingPercentEscapes(text);
    }
}

} // namespace
} // namespace tr
