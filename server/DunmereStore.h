#pragma once
// Dunmere's storage: one SQLite database in WAL mode plus the screenshots as JPEG files beside it.
// Every statement is prepared and bound; no text from a request ever becomes SQL. All members are
// safe to call from any thread (one connection behind one lock).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DunmereFocus.h"
#include "DunmereRuleSet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dunmere {

// A failure to open, migrate or use the database; what() is one line meant for a person.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Milliseconds since 1970-01-01T00:00:00Z (Millis comes from DunmereFocus.h).

struct EventRecord {
    std::string type;
    std::string sensor;
    std::string device;
    std::string user;
    std::string application;
    std::string timestampText; // as received
    Millis timestamp = 0;      // the instant used for ordering and the web app
    std::string path;          // document path or web address, from the payload
    std::string title;         // window title, from the payload
    std::string payloadJson;   // the decoded payload, screenshot pixels replaced by a file reference
    std::optional<std::string> screenshotJpeg;
    std::string dedupKey; // identifies a resent copy of the same event
};

struct StoredEvent {
    std::int64_t id = 0;
    bool duplicate = false; // the same event had been stored before; nothing new was written
};

struct Project {
    std::int64_t id = 0;
    std::string name;
    std::string color;
};

struct Activity {
    std::int64_t id = 0;
    std::int64_t projectId = 0;
    std::string projectName;
    std::string projectColor;
    std::string name;
    Millis start = 0;
    std::optional<Millis> end;
};

struct Observation {
    std::int64_t id = 0;
    Millis timestamp = 0;
    std::string text;
};

// A day's focus summed per window, kept as a daily aggregate once the day is over.
struct DaySummary {
    std::string day;
    Millis focus = 0;
    Millis idle = 0;
    std::int64_t switches = 0;                                // focus blocks that began within the day
    std::vector<std::pair<std::string, Millis>> applications; // focus time per application
    std::vector<std::pair<std::string, Millis>> sites;        // focus time per web site (host)
    std::vector<WindowTime> windows;                          // only when asked for
};

// What an away period was: time for a project, or a break when there is no project.
struct AwayAnswer {
    std::int64_t id = 0;
    Millis start = 0;
    Millis end = 0;
    std::optional<std::string> project;
};

// Time assigned to a project by hand, with a note; owns all of its span.
struct ManualEntry {
    std::int64_t id = 0;
    Millis start = 0;
    Millis end = 0;
    std::string project;
    std::string note;
};

struct BilledRange {
    std::int64_t id = 0;
    std::string firstDay;
    std::string lastDay;
    Millis billedAt = 0;
};

// A project's time on one day, as frozen when its range was billed.
struct BilledTotal {
    std::string day;
    std::string project;
    Millis ms = 0;
};

class DunmereStore {
public:
    static constexpr int kSchemaVersion = 5;
    // Contacts closer together than this make one span of contact.
    static constexpr Millis kContactPause = 60'000;

    // Who may open the database file while this store has it open.
    enum class Access {
        // This store alone: the file stays locked until close(). Each commit then takes no file
        // locks, which are the larger part of storing an event (six lock calls per commit).
        Exclusive,
        // Other programs too (sqlite3, scripts, a second reader), at the cost of those locks.
        Shared,
    };

    // When the write-ahead log is folded into the database, in pages of the log. Folding syncs both
    // files to the disk, which takes longer than storing many events; a commit that waits for it
    // holds up its answer, and a client sending its journal waits for that answer.
    struct LogLimits {
        // foldLogWhenLong() folds a log this long or longer (SQLite's usual point for folding).
        int quietFold = 1000;
        // A commit that makes the log this long folds it at once: a client sending for a long time
        // without a pause (a long journal) cannot grow it further (16,000 pages: 64 MB).
        int commitFold = 16000;
    };

    // Creates the folder (0700) when needed, opens or creates "dunmere.sqlite" and migrates it.
    // Throws StoreError for an unwritable folder, an unreadable file, a newer schema version, or
    // (with Access::Exclusive) a file another program has open.
    explicit DunmereStore(const std::string& folder, Access access = Access::Exclusive);
    DunmereStore(const std::string& folder, Access access, LogLimits limits);
    ~DunmereStore();
    DunmereStore(const DunmereStore&) = delete;
    DunmereStore& operator=(const DunmereStore&) = delete;

