// Opening and closing the database, folding its log, and what a change drops of the aggregates.
#include "store/sqlite/SqliteStore.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include "Clock.h"
#include "DunmereText.h"
#include "ServerLog.h"
#include "store/ScreenshotFiles.h"
#include "store/sqlite/GatheringVfs.h"
#include "store/sqlite/Integrity.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

namespace fs = std::filesystem;
using sqlite::Statement;

SqliteStore::SqliteStore(const std::string& folder, Access access) : SqliteStore(folder, access, LogLimits{}) {}

SqliteStore::SqliteStore(const std::string& folder, Access access, LogLimits limits, const std::string& baseVfs)
    : m_folder(folder), m_screenshots(m_folder / "screenshots"), m_projectsVersion(nowMillis()),
      m_logLimits(limits) {
    prepareDataFolder(m_folder);
    const fs::path file = m_folder / "dunmere.sqlite";
    const char* vfs = sqlite::gatheringVfs(baseVfs.empty() ? nullptr : baseVfs.c_str());
    if (!vfs) {
        throw StoreError("there is no SQLite VFS named " + baseVfs);
    }
    m_db.open(file.string(), vfs);
    try {
        configure(access, file);
    } catch (...) {
        m_db.close();
        throw;
    }
    if (m_logLimits.syncInterval > std::chrono::milliseconds::zero()) {
        m_syncer = std::thread([this] { runSyncer(); });
    }
}

namespace {

// casefold(text): the text with its case folded as search and rules fold it.
void casefoldFunction(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const std::string folded =
        foldCase(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

} // namespace

void SqliteStore::configure(Access access, const fs::path& file) {
    sqlite3_busy_timeout(m_db.handle(), 2000);
    sqlite3_create_function_v2(m_db.handle(), "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               casefoldFunction, nullptr, nullptr, nullptr);
    if (access == Access::Exclusive) {
        // Set before the log is opened, so that its index lives in this process's memory instead
        // of a shared file: the database file is locked once, here, and no commit takes a lock.
        // A program that has the file open makes this wait (the busy time-out), then fail.
        m_db.exec("PRAGMA locking_mode=EXCLUSIVE");
    }
    const StoreError inUse("the database " + file.string() +
                           " is in use by another program; Dunmere keeps it to itself while it runs "
                           "(DUNMERE_SHARE_DATABASE=1 lets others open it)");
    // Nothing is written (not even the log mode into an empty file's header) before the file has
    // been found intact and holding what the data folder held.
    if (!sqlite::requireIntact(m_db, file)) {
        throw inUse;
    }
    sqlite::requireHeld(sqlite::readHeldRecord(file), sqlite::heldBy(m_db), file);
    try {
        m_db.exec("PRAGMA journal_mode=WAL");
    } catch (const StoreError&) {
        if (sqlite3_errcode(m_db.handle()) != SQLITE_BUSY) {
            throw;
        }
        throw inUse;
    }
    // WAL with NORMAL sync: a committed event survives a crash of this process at once, and a
    // crash of the whole machine once the log is synced (syncLog(), at most a second later); the
    // database stays consistent either way. Syncing at every commit would cost several times the
    // commit itself.
    m_db.exec("PRAGMA synchronous=NORMAL");
    m_db.exec("PRAGMA foreign_keys=ON");
    // Instead of SQLite's folding at 1000 pages within the commit that reaches them: folding
    // waits for a quiet moment (foldLogWhenLong), and only a much longer log is folded at once.
    sqlite3_wal_hook(m_db.handle(), &SqliteStore::logCommitted, this);
    sqlite::migrate(m_db);
    // What an earlier process committed may still be in the log only in the system's cache.
    m_lastEventId = sqlite::heldBy(m_db).lastEvent;
    m_committedSinceSync = true;
    syncLogLocked();
}

std::int64_t SqliteStore::syncLog() {
    std::lock_guard lock(m_mutex);
    syncLogLocked();
    return m_durableThrough.load();
}

namespace {

// Flushes a file or folder to the disk; true also when it is gone (a screenshot removed since).
bool syncToDisk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

void SqliteStore::syncLogLocked() {
    if (!m_db.isOpen()) {
        return;
    }
    if (m_committedSinceSync) {
        // Screenshots first, with their folder's entries: a row on the disk finds its file there.
        bool shotsSynced = true;
        for (const std::string& name : m_unsyncedShots) {
            shotsSynced = syncToDisk(m_folder / name) && shotsSynced;
        }
        if (!m_unsyncedShots.empty()) {
            shotsSynced = syncToDisk(m_screenshots) && shotsSynced;
        }
        // The log file as SQLite holds it (through this store's VFS); not open: nothing to sync.
        sqlite3_file* log = nullptr;
        int rc = shotsSynced ? sqlite3_file_control(m_db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log)
                             : SQLITE_IOERR_FSYNC;
        if (rc == SQLITE_OK && log && log->pMethods) {
            rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
        }
        if (rc != SQLITE_OK) {
            if (!m_syncFailing) {
                m_syncFailing = true;
                logLine("could not sync the write-ahead log of %s to the disk (%s); events stored since "
                        "are not yet safe from a power cut",
                        (m_folder / "dunmere.sqlite").c_str(), sqlite3_errstr(rc));
            }
            return;
        }
        if (m_syncFailing) {
            m_syncFailing = false;
            logLine("the write-ahead log of %s is synced to the disk again", (m_folder / "dunmere.sqlite").c_str());
        }
        m_committedSinceSync = false;
        m_unsyncedShots.clear();
        m_durableThrough = m_lastEventId;
    }
    // Only what is on the disk goes into the record: after a power cut the database holds at least
    // that much.
    recordHeld();
}

void SqliteStore::runSyncer() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_syncMutex);
    Clock::time_point lastSync = Clock::now() - m_logLimits.syncInterval;
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncWanted || m_syncStopping; });
        // A commit soon after the last sync waits for the rest of the interval, so that a stream of
        // commits costs one sync per interval.
        m_syncWake.wait_until(lock, lastSync + m_logLimits.syncInterval, [this] { return m_syncStopping; });
        if (m_syncStopping) {
            return;
        }
        m_syncWanted = false;
        lock.unlock();
        {
            std::lock_guard store(m_mutex);
            syncLogLocked();
        }
        lastSync = Clock::now();
        lock.lock();
    }
}

