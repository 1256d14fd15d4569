#pragma once
// What Dunmere keeps, in the store's own terms: the records the routes and the reports read and
// write, and the interface an engine implements to keep them (SqliteStore, the default, and
// PostgresStore).
// Every member is safe to call from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DunmereFocus.h"
#include "DunmereRuleSet.h"

namespace dunmere {

// A failure to open, migrate or use the store; what() is one line meant for a person.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Storage trouble because the disk holding the data has no room left.
class StoreFullError : public StoreError {
public:
    using StoreError::StoreError;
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

// A stored focus or idle event as the day view lists it.
struct EventRow {
    std::int64_t id = 0;
    std::string type;
    Millis timestamp = 0;
    std::string application;
    std::string path;
    std::string title;
    bool hasScreenshot = false;
    std::optional<double> idleSinceSeconds; // the payload's "idlesinceseconds", when it has one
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

// Per day, the focus time of the windows a search found: name is the title, else the address.
struct WindowMatch {
    std::string day;
    std::string name;
    Millis ms;
};

// A recorded event picked for deletion or blanking.
struct PickedEvent {
    std::int64_t id = 0;
    Millis timestamp = 0;
    bool hasScreenshot = false;
};

// The events of [from, to) of one application (when `application` is not empty) and of one web
// site (when `site`, a host as hostOf gives it, is not empty).
struct EventPick {
    Millis from = 0;
    Millis to = 0;
    std::string application;
    std::string site;
};

// A span of time whose events were deleted: nothing is known of it. `resumeEvent` is the event
// (0: none) whose window was in front at its end and began before it, which is in front again there.
struct ErasedTime {
    Millis start = 0;
    Millis end = 0;
    std::int64_t resumeEvent = 0;
};

// The day view's reading of a day: its timeline and the number of events within it.
struct DayTimeline {
    FocusTimeline timeline;
    std::int64_t eventCount = 0;
};

// Everything a user's history holds, as an export carries it and an import restores it. Events
// carry their dedup key and no screenshot; activities name their project; rules are their stored
// JSON texts. Ids are the exporting store's and are not kept by an import.
struct DataSet {
    std::vector<EventRecord> events;
    std::vector<Project> projects;
    std::vector<Activity> activities;
    std::vector<std::string> rules;
    std::vector<AwayAnswer> awayAnswers;
    std::vector<ManualEntry> manualEntries;
    std::vector<Observation> observations;
};

// How many records of each kind an import added (the rest were there already).
struct ImportCounts {
    std::int64_t events = 0;
    std::int64_t projects = 0;
    std::int64_t activities = 0;
    std::int64_t rules = 0;
    std::int64_t awayAnswers = 0;
    std::int64_t manualEntries = 0;
    std::int64_t observations = 0;
};

class Store {
public:
    // Contacts closer together than this make one span of contact.
    static constexpr Millis kContactPause = 60'000;

    virtual ~Store() = default;

    // Writes what is still in memory and closes the store. Later calls throw StoreError.
    virtual void close() = 0;
    // Called at a moment when no client is waiting for an answer, for work that would hold one up
    // (SqliteStore folds a long write-ahead log). Nothing by default.
    virtual void whenQuiet() {}
    // Every event stored with an id up to this one is on the disk and survives a power cut; the
    // later ones are committed but may not be yet. Nothing when every stored event is on the disk
    // by the time addEvent() returns.
    virtual std::optional<std::int64_t> durableEventsThrough() { return std::nullopt; }
    // Which engine keeps the records ("sqlite", "postgresql"), and whether they can be read now:
    // nothing when they can, else why not in one line (a closed store, a database server that does
    // not answer).
    virtual const char* engine() const = 0;
    virtual std::optional<std::string> unreachable() = 0;

    // --- Events and their screenshots.
    virtual StoredEvent addEvent(const EventRecord& event) = 0;
    virtual std::int64_t eventCount() = 0;
    // The events in [from, to), after the last one before `from` (what was in front when the range
    // began), in order.
    virtual std::vector<EventRow> eventRowsBetween(Millis from, Millis to) = 0;
    // The JPEG file of an event's screenshot, when it has one.
    virtual std::optional<std::string> screenshotFile(std::int64_t eventId) = 0;
    // The local days holding the first and the last event, if any.
    virtual std::optional<std::pair<Millis, Millis>> eventSpan() = 0;