    // Checkpoints the write-ahead log into the database and closes it. Later calls throw StoreError.
    void close();
    // Folds the write-ahead log into the database and empties it when it reached
    // LogLimits::quietFold pages; for a moment when no client is waiting for an answer.
    void foldLogWhenLong();

    StoredEvent addEvent(const EventRecord& event);
    std::int64_t eventCount();
    // Focus and idle events in [from, to), plus the last one before `from` (what was in front when
    // the range began). Each row: [id, type, ms, application, path, title, hasScreenshot,
    // idleSinceSeconds or null].
    nlohmann::json eventRowsBetween(Millis from, Millis to);
    // The JPEG file of an event's screenshot, when it has one.
    std::optional<std::string> screenshotFile(std::int64_t eventId);

    std::vector<Project> projects();
    std::int64_t addProject(const std::string& name, const std::string& color);
    bool projectExists(std::int64_t id);

    // Starts (or records) an activity. An open activity ends any other activity still open, at the
    // new one's start, so that at most one is running.
    std::int64_t addActivity(std::int64_t projectId, const std::string& name, Millis start,
                             std::optional<Millis> end);
    // False when there is no activity with this id.
    bool endActivity(std::int64_t id, Millis end);
    std::optional<Activity> runningActivity();
    // Activities that overlap [from, to].
    std::vector<Activity> activitiesBetween(Millis from, Millis to);

    std::int64_t addObservation(Millis timestamp, const std::string& text);
    std::vector<Observation> observationsBetween(Millis from, Millis to);
    bool deleteObservation(std::int64_t id);

    // --- Project rules, in the order they apply.
    std::vector<Rule> rules();
    std::int64_t addRule(const Rule& rule);
    // False when there is no rule with this id.
    bool replaceRule(std::int64_t id, const Rule& rule);
    bool deleteRule(std::int64_t id);
    // Moves a rule to `position` (0 first; past the end means last).
    bool moveRule(std::int64_t id, std::int64_t position);

    // --- Daily aggregates. One summary per day, in the order given: read from the aggregate when
    // the day has one, else computed from its events; a day that is over is then kept. Events and
    // activities arriving later drop the aggregates of the days they change.
    std::vector<DaySummary> daySummaries(const std::vector<DaySpan>& days, Millis now, bool withWindows);
    // Calls `visit` for every kept window of the days from `first` to `last` (aggregates that
    // daySummaries built), in day order. Reads a day at a time and visits without holding the
    // store's lock, so a slow visitor (a rule's regular expression) does not hold up the events.
    void forEachWindow(const std::string& first, const std::string& last,
                       const std::function<void(const std::string& day, const WindowTime&)>& visit);
    // Per day, the focus time of windows whose title or address contains `lowered` (ASCII lower
    // case), as [day, name, ms] where name is the title, else the address.
    struct WindowMatch {
        std::string day;
        std::string name;
        Millis ms;
    };
    std::vector<WindowMatch> searchWindows(const std::string& first, const std::string& last,
                                           const std::string& lowered);
    // The project totals of days kept by keepDayProjects ("" is unassigned time). Every change of
    // the rules, and whatever drops a day's aggregate, drops them.
    std::map<std::string, std::map<std::string, Millis>> keptDayProjects(const std::string& first,
                                                                         const std::string& last);
    // Keeps them unless the rules changed since rulesVersion() gave `rulesVersion`.
    void keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>& days,
                         std::int64_t rulesVersion);
    // Counts the changes of the rules in this process.
    std::int64_t rulesVersion();
    // The focus blocks and idle periods of [from, to), with windows the client never ended bounded
    // as OpenEnds says.
    FocusTimeline timeline(Millis from, Millis to, Millis now);
    // The day view's reading of a day [from, to): the timeline of [from, until) exactly as timeline()
    // reads it, each block marked when the event that began it carries a screenshot, and the number of
    // events in [from, to). Reads each event row once, and the idle seconds only of idle events.
    struct DayTimeline {
        FocusTimeline timeline;
        std::int64_t eventCount = 0;
    };
    DayTimeline dayTimeline(Millis from, Millis to, Millis until, Millis now);
    // Remembers that the client was heard from at `at` (a reachability check or an event); spans of
    // contact bound the windows it never ended.
    void noteClientContact(Millis at);
    // How long a window no event ends may run past its last sign of life or its day (30 min unless set).
    void setOpenWindowGrace(Millis grace);
    // The local days holding the first and the last event, if any.
    std::optional<std::pair<Millis, Millis>> eventSpan();

    // --- Answers to away periods, kept apart from the events. A new answer replaces the parts of
    // earlier ones it overlaps; both drop the project totals of the days they touch.
    std::int64_t addAwayAnswer(Millis start, Millis end, const std::optional<std::string>& project);
    std::vector<AwayAnswer> awayAnswersBetween(Millis from, Millis to);
    std::optional<AwayAnswer> awayAnswer(std::int64_t id);
    // The answer removed, if there was one with this id.
    std::optional<AwayAnswer> deleteAwayAnswer(std::int64_t id);

    // --- Time assigned by hand, kept apart from the events. A new entry replaces the parts of
    // earlier ones it overlaps; both drop the aggregates of the days they touch.
    std::int64_t addManualEntry(const ManualEntry& entry);
    std::vector<ManualEntry> manualEntriesBetween(Millis from, Millis to);
    std::optional<ManualEntry> manualEntry(std::int64_t id);
    bool deleteManualEntry(std::int64_t id);

    // --- Billing: a billed range keeps the project totals it had when billed.
    std::vector<BilledRange> billedRanges();
    // Nothing (and nothing written) when the range overlaps one billed before.
    std::optional<std::int64_t> addBilledRange(const std::string& firstDay, const std::string& lastDay,
                                               const std::vector<BilledTotal>& totals);
    std::vector<BilledTotal> billedTotals(const std::string& firstDay, const std::string& lastDay);

    // Called (with the store's lock held: it must not call the store) whenever stored aggregates are
    // dropped, with the earliest instant changed, or nothing when the rules change (all days).
    void setChangeObserver(std::function<void(std::optional<Millis> from)> observer);

    std::string folder() const { return m_folder.string(); }