void SqliteStore::stopSyncer() {
    {
        std::lock_guard lock(m_syncMutex);
        m_syncStopping = true;
    }
    m_syncWake.notify_all();
    if (m_syncer.joinable()) {
        m_syncer.join();
    }
}

void SqliteStore::recordHeld() {
    const sqlite::HeldRecord held = sqlite::heldBy(m_db);
    if (held.lastEvent != m_recorded.lastEvent || held.lastProject != m_recorded.lastProject) {
        if (sqlite::writeHeldRecord(m_folder / "dunmere.sqlite", held)) {
            m_recorded = held;
        }
    }
}

void SqliteStore::whenQuiet() {
    foldLogWhenLong();
    std::lock_guard lock(m_mutex);
    syncLogLocked();
}

SqliteStore::~SqliteStore() {
    try {
        close();
    } catch (...) {
    }
}

void SqliteStore::close() {
    stopSyncer();
    std::lock_guard lock(m_mutex);
    if (!m_db.isOpen()) {
        return;
    }
    if (const auto contact = m_contact.unwritten()) {
        try {
            Statement s(m_db, "UPDATE client_contacts SET end_ms = max(end_ms, ?) WHERE start_ms = ?");
            s.bind(contact->end).bind(contact->start);
            s.step();
        } catch (const StoreError&) {
            // closing anyway; at most a minute of contact is lost
        }
    }
    syncLogLocked();
    m_db.close(true);
}

