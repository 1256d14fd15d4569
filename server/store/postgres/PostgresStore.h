#pragma once
// Dunmere's store on PostgreSQL: the records in one database that several Dunmere processes may
// share, the screenshots as JPEG files in the data folder. Every statement is prepared and bound;
// no text from a request ever becomes SQL. All members are safe to call from any thread (one
// connection behind one lock).
//
// Several processes write at once, so nothing that depends on the rows is kept in this process:
// the daily figures are computed from the rows when asked for, an event's key is unique in the
// table, and the projects' version is a sequence in the database.
//
// The members are defined by family: PostgresStore.cpp (connecting, closing, what a change tells),
// PostgresEvents.cpp (events and screenshots), PostgresProjects.cpp (projects and activities),
// PostgresDiary.cpp, PostgresRules.cpp, PostgresTimeline.cpp (the timeline and client contact),
// PostgresAggregates.cpp (daily figures), PostgresErasing.cpp (events deleted or blanked),
// PostgresEdits.cpp (away answers, time assigned by hand), PostgresBilling.cpp and PostgresData.cpp
// (export, import and the web app's settings).
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "store/ClientContact.h"
#include "store/Store.h"
#include "store/postgres/Connection.h"

namespace dunmere {

class PostgresStore final : public Store {
public:
    // Whether `database` names a PostgreSQL database (postgresql://… or postgres://…).
    static bool isUrl(const std::string& database);

    // Connects to `url`, migrates its schema and keeps screenshots in `folder` (made 0700 when
    // needed). Throws StoreError in one line when the server cannot be reached or refuses.
    PostgresStore(const std::string& url, const std::string& folder);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void close() override;
    const char* engine() const override { return "postgresql"; }
    std::optional<std::string> unreachable() override;
    // "PostgreSQL database NAME on HOST:PORT".
    std::string describe();

    StoredEvent addEvent(const EventRecord& event) override;
    // A commit is on the disk when it returns (synchronous_commit): the mark is the highest event
    // id this process has stored or found stored.
    std::optional<std::int64_t> durableEventsThrough() override;
    std::int64_t eventCount() override;
    std::vector<EventRow> eventRowsBetween(Millis from, Millis to) override;
    std::optional<std::string> screenshotFile(std::int64_t eventId) override;
    std::optional<std::pair<Millis, Millis>> eventSpan() override;

    std::vector<Project> projects() override;
    std::int64_t addProject(const std::string& name, const std::string& color) override;
    bool projectExists(std::int64_t id) override;
    std::optional<std::int64_t> renameProject(std::int64_t id, const std::string& name) override;
    std::int64_t addActivity(std::int64_t projectId, const std::string& name, Millis start,
                             std::optional<Millis> end) override;
    bool endActivity(std::int64_t id, Millis end) override;
    std::optional<Activity> runningActivity() override;
    std::vector<Activity> activitiesBetween(Millis from, Millis to) override;
    std::optional<Activity> activity(std::int64_t id) override;
    bool updateActivity(const Activity& changed) override;
    bool deleteActivity(std::int64_t id) override;
    std::optional<Millis> latestActivityStart() override;
    std::int64_t projectsVersion() override;

    std::int64_t addObservation(Millis timestamp, const std::string& text) override;
    std::vector<Observation> observationsBetween(Millis from, Millis to) override;
    bool deleteObservation(std::int64_t id) override;

    std::vector<Rule> rules() override;
    std::vector<UnusableRule> unusableRules() override;
    std::int64_t addRule(const Rule& rule) override;
    bool replaceRule(std::int64_t id, const Rule& rule) override;
    bool deleteRule(std::int64_t id) override;
    bool moveRule(std::int64_t id, std::int64_t position) override;
    std::int64_t rulesVersion() override;