    // --- Projects and activities.
    virtual std::vector<Project> projects() = 0;
    virtual std::int64_t addProject(const std::string& name, const std::string& color) = 0;
    virtual bool projectExists(std::int64_t id) = 0;
    // Renames a project, and with it the time assigned to it by hand, its away answers, the rules
    // naming it and its billed totals; its activities stay its own. A name that folds to another
    // project's name merges the two into that other project, whose name stays. The id of the
    // project that remains; nothing when there is no project `id`.
    virtual std::optional<std::int64_t> renameProject(std::int64_t id, const std::string& name) = 0;
    // Starts (or records) an activity. An open activity ends any other activity still open, at the
    // new one's start, so that at most one is running.
    virtual std::int64_t addActivity(std::int64_t projectId, const std::string& name, Millis start,
                                     std::optional<Millis> end) = 0;
    // False when there is no activity with this id.
    virtual bool endActivity(std::int64_t id, Millis end) = 0;
    virtual std::optional<Activity> runningActivity() = 0;
    // Activities that overlap [from, to].
    virtual std::vector<Activity> activitiesBetween(Millis from, Millis to) = 0;
    virtual std::optional<Activity> activity(std::int64_t id) = 0;
    // Sets the project, name, start and end (nothing: running) of the activity `changed.id`. False
    // when there is none.
    virtual bool updateActivity(const Activity& changed) = 0;
    virtual bool deleteActivity(std::int64_t id) = 0;
    // The latest start of any activity, if there is one.
    virtual std::optional<Millis> latestActivityStart() = 0;
    // A number that every change of the projects or activities makes larger, also from one run to
    // the next (it starts from the clock); answers that depend only on them are tagged with it.
    virtual std::int64_t projectsVersion() = 0;

    // --- The diary: observations written in the web app.
    virtual std::int64_t addObservation(Millis timestamp, const std::string& text) = 0;
    virtual std::vector<Observation> observationsBetween(Millis from, Millis to) = 0;
    virtual bool deleteObservation(std::int64_t id) = 0;

    // --- Project rules, in the order they apply: only those that can run.
    virtual std::vector<Rule> rules() = 0;
    // Stored rules that cannot run (a pattern this server no longer compiles): the stored text and
    // why. They are kept as they are, reported, and claim no time.
    struct UnusableRule {
        std::int64_t id = 0;
        std::string body;
        std::string problem;
    };
    virtual std::vector<UnusableRule> unusableRules() = 0;
    virtual std::int64_t addRule(const Rule& rule) = 0;
    // False when there is no rule with this id.
    virtual bool replaceRule(std::int64_t id, const Rule& rule) = 0;
    virtual bool deleteRule(std::int64_t id) = 0;
    // Moves a rule to `position` (0 first; past the end means last).
    virtual bool moveRule(std::int64_t id, std::int64_t position) = 0;
    // Counts the changes of the rules in this process.
    virtual std::int64_t rulesVersion() = 0;

    // --- Daily aggregates. One summary per day, in the order given: read from the aggregate when
    // the day has one, else computed from its events; a day that is over is then kept. Events and
    // activities arriving later drop the aggregates of the days they change.
    virtual std::vector<DaySummary> daySummaries(const std::vector<DaySpan>& days, Millis now,
                                                 bool withWindows) = 0;
    // Calls `visit` for every kept window of the days from `first` to `last` (aggregates that
    // daySummaries built), in day order. Reads a day at a time and visits without holding the
    // store's lock, so a slow visitor (a rule's regular expression) does not hold up the events.
    virtual void forEachWindow(const std::string& first, const std::string& last,
                               const std::function<void(const std::string& day, const WindowTime&)>& visit) = 0;
    // Per day, the focus time of windows whose title or address contains `folded` (a text
    // foldCase gave), compared with their case folded the same way.
    virtual std::vector<WindowMatch> searchWindows(const std::string& first, const std::string& last,
                                                   const std::string& folded) = 0;
    // The project totals of days kept by keepDayProjects ("" is unassigned time). Every change of
    // the rules, and whatever drops a day's aggregate, drops them.
    virtual std::map<std::string, std::map<std::string, Millis>> keptDayProjects(const std::string& first,
                                                                                 const std::string& last) = 0;
    // Keeps them unless the rules changed since rulesVersion() gave `rulesVersion`.
    virtual void keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>& days,
                                 std::int64_t rulesVersion) = 0;
    // Called (with the store's lock held: it must not call the store) whenever stored aggregates are
    // dropped, with the earliest instant changed, or nothing when the rules change (all days).
    virtual void setChangeObserver(std::function<void(std::optional<Millis> from)> observer) = 0;

