#include "sensing/TREvent.h"

#include <gtest/gtest.h>

#include "support/RecordDescription.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"
#include "sensing/TRScreenshotData.h"

namespace tr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;

// 2013-04-05T14:07:09.010Z
const TimePoint kApril5 = TimePoint{1365170829010ms};

TRScreenshotData screenshot() {
    TRScreenshotData data;
    data.setWidthInPixel(640.5);
    data.setHeightInPixel(480);
    data.setPixelDataBase64Encoded("/9j/4AAQ");
    return data;
}

TRFocusEvent focusEvent() {
    TRFocusEvent event;
    event.setType(TREventDidGetFocus);
    event.setSensorID("FocusSensor");
    event.setTimestamp(kApril5);
    event.setFilePath("https://example.org/a%20b");
    event.setProcessID("1234");
    event.setProcessName("Firefox");
    event.setWindowTitle("50%20off");
    return event;
}

TRIdleEvent idleEvent(bool end) {
    TRIdleEvent event;
    event.setType(end ? TREventIdleEnd : TREventIdleStart);
    event.setSensorID("IdleSensor");
    event.setTimestamp(kApril5);
    event.setTimeOfRecording(kApril5 + 2500ms);
    event.setIdleSinceSeconds(312.25);
    if (end) {
        event.setIdleSinceTimestamp(kApril5 - 312250ms);
    }
    return event;
}

TEST(TREventTest, TypeTexts) {
    const std::pair<TREventType, const char*> cases[] = {
        {TREventDidGetFocus, "applicationDidGetFocus"},
        {TREventDidLoseFocus, "applicationDidLoseFocus"},
        {TREventIdleStart, "userIdleStart"},
        {TREventIdleEnd, "userIdleEnd"},
        {7, "unknown type"},
        {-1, "unknown type"},
        {INT32_MAX, "unknown type"},
    };
    for (const auto& [type, text] : cases) {
        EXPECT_EQ(TREvent::stringForType(type), text) << type;
        TRIdleEvent event;
        event.setType(type);
        EXPECT_EQ(event.typeAsString(), text);
    }
    EXPECT_EQ(TRFocusEvent().typeAsString(), "applicationDidGetFocus"); // type 0 until set
}

TEST(TREventTest, ApplicationAndTimestampText) {
    EXPECT_EQ(focusEvent().application(), "Firefox");
    EXPECT_EQ(idleEvent(false).application(), "Idle Sensor");
    EXPECT_EQ(focusEvent().timestampAsString(), "2013-04-05T14:07:09.010Z");
}

TEST(TRFocusEventTest, Dictionary) {
    TRFocusEvent event = focusEvent();
    event.setScreenshot(screenshot());
    const json expected = {
        {"timestamp", "2013-04-05T14:07:09.010Z"},
        {"path", "https://example.org/a b"},
        {"processid", "1234"},
        {"processname", "Firefox"},
        {"windowtitle", "50 off"},
        {"screenshot",
         {{"heightInPixel", 480.0},
          {"widthInPixel", 640.5},
          {"imageFormat", "jpg"},
          {"pixelDataBase64Encoded", "/9j/4AAQ"}}},
        {"runtimeid", ""},
        {"windowhandle", ""},
    };
    EXPECT_EQ(event.dictRepresentation(), expected);
}

TEST(TRFocusEventTest, DictionaryOfEmptyAndUndecodableFields) {
    struct Case {
        const char* filePath;
        const char* processName;
        const char* windowTitle;
        const char* path;
        const char* processname;
        const char* windowtitle;
    };
    const Case cases[] = {
        {"", "", "", "", "", ""},
        // Text that cannot be percent-decoded is kept as it is, not lost.
        {"/home/me/100% sure.txt", "Caf%C3%A9", "100% sure", "/home/me/100% sure.txt", "Caf\xC3\xA9",
         "100% sure"},
        {"%FF", "a%2", "%E2%82%AC 5", "%FF", "a%2", "\xE2\x82\xAC 5"},
    };
    for (const auto& c : cases) {
        TRFocusEvent event;
        event.setFilePath(c.filePath);
        event.setProcessName(c.processName);
        event.setWindowTitle(c.windowTitle);
        event.setProcessID("12%20");
        const json dict = event.dictRepresentation();
        EXPECT_EQ(dict["path"], c.path) << c.filePath;
        EXPECT_EQ(dict["processname"], c.processname) << c.processName;
        EXPECT_EQ(dict["windowtitle"], c.windowtitle) << c.windowTitle;
        EXPECT_EQ(dict["processid"], "12%20"); // unchanged
        EXPECT_EQ(dict["screenshot"], nullptr);
        EXPECT_EQ(dict["runtimeid"], "");
        EXPECT_EQ(dict["windowhandle"], "");
        EXPECT_EQ(dict.size(), 8u);
        EXPECT_NO_THROW((void)dict.dump());
    }
}