    std::vector<DaySummary> daySummaries(const std::vector<DaySpan>& days, Millis now,
                                         bool withWindows) override;
    void forEachWindow(const std::string& first, const std::string& last,
                       const std::function<void(const std::string& day, const WindowTime&)>& visit) override;
    std::vector<WindowMatch> searchWindows(const std::string& first, const std::string& last,
                                           const std::string& folded) override;
    std::map<std::string, std::map<std::string, Millis>> keptDayProjects(const std::string& first,
                                                                         const std::string& last) override;
    void keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>& days,
                         std::int64_t rulesVersion) override;
    void setChangeObserver(std::function<void(std::optional<Millis> from)> observer) override;

    FocusTimeline timeline(Millis from, Millis to, Millis now) override;
    DayTimeline dayTimeline(Millis from, Millis to, Millis until, Millis now) override;
    void noteClientContact(Millis at) override;
    void setOpenWindowGrace(Millis grace) override;

    std::vector<PickedEvent> pickEvents(const EventPick& pick) override;
    std::int64_t deleteEvents(const std::vector<std::int64_t>& ids, const std::vector<ErasedTime>& erased) override;
    void blankEvents(const std::vector<std::int64_t>& ids) override;

    std::int64_t addAwayAnswer(Millis start, Millis end, const std::optional<std::string>& project) override;
    std::vector<AwayAnswer> awayAnswersBetween(Millis from, Millis to) override;
    std::optional<AwayAnswer> awayAnswer(std::int64_t id) override;
    std::optional<AwayAnswer> deleteAwayAnswer(std::int64_t id) override;

    std::int64_t addManualEntry(const ManualEntry& entry) override;
    std::vector<ManualEntry> manualEntriesBetween(Millis from, Millis to) override;
    std::optional<ManualEntry> manualEntry(std::int64_t id) override;
    bool deleteManualEntry(std::int64_t id) override;

    std::vector<BilledRange> billedRanges() override;
    std::optional<std::int64_t> addBilledRange(const std::string& firstDay, const std::string& lastDay,
                                               const std::vector<BilledTotal>& totals) override;
    std::vector<BilledTotal> billedTotals(const std::string& firstDay, const std::string& lastDay) override;

    DataSet exportData() override;
    ImportCounts importData(const DataSet& data) override;
    std::string settingsJson() override;
    void setSettingsJson(const std::string& json) override;
    void dropAllAggregates() override;

private:
    // Tells the change observer that what was stored from `from` on changed (nothing: everything).
    void changed(std::optional<Millis> from);
    // Bumps the projects' version, inside the change's transaction.
    void bumpProjectsVersion();
    std::optional<std::int64_t> storedEventId(const std::string& dedupKey);
    StoredEvent addEventCommitted(const EventRecord& event);

    // The focus and idle events of [from, to), after the last one before `from`, and the first
    // focus or idle event from `to` on.
    std::vector<FocusEvent> readFocusEvents(Millis from, Millis to, bool screenshots);
    // Renames the project `oldName` (in any case) to `newName` where edits, billed totals and rules
    // name it.
    void renameProjectIn(const std::string& oldName, const std::string& newName);
    FocusTimeline readTimeline(Millis from, Millis to, Millis now);
    OpenEnds readContacts(Millis from, Millis to, OpenEnds ends);
    OpenEnds openEnds(Millis now) const;
    DaySummary computeDay(const DaySpan& day, Millis now);
    // The summaries of the days from `first` to `last` that are over at `now`, computed from the rows.
    std::vector<DaySummary> daysOver(const std::string& first, const std::string& last, Millis now);
    std::vector<ManualEntry> readManualEntries(Millis from, Millis to);
    // The erased spans overlapping [from, to), with the windows they resume.
    std::vector<ErasedSpan> readErased(Millis from, Millis to);

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    postgres::Connection m_db;
    std::int64_t m_rulesVersion = 0;
    std::set<std::int64_t> m_reportedUnusableRules; // logged once each
    Millis m_openGrace = OpenEnds{}.grace;
    ClientContact m_contact;
    std::function<void(std::optional<Millis>)> m_changeObserver;
    std::atomic<std::int64_t> m_committedThrough{0}; // the mark answers tell; see durableEventsThrough
};

} // namespace dunmere