std::optional<std::string> SqliteStore::unreachable() {
    std::lock_guard lock(m_mutex);
    try {
        // Reads the schema from the file itself, which a damaged or vanished disk refuses.
        m_db.requireOpen();
        Statement s(m_db, "SELECT count(*) FROM sqlite_schema");
        s.step();
        return std::nullopt;
    } catch (const StoreError& error) {
        return std::string(error.what());
    }
}

int SqliteStore::logCommitted(void* store, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<SqliteStore*>(store);
    self->m_logPages = pages;
    self->m_committedSinceSync = true;
    if (self->m_syncer.joinable()) {
        std::lock_guard lock(self->m_syncMutex);
        if (!self->m_syncWanted) {
            self->m_syncWanted = true;
            self->m_syncWake.notify_one();
        }
    }
    if (pages >= self->m_logLimits.commitFold) {
        // As SQLite's own folding does from this hook. It may stop short (a reader in the middle of
        // the log); the next commits try again.
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
            self->m_logPages = 0;
        }
    }
    return SQLITE_OK;
}

void SqliteStore::foldLogWhenLong() {
    std::lock_guard lock(m_mutex);
    if (!m_db.isOpen() || m_logPages < m_logLimits.quietFold) {
        return;
    }
    // Truncating also gives the disk space of a long log back.
    if (sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK) {
        m_logPages = 0;
        // Folding synced the log and the database; the screenshots and the mark follow.
        syncLogLocked();
    }
}

// ---- What a change drops.

void SqliteStore::setChangeObserver(std::function<void(std::optional<Millis>)> observer) {
    std::lock_guard lock(m_mutex);
    m_changeObserver = std::move(observer);
}

void SqliteStore::changed(std::optional<Millis> from) {
    if (m_changeObserver) {
        m_changeObserver(from);
    }
}

void SqliteStore::deleteAggregates(const std::string& first, const std::string& last) {
    for (const char* sql : {"DELETE FROM day_summaries WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_windows WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_totals WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_projects WHERE day >= ? AND day <= ?"}) {
        Statement s(m_db, sql);
        s.bind(first).bind(last);
        s.step();
    }
}

void SqliteStore::dropAggregatesFrom(Millis from) {
    changed(from - m_openGrace);
    if (!aggregatesMayReach(from)) {
        return;
    }
    std::optional<Millis> next;
    {
        Statement s(m_db, "SELECT min(ts_ms) FROM events WHERE ts_ms > ?");
        s.bind(from);
        if (s.step() && !s.isNull(0)) {
            next = s.integer(0);
        }
    }
    deleteAggregates(m_changedDay.key, next ? dayOf(*next).key : std::string("9999-99-99"));
}

bool SqliteStore::aggregatesMayReach(Millis from) {
    // An event just after midnight can end a window left open the day before. Events come mostly
    // on the same day, and finding a local day costs more than the rest of this check.
    const Millis changedFrom = from - m_openGrace;
    if (changedFrom < m_changedDay.from || changedFrom >= m_changedDay.to) {
        m_changedDay = dayOf(changedFrom);
    }
    const std::string& first = m_changedDay.key;
    if (m_summariesNoneFrom && first >= *m_summariesNoneFrom) {
        return false;
    }
    // The other aggregates of a day are kept only with its summary. An event of a day still going on
    // (the usual one) finds none from its day on, and has nothing to drop.
    Statement any(m_db, "SELECT 1 FROM day_summaries WHERE day >= ? LIMIT 1");
    any.bind(first);
    if (any.step()) {
        return true;
    }
    m_summariesNoneFrom = first;
    return false;
}

void SqliteStore::dropDays(Millis start, Millis end) {
    deleteAggregates(dayOf(start).key, dayOf(end - 1).key);
    changed(start);
}

void SqliteStore::dropDayProjects(Millis start, Millis end) {
    Statement drop(m_db, "DELETE FROM day_projects WHERE day >= ? AND day <= ?");
    drop.bind(dayOf(start).key).bind(dayOf(end - 1).key);
    drop.step();
}

} // namespace dunmere
