#pragma once
// What was in front, when: the focus and idle events of a range turned into focus blocks and idle
// periods, the same way the web app's day view reads them, and summed per window for the reports.
// Pure functions over values; no storage, no clock.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dunmere {

using Millis = std::int64_t;

// One stored focus or idle event, as the reports read it.
struct FocusEvent {
    std::string type; // applicationDidGetFocus, applicationDidLoseFocus, userIdleStart, userIdleEnd
    Millis ms = 0;
    std::string application;
    std::string path;  // document path or web address
    std::string title; // window title
    std::optional<double> idleSeconds;
    std::int64_t id = 0;     // the stored event's id, when it has one
    bool screenshot = false; // the event carries a screenshot (read only for the day view)
};

struct Interval {
    Millis start = 0;
    Millis end = 0;
};

struct FocusBlock {
    Millis start = 0;
    Millis end = 0;
    std::string application;
    std::string path;
    std::string title;
    std::int64_t eventId = 0; // the event that brought the window to the front
    bool screenshot = false;  // that event carries a screenshot
};

struct FocusTimeline {
    std::vector<FocusBlock> blocks;
    std::vector<Interval> idle;
};

// How far a focus window or an idle period may run when no event ends it in time. The client ends
// both on every regular stop (quit, sleep, log-out): a window with its own focus loss or the idle
// start that pauses it, which hold whenever they come, also past midnight. A window that only the
// next window's focus ends (a client that died and started again sends that first) keeps that end
// only before the end of the local day it began in plus `grace`; otherwise, and when nothing ends
// it, it is "open" and ends at the earliest of
//  - `now`,
//  - the end of the day it began in plus `grace`,
//  - its last sign of life plus `grace`: the latest of its own start, any later event that does not
//    end it (a focus loss of another application, an event of any other kind), and the end of the
//    span of client contact it began in.
// An idle period keeps its idle end before the end of its day plus `grace`. One that runs past it
// is the night after the day's work (a sleep, a shut-down, the client stopped or left on) and ends
// at the earliest of `now`, the end of its day and its last sign of life, with no grace: nothing
// after the day's last event is taken for time away.
struct OpenEnds {
    Millis now = std::numeric_limits<Millis>::max();
    Millis grace = 30 * 60'000;
    std::vector<Interval> contacts; // when the client was heard from without a pause; sorted by start
};

// Reads `events` (sorted by time; the first may lie before `from` and tells what was in front when
// the range began; those after `to`, up to `to` + grace, only tell how a period open at `to` ends)
// into blocks and idle periods clipped to [from, to).
FocusTimeline focusTimeline(const std::vector<FocusEvent>& events, Millis from, Millis to,
                            const OpenEnds& ends);

// `spans` as sorted, disjoint intervals (empty ones left out).
std::vector<Interval> disjoint(std::vector<Interval> spans);
// How much of [start, end) `spans` (sorted, disjoint) cover.
Millis coveredWithin(Millis start, Millis end, const std::vector<Interval>& spans);

// The type of the mark a span of erased time puts at its start among the events: it ends the window
// in front and an idle period, and nothing is in front after it until the next focus event.
inline constexpr const char* kErasedMark = "erased";

// Puts the start marks of `erased` among `events` (sorted by time) and, once they are read, cuts
// the spans out of the blocks and idle periods: time whose events were deleted holds neither.
struct ErasedSpan {
    Millis start = 0;
    Millis end = 0;
    std::optional<FocusEvent> resume; // the window in front again at its end, which began before it
};
void markErased(std::vector<FocusEvent>& events, const std::vector<ErasedSpan>& erased);
void cutErased(FocusTimeline& timeline, const std::vector<ErasedSpan>& erased);

// The focus time of one window (application, document or address, title) within a day.
struct WindowTime {
    std::string application;
    std::string path;
    std::string title;
    Millis ms = 0;   // all focus time
    Millis free = 0; // the part no activity claims
};

// Sums the blocks per window; `claimed` (any order, may overlap) is time activities own.
std::vector<WindowTime> windowTimes(const std::vector<FocusBlock>& blocks, std::vector<Interval> claimed);

// One local calendar day: its key "YYYY-MM-DD" and its span [from, to) (23 or 25 hours on the days
// the clocks change).
struct DaySpan {
    std::string key;
    Millis from = 0;
    Millis to = 0;
};

// Days begin at this local hour (0 to 12; 0 unless set): with 4, a day runs from 4:00 to 4:00 the
// next morning, and a night's work until then counts on the day before. Every day boundary reads it.
void setDayStartHour(int hour);
int dayStartHour();

// The local day holding `ms`.
DaySpan dayOf(Millis ms);
// The local day named "YYYY-MM-DD"; nothing for a text that is no such date.
std::optional<DaySpan> dayNamed(const std::string& key);
// The days from the one named `first` to the one named `last`, both included.
std::vector<DaySpan> daysBetween(const DaySpan& first, const DaySpan& last);

// The host of an http(s) address, lower case and without "www."; empty for anything else.
std::string hostOf(const std::string& path);
// The path part of an http(s) address ("/a/b" of "https://h/a/b?q"); empty for anything else.
std::string urlPathOf(const std::string& path);

} // namespace dunmere