TEST(TRIdleEventTest, Dictionary) {
    EXPECT_EQ(idleEvent(false).dictRepresentation(),
              (json{{"timestamp", "2013-04-05T14:07:11.510Z"}, {"idlesinceseconds", 312.25}}));
    EXPECT_EQ(idleEvent(true).dictRepresentation(),
              (json{{"timestamp", "2013-04-05T14:07:11.510Z"},
                    {"idlesinceseconds", 312.25},
                    {"idlesincetimestamp", "2013-04-05T14:01:56.760Z"}}));
}

TEST(TRScreenshotDataTest, DictionaryHasExactlyFourMixedCaseKeys) {
    const json dict = TRScreenshotData().dictRepresentation();
    EXPECT_EQ(dict, (json{{"heightInPixel", 0.0},
                          {"widthInPixel", 0.0},
                          {"imageFormat", "jpg"},
                          {"pixelDataBase64Encoded", ""}}));
}

TEST(TREventTest, Descriptions) {
    TRFocusEvent focus = focusEvent();
    EXPECT_EQ(afterDescriptionPrefix(focus.description(), "TRFocusEvent"),
              "processID   = 1234, processName = Firefox, filePath    = https://example.org/a%20b, "
              "windowTitle = 50%20off\n");
    EXPECT_EQ(afterDescriptionPrefix(idleEvent(true).description(), "TRIdleEvent"),
              "idleSinceTimeStamp   = 2013-04-05 14:01:56 +0000, idleSinceSeconds = 312.25, ");
    EXPECT_EQ(afterDescriptionPrefix(idleEvent(false).description(), "TRIdleEvent"),
              "idleSinceTimeStamp   = (null), idleSinceSeconds = 312.25, ");

    // The prefix tells apart records alive at the same time, even equal ones.
    const TRFocusEvent copy = focus;
    ASSERT_TRUE(copy.isEqual(focus));
    EXPECT_NE(copy.description(), focus.description());
}

TEST(TREventTest, Equality) {
    EXPECT_EQ(focusEvent(), focusEvent());
    EXPECT_EQ(idleEvent(true), idleEvent(true));
    EXPECT_FALSE(idleEvent(true) == idleEvent(false));
    EXPECT_FALSE(focusEvent() == idleEvent(false));

    TRFocusEvent other = focusEvent();
    other.setScreenshot(screenshot());
    EXPECT_FALSE(other == focusEvent());
    other = focusEvent();
    other.setTimestamp(kApril5 + 1ns);
    EXPECT_FALSE(other == focusEvent());
}

// --- Journal -------------------------------------------------------------------------------

std::vector<std::shared_ptr<TREvent>> journalSamples() {
    auto withScreenshot = std::make_shared<TRFocusEvent>(focusEvent());
    withScreenshot->setScreenshot(screenshot());
    withScreenshot->setTimestamp(kApril5 + 123456ns); // below a millisecond
    auto lose = std::make_shared<TRFocusEvent>(focusEvent());
    lose->setType(TREventDidLoseFocus);
    lose->setWindowTitle("Caf\xC3\xA9 \"quoted\" \\ 100% sure");
    auto odd = std::make_shared<TRIdleEvent>(idleEvent(false));
    odd->setType(-5);
    odd->setIdleSinceSeconds(std::numeric_limits<double>::infinity());
    odd->setTimestamp(TimePoint{-1ns});
    return {withScreenshot,
            lose,
            std::make_shared<TRFocusEvent>(),
            std::make_shared<TRIdleEvent>(idleEvent(false)),
            std::make_shared<TRIdleEvent>(idleEvent(true)),
            odd};
}