    // --- The timeline read from the events.
    // The focus blocks and idle periods of [from, to), with windows the client never ended bounded
    // as OpenEnds says.
    virtual FocusTimeline timeline(Millis from, Millis to, Millis now) = 0;
    // The day view's reading of a day [from, to): the timeline of [from, until) exactly as timeline()
    // reads it, each block marked when the event that began it carries a screenshot, and the number
    // of events in [from, to).
    virtual DayTimeline dayTimeline(Millis from, Millis to, Millis until, Millis now) = 0;
    // Remembers that the client was heard from at `at` (a reachability check or an event); spans of
    // contact bound the windows it never ended.
    virtual void noteClientContact(Millis at) = 0;
    // How long a window no event ends may run past its last sign of life or its day (30 min unless set).
    virtual void setOpenWindowGrace(Millis grace) = 0;

    // --- Recorded events deleted or blanked for good, at the user's word.
    // The events `pick` names, in order.
    virtual std::vector<PickedEvent> pickEvents(const EventPick& pick) = 0;
    // Deletes the events `ids` with their screenshot files, and keeps `erased` as time nothing is
    // known of: the timeline has neither focus nor idle there, so the time of a deleted window does
    // not become the window's before it. The number of screenshot files removed.
    virtual std::int64_t deleteEvents(const std::vector<std::int64_t>& ids, const std::vector<ErasedTime>& erased) = 0;
    // Blanks the titles and addresses (documents, web pages) of the events `ids`; their screenshots stay.
    virtual void blankEvents(const std::vector<std::int64_t>& ids) = 0;

    // --- Answers to away periods, kept apart from the events. A new answer replaces the parts of
    // earlier ones it overlaps; both drop the project totals of the days they touch.
    virtual std::int64_t addAwayAnswer(Millis start, Millis end, const std::optional<std::string>& project) = 0;
    virtual std::vector<AwayAnswer> awayAnswersBetween(Millis from, Millis to) = 0;
    virtual std::optional<AwayAnswer> awayAnswer(std::int64_t id) = 0;
    // The answer removed, if there was one with this id.
    virtual std::optional<AwayAnswer> deleteAwayAnswer(std::int64_t id) = 0;

    // --- Time assigned by hand, kept apart from the events. A new entry replaces the parts of
    // earlier ones it overlaps; both drop the aggregates of the days they touch.
    virtual std::int64_t addManualEntry(const ManualEntry& entry) = 0;
    virtual std::vector<ManualEntry> manualEntriesBetween(Millis from, Millis to) = 0;
    virtual std::optional<ManualEntry> manualEntry(std::int64_t id) = 0;
    virtual bool deleteManualEntry(std::int64_t id) = 0;

    // --- Billing: a billed range keeps the project totals it had when billed.
    virtual std::vector<BilledRange> billedRanges() = 0;
    // Nothing (and nothing written) when the range overlaps one billed before.
    virtual std::optional<std::int64_t> addBilledRange(const std::string& firstDay, const std::string& lastDay,
                                                       const std::vector<BilledTotal>& totals) = 0;
    virtual std::vector<BilledTotal> billedTotals(const std::string& firstDay, const std::string& lastDay) = 0;

    // --- The whole history at once, for moving it to another machine.
    virtual DataSet exportData() = 0;
    // Adds what the set holds and the store does not: events by their dedup key, projects by their
    // folded name, the rest by their whole content. One transaction: a failure adds nothing.
    // Every aggregate is dropped afterwards.
    virtual ImportCounts importData(const DataSet& data) = 0;

    // --- The web app's settings, a JSON object kept as one text ("{}" when never saved).
    virtual std::string settingsJson() = 0;
    virtual void setSettingsJson(const std::string& json) = 0;
    // Drops every kept aggregate (after a change of where days begin).
    virtual void dropAllAggregates() = 0;
};

} // namespace dunmere
