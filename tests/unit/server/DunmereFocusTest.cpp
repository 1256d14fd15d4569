// Focus blocks as pure logic: how events become blocks and idle periods over local days (read in
// UTC here), how open windows are bounded, and how claimed time counts once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "DunmereFocus.h"
#include "ServerTestSupport.h"

namespace dunmere::test {
namespace {

// Local days are read in UTC throughout.
class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
[[maybe_unused]] ::testing::Environment* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

FocusEvent get(Millis at, std::string app, std::string title = "") {
    return {"applicationDidGetFocus", at, std::move(app), "", std::move(title), std::nullopt};
}
FocusEvent lose(Millis at, std::string app) {
    return {"applicationDidLoseFocus", at, std::move(app), "", "", std::nullopt};
}
FocusEvent idleStart(Millis at, double idleSeconds) {
    return {"userIdleStart", at, "", "", "", idleSeconds};
}
FocusEvent idleEnd(Millis at, std::optional<double> idleSeconds = std::nullopt) {
    return {"userIdleEnd", at, "", "", "", idleSeconds};
}

struct Block {
    Millis start, end;
    std::string app;
    bool operator==(const Block&) const = default;
};

// The timeline's blocks (start, end, application) and idle periods are these.
void expectTimeline(const FocusTimeline& timeline, const std::vector<Block>& expectedBlocks,
                    const std::vector<std::pair<Millis, Millis>>& expectedIdle) {
    std::vector<Block> blocks;
    for (const auto& b : timeline.blocks) {
        blocks.push_back({b.start, b.end, b.application});
    }
    std::vector<std::pair<Millis, Millis>> idle;
    for (const auto& i : timeline.idle) {
        idle.emplace_back(i.start, i.end);
    }
    EXPECT_EQ(blocks, expectedBlocks);
    EXPECT_EQ(idle, expectedIdle);
}

FocusEvent other(Millis at) {
    return {"screenshotTaken", at, "", "", "", std::nullopt};
}

// Windows and idle periods end at the event that ends them; a window that no event of its own ends
// (the client died: crash, power loss) runs only as long as the signs of life allow, never into the
// following days, and the night after the day's last event makes no idle time. The grace is 30
// minutes throughout.
TEST(DunmereFocusTest, EventsBecomeBlocksAndIdlePeriodsAndOpenOnesAreBounded) {
    constexpr Millis kForever = std::numeric_limits<Millis>::max();
    constexpr Millis kGrace = 30 * kMinute;
    const Millis may1 = kMay1, may2 = kMay1 + kDay, may3 = kMay1 + 2 * kDay, t = kMay1 + 9 * kHour;
    const struct {
        const char* what;
        Millis from, to; // the day read
        std::vector<FocusEvent> events;
        std::vector<Interval> contacts;
        Millis now;
        std::vector<Block> blocks;
        std::vector<std::pair<Millis, Millis>> idle;
    } cases[] = {
        {"each focus lasts until the next; the last one, never ended, only its grace",
         may1,
         may2,
         {get(t, "A"), get(t + kHour, "B")},
         {},
         kForever,
         {{t, t + kHour, "A"}, {t + kHour, t + kHour + kGrace, "B"}},
         {}},
        {"losing focus ends the block",
         may1,
         may2,
         {get(t, "A"), lose(t + kMinute, "A")},
         {},
         kForever,
         {{t, t + kMinute, "A"}},
         {}},
        {"another application's loss does not, and is a sign of life",
         may1,
         may2,
         {get(t, "A"), lose(t + 3 * kHour, "B")},
         {},
         kForever,
         {{t, t + 3 * kHour + kGrace, "A"}},
         {}},
        {"so is an event of any other kind",
         may1,
         may2,
         {get(t, "A"), other(t + 2 * kHour)},
         {},
         kForever,
         {{t, t + 2 * kHour + kGrace, "A"}},
         {}},
        {"contact with the client keeps the window open until the contact ends",
         may1,
         may2,
         {get(t, "A")},
         {{t - kMinute, t + 5 * kHour}},
         kForever,
         {{t, t + 5 * kHour + kGrace, "A"}},
         {}},
        {"contact that began after the window says nothing of it",
         may1,
         may2,
         {get(t, "A")},
         {{t + kHour, t + 5 * kHour}},
         kForever,
         {{t, t + kGrace, "A"}},
         {}},
        {"never past now",
         may1,
         may2,
         {get(t, "A")},
         {{t, t + 5 * kHour}},
         t + 2 * kHour,
         {{t, t + 2 * kHour, "A"}},
         {}},
        {"idle counts back from its start, then focus resumes",
         may1,
         may2,
         {get(t, "A"), idleStart(t + 10 * kMinute, 300), idleEnd(t + 20 * kMinute)},
         {},
         kForever,
         {{t, t + 5 * kMinute, "A"}, {t + 20 * kMinute, t + 20 * kMinute + kGrace, "A"}},
         {{t + 5 * kMinute, t + 20 * kMinute}}},
        {"an idle period no event ends counts what its start told, without a grace",
         may1,
         may2,
         {get(t, "A"), idleStart(t + kHour, 600)},
         {},
         kForever,
         {{t, t + 50 * kMinute, "A"}},
         {{t + 50 * kMinute, t + kHour}}},
        {"a sleep cuts the window where the input went idle; the night makes no idle time",
         may1,
         may2,
         {get(t, "A"), idleStart(t + 2 * kHour, 5), lose(t + 2 * kHour, "A"),
          idleEnd(may2 + 8 * kHour, 22 * 3600.0), get(may2 + 8 * kHour, "A")},
         {},
         kForever,
         {{t, t + 2 * kHour - 5000, "A"}},
         {{t + 2 * kHour - 5000, t + 2 * kHour}}},
        {"nor any the morning after",
         may2,
         may3,
         {lose(t + 2 * kHour, "A"), idleEnd(may2 + 8 * kHour, 22 * 3600.0), get(may2 + 8 * kHour, "A"),
          lose(may2 + 9 * kHour, "A")},
         {},
         kForever,
         {{may2 + 8 * kHour, may2 + 9 * kHour, "A"}},
         {}},
        {"a sleep at lunch is time away, and the focus lost on it does not come back by itself",
         may1,
         may2,
         {get(t, "A"), idleStart(t + 3 * kHour, 2), lose(t + 3 * kHour, "A"), idleEnd(t + 4 * kHour, 3600.0)},
         {},
         kForever,
         {{t, t + 3 * kHour - 2000, "A"}},
         {{t + 3 * kHour - 2000, t + 4 * kHour}}},
        {"left on over night without the client heard: the idle time its start told, then nothing",
         may1,
         may2,
         {get(t, "A"), idleStart(t + 10 * kHour, 600), lose(t + 10 * kHour, "A"), idleEnd(may2 + 7 * kHour)},
         {},
         kForever,
         {{t, t + 10 * kHour - 10 * kMinute, "A"}},
         {{t + 10 * kHour - 10 * kMinute, t + 10 * kHour}}},
        {"a window's own focus loss past midnight keeps its end (the day before)",
         may1,
         may2,
         {get(may2 - 8 * kMinute, "A"), lose(may2 + 40 * kMinute, "A")},
         {},
         kForever,
         {{may2 - 8 * kMinute, may2, "A"}},
         {}},
        {"a window's own focus loss past midnight keeps its end (the day after)",
         may2,
         may3,
         {get(may2 - 8 * kMinute, "A"), lose(may2 + 40 * kMinute, "A")},
         {},
         kForever,
         {{may2, may2 + 40 * kMinute, "A"}},
         {}},
        {"so does the idle start that pauses it, at the time the input went idle",
         may2,
         may3,
         {get(may2 - kHour, "A"), idleStart(may2 + 2 * kHour, 600), lose(may2 + 2 * kHour, "A")},
         {},
         kForever,
         {{may2, may2 + 2 * kHour - 10 * kMinute, "A"}},
         {{may2 + 2 * kHour - 10 * kMinute, may2 + 2 * kHour}}},
        {"an idle period ended the next morning, with the client there all night, fills its day",
         may1,
         may2,
         {get(t, "A"), idleStart(t + kHour, 0), idleEnd(may2 + 8 * kHour)},
         {{t, may2 + 8 * kHour}},
         kForever,
         {{t, t + kHour, "A"}},
         {{t + kHour, may2}}},
        {"a window ended just after midnight keeps its end (the day before)",
         may1,
         may2,
         {get(may2 - kHour, "A"), get(may2 + 10 * kMinute, "B")},
         {},
         kForever,
         {{may2 - kHour, may2, "A"}},
         {}},
        {"a window ended just after midnight keeps its end (the day after)",
         may2,
         may3,
         {get(may2 - kHour, "A"), get(may2 + 10 * kMinute, "B")},
         {},
         kForever,
         {{may2, may2 + 10 * kMinute, "A"}, {may2 + 10 * kMinute, may2 + 40 * kMinute, "B"}},
         {}},
        {"a window the client never ended does not run into the next day",
         may2,
         may3,
         {get(may1 + 17 * kHour, "A")},
         {},
         kForever,
         {},
         {}},
        {"nor up to the first focus of the next morning after a crash",
         may2,
         may3,
         {get(may1 + 17 * kHour, "A"), get(may2 + 9 * kHour, "B")},
         {{may1 + 8 * kHour, may1 + 17 * kHour + 20 * kMinute}},
         kForever,
         {{may2 + 9 * kHour, may2 + 9 * kHour + kGrace, "B"}},
         {}},
        {"the day it began in, before that crash: until the last contact and its grace",
         may1,
         may2,
         {get(may1 + 17 * kHour, "A"), get(may2 + 9 * kHour, "B")},
         {{may1 + 8 * kHour, may1 + 17 * kHour + 20 * kMinute}},
         kForever,
         {{may1 + 17 * kHour, may1 + 17 * kHour + 20 * kMinute + kGrace, "A"}},
         {}},
        {"past midnight only the grace, even with the client there",
         may2,
         may3,
         {get(may2 - kHour, "A"), get(may2 + 2 * kHour, "B")},
         {{may2 - 2 * kHour, may2 + 2 * kHour}},
         kForever,
         {{may2, may2 + kGrace, "A"}, {may2 + 2 * kHour, may2 + 2 * kHour + kGrace, "B"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenEnds ends;
        ends.now = c.now;
        ends.grace = kGrace;
        ends.contacts = c.contacts;
        const FocusTimeline timeline = focusTimeline(c.events, c.from, c.to, ends);
        expectTimeline(timeline, c.blocks, c.idle);
    }
}

TEST(DunmereFocusTest, ActivitiesClaimTimeOnlyOnce) {
    const std::vector<FocusBlock> blocks = {
        {0, 100, "A", "", "t"}, {100, 200, "B", "", "t"}, {200, 300, "A", "", "t"}};
    // Overlapping claims count once; the claimed part of each window is not free.
    const auto times = windowTimes(blocks, {{50, 150}, {120, 160}, {250, 400}});
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].application, "A");
    EXPECT_EQ(times[0].ms, 200);
    EXPECT_EQ(times[0].free, 50 + 50);
    EXPECT_EQ(times[1].ms, 100);
    EXPECT_EQ(times[1].free, 40);
}

// Time whose events were deleted holds neither focus nor idle time: the window in front when it
// began does not run on through it or after it, unless it was in front again at its end (resumed);
// an event at its end wins over the window it resumes.
TEST(DunmereFocusTest, ErasedTimeEndsWhatWasInFrontAndResumesOnlyWhatItNames) {
    const Millis t = kMay1 + 9 * kHour;
    auto resume = [](std::string app) {
        FocusEvent again;
        again.application = std::move(app);
        return std::optional<FocusEvent>(std::move(again));
    };
    const struct {
        const char* what;
        std::vector<FocusEvent> events;
        std::vector<ErasedSpan> erased;
        std::vector<Block> blocks;
        std::vector<std::pair<Millis, Millis>> idle;
    } cases[] = {
        {"a window whose focus was deleted is not the one's before it",
         {get(t, "A"), get(t + 2 * kHour, "C")},
         {{t + kHour, t + 90 * kMinute, std::nullopt}},
         {{t, t + kHour, "A"}, {t + 2 * kHour, t + 2 * kHour + 30 * kMinute, "C"}},
         {}},
        {"the window in front at the end is in front again",
         {get(t, "A"), get(t + 2 * kHour, "C")},
         {{t + kHour, t + 90 * kMinute, resume("A")}},
         {{t, t + kHour, "A"}, {t + 90 * kMinute, t + 2 * kHour, "A"}, {t + 2 * kHour, t + 150 * kMinute, "C"}},
         {}},
        {"an event at the end wins over the window resumed",
         {get(t, "A"), get(t + kHour, "B")},
         {{t + 30 * kMinute, t + kHour, resume("A")}},
         {{t, t + 30 * kMinute, "A"}, {t + kHour, t + 90 * kMinute, "B"}},
         {}},
        {"an idle period is cut where the erased time begins",
         {get(t, "A"), idleStart(t + kHour, 0), idleEnd(t + 3 * kHour), get(t + 3 * kHour, "B")},
         {{t + 2 * kHour, t + 3 * kHour, std::nullopt}},
         {{t, t + kHour, "A"}, {t + 3 * kHour, t + 210 * kMinute, "B"}},
         {{t + kHour, t + 2 * kHour}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FocusEvent> events = c.events;
        markErased(events, c.erased);
        FocusTimeline timeline = focusTimeline(events, kMay1, kMay1 + kDay, OpenEnds{});
        cutErased(timeline, c.erased);
        expectTimeline(timeline, c.blocks, c.idle);
    }
}

} // namespace
} // namespace dunmere::test