// --- Texts from the desktop are cut to sensible lengths

TEST(TextLimitsTest, LongTextsAreCutAtACharacterBoundaryAndEndInAnEllipsis) {
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"short enough", "Mail", 4, "Mail"},
        {"ascii", "abcdefghij", 8, "abcde" + ellipsis},
        // "ü" is two bytes, "€" three: neither is cut through.
        {"two-byte character at the cut", "abcd\xc3\xbc" "efgh", 8, "abcd" + ellipsis},
        {"three-byte character at the cut", "ab\xe2\x82\xac\xe2\x82\xac" "cdef", 9, "ab\xe2\x82\xac" + ellipsis},
        {"percent escape at the cut", "a%20b%20cdefgh", 9, "a%20b" + ellipsis},
        {"no room for the ellipsis", "abcdef", 2, "ab"},
    };
    for (const auto& c : cases) {
        const std::string cut = TextLimits::cut(c.text, c.maxBytes);
        EXPECT_EQ(cut, c.expected) << c.name;
        EXPECT_LE(cut.size(), c.maxBytes) << c.name;
    }
}

TEST(TextLimitsTest, AFocusEventCutsItsTextsAlsoWhenReadBackFromAnOlderJournal) {
    const std::string megabyte(1024 * 1024, 'x');
    TRFocusEvent event = focusEvent();
    event.setWindowTitle(megabyte);
    event.setFilePath("https://example.org/" + megabyte);
    event.setProcessName(megabyte);
    EXPECT_EQ(event.windowTitle().size(), TextLimits::kTitleBytes);
    EXPECT_EQ(event.filePath().size(), TextLimits::kAddressBytes);
    EXPECT_EQ(event.processName().size(), TextLimits::kNameBytes);

    json older = focusEvent().journalJSON();
    older["windowTitle"] = megabyte;
    const auto read = TREvent::fromJournalJSON(older);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(static_cast<const TRFocusEvent&>(*read).windowTitle().size(), TextLimits::kTitleBytes);
}

TEST(TREventJournalTest, RoundTripsEveryKindThroughText) {
    for (const auto& event : journalSamples()) {
        const std::string line = event->journalJSON().dump();
        const auto read = TREvent::fromJournalJSON(json::parse(line));
        ASSERT_NE(read, nullptr) << line;
        EXPECT_EQ(*read, *event) << line;
        EXPECT_EQ(read->dictRepresentation(), event->dictRepresentation());
        EXPECT_EQ(typeid(*read), typeid(*event));
    }
}

TEST(TREventJournalTest, RefusesWhatItDidNotWrite) {
    const json good = focusEvent().journalJSON();
    const json goodIdle = idleEvent(true).journalJSON();
    auto changed = [](json base, const char* key, json value) {
        base[key] = std::move(value);
        return base;
    };
    auto without = [](json base, const char* key) {
        base.erase(key);
        return base;
    };
    const json refused[] = {
        nullptr,
        json::array({good}),
        "focus",
        json::object(),
        changed(good, "kind", "sleep"),
        changed(good, "kind", 1),
        changed(good, "type", "0"),
        changed(good, "type", 4294967296LL),
        changed(good, "type", 1.5),
        changed(good, "timestamp", "2013-04-05T14:07:09.010Z"),
        changed(good, "timestamp", 18446744073709551615ULL),
        changed(good, "sensorID", nullptr),
        changed(good, "windowTitle", 5),
        changed(good, "screenshot", json::object()),
        changed(good, "screenshot", "none"),
        without(good, "screenshot"),
        without(good, "processID"),
        changed(goodIdle, "idleSinceSeconds", "12"),
        changed(goodIdle, "idleSinceTimestamp", "yesterday"),
        without(goodIdle, "idleSinceTimestamp"),
        without(goodIdle, "timeOfRecording"),
    };
    for (const auto& value : refused) {
        EXPECT_EQ(TREvent::fromJournalJSON(value), nullptr) << value.dump();
    }
}

} // namespace
} // namespace tr
