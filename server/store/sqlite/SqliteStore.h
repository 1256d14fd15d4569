#pragma once
// Dunmere's store on SQLite: one database in WAL mode plus the screenshots as JPEG files beside it.
// Every statement is prepared and bound; no text from a request ever becomes SQL. All members are
// safe to call from any thread (one connection behind one lock).
//
// The members are defined by family: SqliteStore.cpp (opening, closing, the log, what a change
// drops), SqliteEvents.cpp, SqliteScreenshots.cpp, SqliteProjects.cpp (projects and activities),
// SqliteDiary.cpp (observations), SqliteRules.cpp, SqliteTimeline.cpp (the timeline and client
// contact), SqliteAggregates.cpp (daily aggregates), SqliteErasing.cpp (events deleted or blanked),
// SqliteEdits.cpp (away answers and time assigned by hand), SqliteBilling.cpp and SqliteData.cpp
// (export, import and the web app's settings).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "store/ClientContact.h"
#include "store/Store.h"
#include "store/sqlite/Database.h"
#include "store/sqlite/Integrity.h"
#include "store/sqlite/Schema.h"

namespace dunmere {

class SqliteStore final : public Store {
public:
    static constexpr int kSchemaVersion = sqlite::kSchemaVersion;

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
        // Commits reach the disk when the log is synced: at most this long after the first commit
        // since the last sync, by a thread of the store's own. Zero: only syncLog() (and folding,
        // quiet moments, closing) syncs.
        std::chrono::milliseconds syncInterval{1000};
    };

    // Creates the folder (0700) when needed, opens or creates "dunmere.sqlite" and migrates it.
    // Throws StoreError for an unwritable folder, an unreadable file, a newer schema version, or
    // (with Access::Exclusive) a file another program has open.
    explicit SqliteStore(const std::string& folder, Access access = Access::Exclusive);
    // Over the SQLite VFS named `baseVfs` (the default one when empty) instead of the disk itself.
    SqliteStore(const std::string& folder, Access access, LogLimits limits, const std::string& baseVfs = {});
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Checkpoints the write-ahead log into the database and closes it. Later calls throw StoreError.
    void close() override;
    const char* engine() const override { return "sqlite"; }
    std::optional<std::string> unreachable() override;
    // Folds the write-ahead log into the database and empties it when it reached
    // LogLimits::quietFold pages.
    void foldLogWhenLong();
    // Folds a long log and records what the database holds (Integrity.h).
    void whenQuiet() override;
    // Syncs the write-ahead log to the disk when anything was committed since the last sync; the
    // highest event id that is on the disk now. A failed sync is logged (once until one succeeds)
    // and leaves the mark where it was.
    std::int64_t syncLog();
    std::optional<std::int64_t> durableEventsThrough() override { return m_durableThrough.load(); }

    StoredEvent addEvent(const EventRecord& event) override;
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
    std::int64_t projectsVersion() override { return m_projectsVersion.load(); }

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

    std::string folder() const { return m_folder.string(); }

private:
    // Sets the connection up (locking, the log, sync) and migrates it.
    void configure(Access access, const std::filesystem::path& file);
    // SQLite's hook after each commit to the log, with the log's length in pages.
    static int logCommitted(void* store, sqlite3* db, const char* name, int pages);

    // Writes an event's screenshot to its file; the name the event's row keeps, relative to the folder.
    std::string writeScreenshot(const EventRecord& event);
    // The id of the event stored with this key, if any.
    std::optional<std::int64_t> storedEventId(const std::string& dedupKey);
    // Inserts the event's row; false when a row with its key is there already.
    bool insertEvent(const EventRecord& event, const std::optional<std::string>& shotName);

