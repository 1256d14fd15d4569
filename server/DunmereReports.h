#pragma once
// Reports over days: where the time went per project, application and site, timesheets, rule
// previews and billing. Time goes to a project, in this order: time assigned by hand owns its span;
// an activity recorded from the client's tray owns the rest of its span; an away period the user
// answered with a project goes to that project where neither claims it; focus time outside all of
// these goes to the first project rule that matches its window; the rest is unassigned. Rules apply
// whenever a report is computed, so a changed rule recolours past days, except days of a billed
// range, which keep the totals they had when billed. Nothing here writes a recorded event.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/Store.h"

namespace dunmere {

struct DayReport {
    std::string day;
    Millis focus = 0;
    Millis idle = 0;
    std::int64_t switches = 0;
    bool billed = false;
    std::map<std::string, Millis> projects; // project name → time
    Millis unassigned = 0;
};

struct RangeReport {
    std::vector<DayReport> days;
    std::vector<std::pair<std::string, Millis>> projects; // largest first
    std::vector<std::pair<std::string, Millis>> applications;
    std::vector<std::pair<std::string, Millis>> sites;
    Millis focus = 0;
    Millis idle = 0;
    Millis unassigned = 0;
};

struct RulePreview {
    Millis ms = 0;         // focus time outside activities that the rule matches
    Millis unassigned = 0; // the part of it no rule claims today
    std::int64_t days = 0; // days with any matched time
    std::vector<std::pair<std::string, Millis>> examples; // the largest matched windows
};

struct TimesheetOptions {
    int stepMinutes = 0;                 // round each day's time per project to this step; 0: exact
    std::map<std::string, double> rates; // hourly rate per project
    bool details = false;                // list the windows (titles and addresses) behind the time
};

// Time no activity and no rule claims, grouped the ways a new rule could catch it.
struct Unassigned {
    Millis ms = 0;
    std::vector<std::pair<std::string, Millis>> applications;
    std::vector<std::pair<std::string, Millis>> sites;
    std::vector<std::pair<std::string, Millis>> documents;
    std::vector<std::pair<std::string, Millis>> words; // frequent words of window titles
};

// Days whose windows or diary notes contain a text.
struct SearchDay {
    std::string day;
    Millis ms = 0;                                       // focus time in matching windows
    std::vector<std::pair<std::string, Millis>> windows; // the largest matches (title, else address)
    std::vector<Observation> notes;
};

// Per project, how focused the time was: blocks are runs of time of one project (or unassigned)
// without another project or a break between.
struct FocusStats {
    struct PerProject {
        std::string project; // empty: unassigned
        Millis total = 0;
        Millis longest = 0;
        Millis inLongBlocks = 0; // time in blocks of 25 minutes or more
    };
    std::vector<PerProject> projects; // most time first
    std::int64_t switches = 0;        // focus changes
    Millis focus = 0;
    Millis inLongBlocks = 0;
};

// Why an answer to an away period was refused: an HTTP status and a sentence.
struct Refusal {
    int status = 400;
    std::string message;
};

// A CSV field as the exports write them: quoted, and a leading =, +, - or @ kept from being read as
// a formula by spreadsheets.
std::string csvText(const std::string& text);

// The project whose name folds to the same text as `name` ("acme website" is "Acme Website").
std::optional<Project> projectByName(Store& store, const std::string& name);

class DunmereReports {
public:
    // Away periods shorter than this are not asked about.
    static constexpr Millis kMinAway = 5 * 60'000;

    explicit DunmereReports(Store& store) : m_store(store) {}

    // The name of the project `name` means: the name of the project projectByName finds, else
    // `name` itself.
    std::string projectNamed(const std::string& name);
    RangeReport report(const DaySpan& first, const DaySpan& last, Millis now);
    // One day's time per project (unassigned time left out) as report() counts it, from the day's
    // focus blocks up to now, which the caller has read already.
    std::map<std::string, Millis> dayProjectTime(const DaySpan& day, const FocusTimeline& timeline, Millis now);
    // The largest groups (up to `limit` each) of unassigned time in the range.
    Unassigned unassigned(const DaySpan& first, const DaySpan& last, Millis now, std::size_t limit);
    // Case-insensitive search of titles, addresses, document paths and diary notes.
    std::vector<SearchDay> search(const std::string& text, const DaySpan& first, const DaySpan& last,
                                  Millis now);
    // Read from the events themselves, so meant for a week or a month rather than a year.
    FocusStats focusStats(const DaySpan& first, const DaySpan& last, Millis now);
    RulePreview preview(const Rule& rule, Millis now);
    nlohmann::json timesheet(const DaySpan& first, const DaySpan& last, Millis now,
                             const TimesheetOptions& options);
    // The timesheet's entries, in order: {"day", "start", "end", "ms", "project", "source" ("activity",
    // "rule", "away" or "hand"), "activity" (its name), "note"}, each a stretch of one project's time
    // from one source. Read from the events, so meant for a week or a month.
    nlohmann::json timesheetEntries(const DaySpan& first, const DaySpan& last, Millis now);
    // CSV text of a timesheet as timesheet() gives it.
    static std::string timesheetCsv(const nlohmann::json& sheet);
    // Records what [start, end) of an away period was: time for `project`, or a break. The range
    // must lie within one away period of at least kMinAway of one day, on a day not billed.
    std::variant<std::int64_t, Refusal> answerAway(Millis start, Millis end,
                                                   const std::optional<std::string>& project, Millis now);
    // Nothing when done.
    std::optional<Refusal> removeAwayAnswer(std::int64_t id);
    // Assigns [start, end) to a project by hand (a range of the timeline, part of a block, or a block
    // added afterwards, with a note): up to now, at most 24 hours, not on billed days.
    std::variant<std::int64_t, Refusal> assignTime(const ManualEntry& entry, Millis now);
    // Nothing when done.
    std::optional<Refusal> removeAssignedTime(std::int64_t id);
    // Freezes the project totals of the range; nothing when it overlaps a range billed before.
    std::optional<std::int64_t> markBilled(const DaySpan& first, const DaySpan& last, Millis now);

private:
    Store& m_store;
};

} // namespace dunmere