private:
    // Drops the aggregates of the days from the one holding `from` up to the one holding the first
    // event after `from` (or all later days when there is none): what a change at `from` reaches.
    void dropAggregatesFrom(Millis from);
    // False when no day from the one a change at `from` reaches on has aggregates (sets m_changedDay).
    bool aggregatesMayReach(Millis from);
    void changed(std::optional<Millis> from);
    // Drops every aggregate of the days [start, end) touches.
    void dropDays(Millis start, Millis end);
    std::vector<ManualEntry> readManualEntries(Millis from, Millis to);
    DaySummary computeDay(const DaySpan& day, Millis now);
    // The focus and idle events of [from, to), after the last one before `from`.
    std::vector<FocusEvent> readFocusEvents(Millis from, Millis to);
    FocusTimeline readTimeline(Millis from, Millis to, Millis now);
    OpenEnds readContacts(Millis from, Millis to, OpenEnds ends);
    class Statement;
    // Runs SQL text that may hold several statements, compiling it anew (schema steps, pragmas).
    void exec(const char* sql);
    // Runs one statement without parameters, compiled once (BEGIN IMMEDIATE, COMMIT).
    void run(const char* sql);
    void migrate();
    sqlite3_stmt* prepared(const char* sql);
    [[noreturn]] void fail(const std::string& what);
    void requireOpen();
    // SQLite's hook after each commit to the log, with the log's length in pages.
    static int logCommitted(void* store, sqlite3* db, const char* name, int pages);

    std::filesystem::path m_folder;
    std::filesystem::path m_screenshots;
    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_statements;
    std::int64_t m_rulesVersion = 0;
    Millis m_openGrace = OpenEnds{}.grace;
    std::optional<Interval> m_contact; // the span of contact going on
    Millis m_contactWritten = 0;       // how much of it is in the database
    DaySpan m_changedDay;              // the day dropAggregatesFrom found last
    // No day summary is kept for this day or a later one (nothing: not known). Only this store keeps
    // summaries, so it stays true until it keeps one.
    std::optional<std::string> m_summariesNoneFrom;
    std::function<void(std::optional<Millis>)> m_changeObserver;
    const LogLimits m_logLimits;
    int m_logPages = 0; // the log's length after the last commit (guarded by m_mutex, as every call)
};

} // namespace dunmere