    // Drops the aggregates of the days from the one holding `from` up to the one holding the first
    // event after `from` (or all later days when there is none): what a change at `from` reaches.
    void dropAggregatesFrom(Millis from);
    // False when no day from the one a change at `from` reaches on has aggregates (sets m_changedDay).
    bool aggregatesMayReach(Millis from);
    void changed(std::optional<Millis> from);
    // Writes the record of what the database holds when that grew; m_mutex held, called only when
    // what it holds is on the disk (after a sync of the log or a fold).
    void recordHeld();
    // syncLog() with m_mutex held.
    void syncLogLocked();
    // The thread that syncs the log at most every LogLimits::syncInterval while commits come.
    void runSyncer();
    void stopSyncer();
    // Deletes the aggregates of the days from `first` to `last`.
    void deleteAggregates(const std::string& first, const std::string& last);
    // Drops the aggregates of the days an activity of [start, end] (running on when `open`) claims.
    void dropActivitySpan(Millis start, Millis end, bool open);
    // Drops every aggregate of the days [start, end) touches.
    void dropDays(Millis start, Millis end);
    // Deletes the kept project totals of the days [start, end) touches.
    void dropDayProjects(Millis start, Millis end);
    // After a change of the rules: every day's project totals go.
    void rulesChanged();

    std::vector<ManualEntry> readManualEntries(Millis from, Millis to);
    // The erased spans overlapping [from, to), with the windows they resume.
    std::vector<ErasedSpan> readErased(Millis from, Millis to);
    std::optional<AwayAnswer> readAwayAnswer(std::int64_t id);
    DaySummary computeDay(const DaySpan& day, Millis now);
    // The kept summaries of the days from `first` to `last`, with their windows when asked for.
    std::map<std::string, DaySummary> readKeptDays(const std::string& first, const std::string& last,
                                                   bool withWindows);
    void keepDay(const DaySummary& summary);
    std::vector<WindowTime> readDayWindows(const std::string& day);
    // The focus and idle events of [from, to), after the last one before `from`.
    std::vector<FocusEvent> readFocusEvents(Millis from, Millis to);
    // Appends the first focus or idle event at or after `at` to `events`.
    void readEndAfter(Millis at, std::vector<FocusEvent>& events, bool screenshots);
    FocusTimeline readTimeline(Millis from, Millis to, Millis now);
    OpenEnds readContacts(Millis from, Millis to, OpenEnds ends);
    OpenEnds openEnds(Millis now) const;

    std::filesystem::path m_folder;
    std::filesystem::path m_screenshots;
    std::mutex m_mutex;
    sqlite::Database m_db;
    std::int64_t m_rulesVersion = 0;
    std::atomic<std::int64_t> m_projectsVersion;
    sqlite::HeldRecord m_recorded; // what the record beside the database says
    std::set<std::int64_t> m_reportedUnusableRules; // logged once each
    Millis m_openGrace = OpenEnds{}.grace;
    ClientContact m_contact;
    DaySpan m_changedDay;              // the day dropAggregatesFrom found last
    // No day summary is kept for this day or a later one (nothing: not known). Only this store keeps
    // summaries, so it stays true until it keeps one.
    std::optional<std::string> m_summariesNoneFrom;
    std::function<void(std::optional<Millis>)> m_changeObserver;
    const LogLimits m_logLimits;
    int m_logPages = 0; // the log's length after the last commit (guarded by m_mutex, as every call)
    std::int64_t m_lastEventId = 0;            // the highest event id committed (m_mutex)
    std::atomic<std::int64_t> m_durableThrough{0}; // the highest event id synced to the disk
    bool m_committedSinceSync = false;         // m_mutex
    // Screenshot files of events stored since the last sync, relative to the folder (m_mutex): they
    // reach the disk before the rows that name them.
    std::vector<std::string> m_unsyncedShots;
    bool m_syncFailing = false;                // m_mutex; logged when it began
    // The syncer: woken by the first commit after a sync, stopped by close().
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncWanted = false; // m_syncMutex
    bool m_syncStopping = false; // m_syncMutex
    std::thread m_syncer;
};

} // namespace dunmere
