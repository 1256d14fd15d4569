#include "DunmereStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include <sqlite3.h>
#include <unistd.h>

namespace dunmere {

namespace fs = std::filesystem;

namespace {

// Schema steps; step i brings the database from user_version i to i + 1.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE events(
        id INTEGER PRIMARY KEY,
        type TEXT NOT NULL,
        sensor TEXT NOT NULL,
        device TEXT NOT NULL,
        user TEXT NOT NULL,
        application TEXT NOT NULL,
        timestamp TEXT NOT NULL,
        ts_ms INTEGER NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        payload TEXT NOT NULL,
        screenshot TEXT,
        received_ms INTEGER NOT NULL,
        dedup BLOB NOT NULL UNIQUE);
    CREATE INDEX events_ts ON events(ts_ms);
    CREATE TABLE projects(
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL,
        color TEXT NOT NULL);
    CREATE TABLE activities(
        id INTEGER PRIMARY KEY,
        project_id INTEGER NOT NULL REFERENCES projects(id),
        name TEXT NOT NULL,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER);
    CREATE INDEX activities_start ON activities(start_ms);
    CREATE TABLE observations(
        id INTEGER PRIMARY KEY,
        ts_ms INTEGER NOT NULL,
        text TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE INDEX observations_ts ON observations(ts_ms);
    )sql",
    // Reports: project rules, daily aggregates (derived, dropped and rebuilt at will) and billing.
    R"sql(
    CREATE TABLE rules(
        id INTEGER PRIMARY KEY,
        position INTEGER NOT NULL,
        body TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE TABLE day_summaries(
        day TEXT PRIMARY KEY,
        focus_ms INTEGER NOT NULL,
        idle_ms INTEGER NOT NULL,
        switches INTEGER NOT NULL) WITHOUT ROWID;
    CREATE TABLE day_windows(
        day TEXT NOT NULL,
        application TEXT NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        ms INTEGER NOT NULL,
        free_ms INTEGER NOT NULL,
        PRIMARY KEY(day, application, path, title)) WITHOUT ROWID;
    CREATE TABLE day_totals(
        day TEXT NOT NULL,
        kind INTEGER NOT NULL,
        name TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, kind, name)) WITHOUT ROWID;
    CREATE TABLE day_projects(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, project)) WITHOUT ROWID;
    CREATE TABLE billed_ranges(
        id INTEGER PRIMARY KEY,
        first_day TEXT NOT NULL,
        last_day TEXT NOT NULL,
        billed_ms INTEGER NOT NULL);
    CREATE TABLE billed_totals(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, project)) WITHOUT ROWID;
    )sql",
    // When the client was heard from without a pause: bounds focus windows it never ended.
    R"sql(
    CREATE TABLE client_contacts(
        start_ms INTEGER PRIMARY KEY,
        end_ms INTEGER NOT NULL);
    DELETE FROM day_summaries;
    DELETE FROM day_windows;
    DELETE FROM day_totals;
    DELETE FROM day_projects;
    )sql",
    // What the user said an away period was: a break (no project) or time for a project. Kept apart
    // from the recorded events, which stay as they are.
    R"sql(
    CREATE TABLE away_answers(
        id INTEGER PRIMARY KEY,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER NOT NULL,
        project TEXT,
        created_ms INTEGER NOT NULL);
    CREATE INDEX away_answers_start ON away_answers(start_ms);
    )sql",
    // Time the user assigned by hand: a range of the timeline, part of a block or a block added
    // afterwards, with a note. Kept apart from the recorded events, which stay as they are.
    R"sql(
    CREATE TABLE manual_entries(
        id INTEGER PRIMARY KEY,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER NOT NULL,
        project TEXT NOT NULL,
        note TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE INDEX manual_entries_start ON manual_entries(start_ms);
    )sql",
};
static_assert(std::size(kMigrations) == DunmereStore::kSchemaVersion);

Millis nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ---- The write-ahead log's frames, one write per commit.
//
// SQLite appends each changed page to the write-ahead log as two writes (the frame's 24-byte header,
// then the page), so storing one event costs six or more writes. This VFS is the default one except
// for the log files it opens: there it gathers the frames of a transaction in memory and writes them
// with one call when the frame that commits it is complete, before SQLite publishes the commit to
// readers, so every commit is in the log file (the operating system's cache) before the statement
// that made it returns, exactly as with the default VFS. Any other call on the log (read, size,
// truncate, sync, close, a control) writes what is gathered first. A write that is not a frame as
// described passes straight through. Locks, the log's index and the database file are the default
// VFS's, untouched.

struct GatheringLog {
    sqlite3_file base;    // must be first: SQLite sees this
    sqlite3_file* real;   // the default VFS's file, in the same allocation after this struct
    std::string* pending; // frames not yet written
    sqlite3_int64 pendingAt;
    bool expectPage;  // the last write was a frame header; its page comes next
    bool pageCommits; // that frame commits a transaction
};

constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kMaxGathered = 1u << 20;

sqlite3_vfs* defaultVfs() {
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

GatheringLog* gathering(sqlite3_file* file) {
    return reinterpret_cast<GatheringLog*>(file);
}

int writeGathered(GatheringLog* log) {
    if (log->pending->empty()) {
        return SQLITE_OK;
    }
    const int rc = log->real->pMethods->xWrite(log->real, log->pending->data(),
                                               static_cast<int>(log->pending->size()), log->pendingAt);
    log->pending->clear();
    log->expectPage = false;
    return rc;
}

// Writes what is gathered, then makes the call on the real file.
template <typename Call> int afterWriting(sqlite3_file* file, Call call) {
    GatheringLog* log = gathering(file);
    if (const int rc = writeGathered(log); rc != SQLITE_OK) {
        return rc;
    }
    return call(log->real);
}

int logClose(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    const int written = writeGathered(log);
    const int rc = log->real->pMethods->xClose(log->real);
    delete log->pending;
    log->pending = nullptr;
    return written != SQLITE_OK ? written : rc;
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringLog* log = gathering(file);
    const auto size = static_cast<std::size_t>(amount);
    const bool follows =
        !log->pending->empty() && offset == log->pendingAt + static_cast<sqlite3_int64>(log->pending->size());
    if (log->expectPage && follows) {
        // The page of the frame whose header came last.
        log->pending->append(static_cast<const char*>(data), size);
        log->expectPage = false;
        if (log->pageCommits || log->pending->size() >= kMaxGathered) {
            return writeGathered(log);
        }
        return SQLITE_OK;
    }
    if (size == kFrameHeader && offset >= static_cast<sqlite3_int64>(kLogHeader) &&
        (follows || log->pending->empty())) {
        // A frame header: bytes 4 to 7 hold the database's size in pages after a commit, else 0.
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (log->pending->empty()) {
            log->pendingAt = offset;
        }
        log->pending->append(static_cast<const char*>(data), size);
        log->expectPage = true;
        log->pageCommits = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        return SQLITE_OK;
    }
    if (const int rc = writeGathered(log); rc != SQLITE_OK) {
        return rc;
    }
    return log->real->pMethods->xWrite(log->real, data, amount, offset);
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    return afterWriting(
        file, [&](sqlite3_file* real) { return real->pMethods->xRead(real, data, amount, offset); });
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xTruncate(real, size); });
}

int logSync(sqlite3_file* file, int flags) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xSync(real, flags); });
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xFileSize(real, size); });
}

int logLock(sqlite3_file* file, int level) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xLock(log->real, level);
}

int logUnlock(sqlite3_file* file, int level) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xUnlock(log->real, level);
}

int logCheckReservedLock(sqlite3_file* file, int* out) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xCheckReservedLock(log->real, out);
}

int logFileControl(sqlite3_file* file, int op, void* arg) {
    return afterWriting(file,
                        [&](sqlite3_file* real) { return real->pMethods->xFileControl(real, op, arg); });
}

int logSectorSize(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xSectorSize(log->real);
}

int logDeviceCharacteristics(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xDeviceCharacteristics(log->real);
}

// Version 1 methods: SQLite maps no shared memory and no pages of a log file.
const sqlite3_io_methods kLogMethods = {1,
                                        logClose,
                                        logRead,
                                        logWrite,
                                        logTruncate,
                                        logSync,
                                        logFileSize,
                                        logLock,
                                        logUnlock,
                                        logCheckReservedLock,
                                        logFileControl,
                                        logSectorSize,
                                        logDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int gatheringOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = defaultVfs();
    if (!(flags & SQLITE_OPEN_WAL)) {
        // Every other file is the default VFS's own (this VFS's files are at least as large).
        return real->xOpen(real, name, file, flags, outFlags);
    }
    GatheringLog* log = gathering(file);
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file*>(log + 1);
    const int rc = real->xOpen(real, name, log->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        return rc; // pMethods stays null: SQLite does not close a file that did not open
    }
    log->pending = new std::string();
    log->pending->reserve(64 * 1024);
    log->pendingAt = 0;
    log->expectPage = false;
    log->pageCommits = false;
    log->base.pMethods = &kLogMethods;
    return SQLITE_OK;
}

// The VFS's name, registered once per process.
const char* gatheringVfs() {
    static const char* const name = [] {
        static sqlite3_vfs vfs = *defaultVfs();
        vfs.zName = "dunmere-gathered-log";
        vfs.szOsFile = static_cast<int>(sizeof(GatheringLog)) + defaultVfs()->szOsFile;
        vfs.xOpen = gatheringOpen;
        vfs.pNext = nullptr;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

} // namespace

// A cached prepared statement in use: binds by position, steps, and resets itself when done.
class DunmereStore::Statement {
public:
    Statement(DunmereStore& store, const char* sql) : m_store(store), m_stmt(store.prepared(sql)) {}
    ~Statement() {
        sqlite3_reset(m_stmt);
        // A use that bound every parameter leaves nothing for the next use, which binds them all again.
        if (m_index > 0 && m_index < sqlite3_bind_parameter_count(m_stmt)) {
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Statement& bind(std::int64_t value) {
        check(sqlite3_bind_int64(m_stmt, ++m_index, value));
        return *this;
    }
    Statement& bind(const std::string& value) {
        check(sqlite3_bind_text(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // Binds a text that stays unchanged until the statement is done (no copy is made).
    Statement& bindStatic(const std::string& value) {
        check(sqlite3_bind_text(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_STATIC));
        return *this;
    }
    Statement& bindBlob(const std::string& value) {
        check(sqlite3_bind_blob(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(const std::optional<std::int64_t>& value) {
        if (value) {
            return bind(*value);
        }
        check(sqlite3_bind_null(m_stmt, ++m_index));
        return *this;
    }
    Statement& bindNull() {
        check(sqlite3_bind_null(m_stmt, ++m_index));
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            m_store.fail("database step failed");
        }
        return false;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (isNull(column)) {
            return std::nullopt;
        }
        return integer(column);
    }
    double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    std::string text(int column) const {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            m_store.fail("database bind failed");
        }
    }
    DunmereStore& m_store;
    sqlite3_stmt* m_stmt;
    int m_index = 0;
};

DunmereStore::DunmereStore(const std::string& folder, Access access)
    : DunmereStore(folder, access, LogLimits{}) {}

DunmereStore::DunmereStore(const std::string& folder, Access access, LogLimits limits)
    : m_folder(folder), m_screenshots(m_folder / "screenshots"), m_logLimits(limits) {
    std::error_code error;
    for (const auto& dir : {m_folder, m_screenshots}) {
        if (!fs::is_directory(dir, error)) {
            fs::create_directories(dir, error);
            if (error) {
                throw StoreError("cannot create data folder " + dir.string() + ": " + error.message());
            }
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
        }
        if (::access(dir.c_str(), W_OK | X_OK) != 0) {
            throw StoreError("data folder " + dir.string() + " is not writable: " + std::strerror(errno));
        }
    }
    const fs::path file = m_folder / "dunmere.sqlite";
    int rc =
        sqlite3_open_v2(file.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, gatheringVfs());
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 2000);
    try {
        if (access == Access::Exclusive) {
            // Set before the log is opened, so that its index lives in this process's memory instead
            // of a shared file: the database file is locked once, here, and no commit takes a lock.
            // A program that has the file open makes this wait (the busy time-out), then fail.
            exec("PRAGMA locking_mode=EXCLUSIVE");
        }
        try {
            exec("PRAGMA journal_mode=WAL");
        } catch (const StoreError&) {
            if (sqlite3_errcode(m_db) != SQLITE_BUSY) {
                throw;
            }
            throw StoreError("the database " + file.string() +
                             " is in use by another program; Dunmere keeps it to itself while it runs "
                             "(DUNMERE_SHARE_DATABASE=1 lets others open it)");
        }
        // WAL with NORMAL sync: a committed event survives a crash of this process; only a crash of
        // the whole machine can lose the last commits, and the database stays consistent either way.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        // Instead of SQLite's folding at 1000 pages within the commit that reaches them: folding
        // waits for a quiet moment (foldLogWhenLong), and only a much longer log is folded at once.
        sqlite3_wal_hook(m_db, &DunmereStore::logCommitted, this);
        migrate();
    } catch (...) {
        // Statements prepared so far must go first, or the connection stays open and leaks.
        for (auto& [sql, stmt] : m_statements) {
            sqlite3_finalize(stmt);
        }
        m_statements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

DunmereStore::~DunmereStore() {
    try {
        close();
    } catch (...) {
    }
}

void DunmereStore::close() {
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        return;
    }
    if (m_contact && m_contact->end > m_contactWritten) {
        try {
            Statement s(*this, "UPDATE client_contacts SET end_ms = max(end_ms, ?) WHERE start_ms = ?");
            s.bind(m_contact->end).bind(m_contact->start);
            s.step();
        } catch (const StoreError&) {
            // closing anyway; at most a minute of contact is lost
        }
    }
    for (auto& [sql, stmt] : m_statements) {
        sqlite3_finalize(stmt);
    }
    m_statements.clear();
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(m_db); // the last connection also removes the -wal and -shm files
    m_db = nullptr;
}

int DunmereStore::logCommitted(void* store, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<DunmereStore*>(store);
    self->m_logPages = pages;
    if (pages >= self->m_logLimits.commitFold) {
        // As SQLite's own folding does from this hook. It may stop short (a reader in the middle of
        // the log); the next commits try again.
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
            self->m_logPages = 0;
        }
    }
    return SQLITE_OK;
}

void DunmereStore::foldLogWhenLong() {
    std::lock_guard lock(m_mutex);
    if (!m_db || m_logPages < m_logLimits.quietFold) {
        return;
    }
    // Truncating also gives the disk space of a long log back.
    if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK) {
        m_logPages = 0;
    }
}

void DunmereStore::fail(const std::string& what) {
    throw StoreError(what + ": " + (m_db ? sqlite3_errmsg(m_db) : "database closed"));
}

void DunmereStore::requireOpen() {
    if (!m_db) {
        throw StoreError("database closed");
    }
}

void DunmereStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw StoreError(std::string("database error: ") + text);
    }
}

void DunmereStore::run(const char* sql) {
    Statement s(*this, sql);
    s.step();
}

sqlite3_stmt* DunmereStore::prepared(const char* sql) {
    requireOpen();
    for (auto& [key, stmt] : m_statements) {
        if (key == sql || std::strcmp(key, sql) == 0) {
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        fail("cannot prepare statement");
    }
    m_statements.emplace_back(sql, stmt);
    return stmt;
}

void DunmereStore::migrate() {
    int version = 0;
    {
        Statement s(*this, "PRAGMA user_version");
        if (s.step()) {
            version = static_cast<int>(s.integer(0));
        }
    }
    if (version > kSchemaVersion) {
        throw StoreError("database version " + std::to_string(version) +
                         " is newer than this dunmere supports (" + std::to_string(kSchemaVersion) + ")");
    }
    for (int step = version; step < kSchemaVersion; ++step) {
        run("BEGIN IMMEDIATE");
        try {
            exec(kMigrations[step]);
            exec(("PRAGMA user_version=" + std::to_string(step + 1)).c_str());
            run("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

StoredEvent DunmereStore::addEvent(const EventRecord& event) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    // A resent copy with a screenshot is answered with the first one's id before anything is
    // written: its screenshot file has the same name as the first one's, which a failure below would
    // remove. Without a screenshot the insert itself finds the copy (it changes no row).
    if (event.screenshotJpeg) {
        Statement find(*this, "SELECT id FROM events WHERE dedup = ?");
        find.bindBlob(event.dedupKey);
        if (find.step()) {
            return {find.integer(0), true};
        }
    }
    std::optional<std::string> shotName;
    fs::path shotFile;
    if (event.screenshotJpeg) {
        shotName = "screenshots/" + hex(event.dedupKey).substr(0, 32) + ".jpg";
        shotFile = m_folder / *shotName;
        fs::path temp = shotFile;
        temp += ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(event.screenshotJpeg->data(),
                      static_cast<std::streamsize>(event.screenshotJpeg->size()));
            out.flush();
            if (!out) {
                std::error_code ignored;
                fs::remove(temp, ignored);
                throw StoreError("cannot write screenshot " + temp.string());
            }
        }
        std::error_code error;
        fs::rename(temp, shotFile, error);
        if (error) {
            fs::remove(temp, error);
            throw StoreError("cannot write screenshot " + shotFile.string());
        }
    }
    try {
        // Usually no kept aggregate is reached and the row alone is written, in one statement's own
        // transaction; otherwise the aggregates it reaches go in the same transaction.
        const bool dropping = aggregatesMayReach(event.timestamp);
        if (dropping) {
            run("BEGIN IMMEDIATE");
        }
        Statement insert(
            *this, "INSERT INTO events(type, sensor, device, user, application, timestamp, ts_ms, path, "
                   "title, payload, screenshot, received_ms, dedup) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(dedup) DO NOTHING");
        // The event outlives the statement's step: its texts are bound without copies.
        insert.bindStatic(event.type)
            .bindStatic(event.sensor)
            .bindStatic(event.device)
            .bindStatic(event.user)
            .bindStatic(event.application);
        insert.bindStatic(event.timestampText)
            .bind(event.timestamp)
            .bindStatic(event.path)
            .bindStatic(event.title);
        insert.bindStatic(event.payloadJson);
        if (shotName) {
            insert.bindStatic(*shotName);
        } else {
            insert.bindNull();
        }
        insert.bind(nowMillis()).bindBlob(event.dedupKey);
        insert.step();
        if (sqlite3_changes(m_db) == 0) {
            // A resent copy without a screenshot, or another process with this database stored the
            // same event in between (the file just written has the same name and bytes as the one
            // its row points to).
            if (dropping) {
                run("COMMIT");
            }
            Statement find(*this, "SELECT id FROM events WHERE dedup = ?");
            find.bindBlob(event.dedupKey);
            find.step();
            return {find.integer(0), true};
        }
        const std::int64_t id = sqlite3_last_insert_rowid(m_db);
        if (dropping) {
            dropAggregatesFrom(event.timestamp);
            run("COMMIT");
        } else {
            changed(event.timestamp - m_openGrace);
        }
        return {id, false};
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db)) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if (shotName) {
            std::error_code ignored;
            fs::remove(shotFile, ignored);
        }
        throw;
    }
}

std::int64_t DunmereStore::eventCount() {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT count(*) FROM events");
    s.step();
    return s.integer(0);
}

nlohmann::json DunmereStore::eventRowsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    nlohmann::json rows = nlohmann::json::array();
    auto addRows = [&](Statement& s) {
        while (s.step()) {
            nlohmann::json row = nlohmann::json::array();
            row.push_back(s.integer(0));
            row.push_back(s.text(1));
            row.push_back(s.integer(2));
            row.push_back(s.text(3));
            row.push_back(s.text(4));
            row.push_back(s.text(5));
            row.push_back(s.integer(6) != 0);
            if (s.isNull(7)) {
                row.push_back(nullptr);
            } else {
                row.push_back(s.real(7));
            }
            rows.push_back(std::move(row));
        }
    };
    {
        Statement before(*this, "SELECT id, type, ts_ms, application, path, title, screenshot IS NOT NULL, "
                                "json_extract(payload, '$.idlesinceseconds') FROM events "
                                "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        addRows(before);
    }
    Statement s(*this, "SELECT id, type, ts_ms, application, path, title, screenshot IS NOT NULL, "
                       "json_extract(payload, '$.idlesinceseconds') FROM events "
                       "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
    s.bind(from).bind(to);
    addRows(s);
    return rows;
}

std::optional<std::string> DunmereStore::screenshotFile(std::int64_t eventId) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT screenshot FROM events WHERE id = ? AND screenshot IS NOT NULL");
    s.bind(eventId);
    if (!s.step()) {
        return std::nullopt;
    }
    return (m_folder / s.text(0)).string();
}

std::vector<Project> DunmereStore::projects() {
    std::lock_guard lock(m_mutex);
    std::vector<Project> result;
    Statement s(*this, "SELECT id, name, color FROM projects ORDER BY id");
    while (s.step()) {
        result.push_back({s.integer(0), s.text(1), s.text(2)});
    }
    return result;
}

std::int64_t DunmereStore::addProject(const std::string& name, const std::string& color) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "INSERT INTO projects(name, color) VALUES(?, ?)");
    s.bind(name).bind(color);
    s.step();
    return sqlite3_last_insert_rowid(m_db);
}

bool DunmereStore::projectExists(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT 1 FROM projects WHERE id = ?");
    s.bind(id);
    return s.step();
}

std::int64_t DunmereStore::addActivity(std::int64_t projectId, const std::string& name, Millis start,
                                       std::optional<Millis> end) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        Millis changedFrom = start;
        if (!end) {
            Statement running(*this, "SELECT min(start_ms) FROM activities WHERE end_ms IS NULL");
            if (running.step() && !running.isNull(0)) {
                changedFrom = std::min(changedFrom, running.integer(0));
            }
        }
        if (!end) {
            Statement close(*this, "UPDATE activities SET end_ms = max(start_ms, ?) WHERE end_ms IS NULL");
            close.bind(start);
            close.step();
        }
        Statement s(*this, "INSERT INTO activities(project_id, name, start_ms, end_ms) VALUES(?, ?, ?, ?)");
        s.bind(projectId).bind(name).bind(start).bind(end);
        s.step();
        std::int64_t id = sqlite3_last_insert_rowid(m_db);
        dropAggregatesFrom(changedFrom);
        run("COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool DunmereStore::endActivity(std::int64_t id, Millis end) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        std::optional<Millis> start;
        {
            Statement find(*this, "SELECT start_ms FROM activities WHERE id = ?");
            find.bind(id);
            if (find.step()) {
                start = find.integer(0);
            }
        }
        if (start) {
            Statement s(*this, "UPDATE activities SET end_ms = ? WHERE id = ?");
            s.bind(end).bind(id);
            s.step();
            dropAggregatesFrom(std::min(*start, end));
        }
        run("COMMIT");
        return start.has_value();
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

namespace {
constexpr const char* kActivityColumns =
    "SELECT a.id, a.project_id, p.name, p.color, a.name, a.start_ms, a.end_ms "
    "FROM activities a JOIN projects p ON p.id = a.project_id ";
}

std::optional<Activity> DunmereStore::runningActivity() {
    std::lock_guard lock(m_mutex);
    static const std::string sql =
        std::string(kActivityColumns) + "WHERE a.end_ms IS NULL ORDER BY a.start_ms DESC, a.id DESC LIMIT 1";
    Statement s(*this, sql.c_str());
    if (!s.step()) {
        return std::nullopt;
    }
    return Activity{s.integer(0), s.integer(1), s.text(2),           s.text(3),
                    s.text(4),    s.integer(5), s.optionalInteger(6)};
}

std::vector<Activity> DunmereStore::activitiesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    static const std::string sql = std::string(kActivityColumns) +
                                   "WHERE a.start_ms <= ? AND (a.end_ms IS NULL OR a.end_ms >= ?) "
                                   "ORDER BY a.start_ms, a.id";
    Statement s(*this, sql.c_str());
    s.bind(to).bind(from);
    std::vector<Activity> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5),
                          s.optionalInteger(6)});
    }
    return result;
}

std::int64_t DunmereStore::addObservation(Millis timestamp, const std::string& text) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "INSERT INTO observations(ts_ms, text, created_ms) VALUES(?, ?, ?)");
    s.bind(timestamp).bind(text).bind(nowMillis());
    s.step();
    return sqlite3_last_insert_rowid(m_db);
}

std::vector<Observation> DunmereStore::observationsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Statement s(*this,
                "SELECT id, ts_ms, text FROM observations WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
    s.bind(from).bind(to);
    std::vector<Observation> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.integer(1), s.text(2)});
    }
    return result;
}

bool DunmereStore::deleteObservation(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "DELETE FROM observations WHERE id = ?");
    s.bind(id);
    s.step();
    return sqlite3_changes(m_db) > 0;
}

// ---- Project rules.

std::vector<Rule> DunmereStore::rules() {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT id, body FROM rules ORDER BY position, id");
    std::vector<Rule> result;
    while (s.step()) {
        auto body = nlohmann::json::parse(s.text(1), nullptr, false);
        try {
            Rule rule = ruleFromJson(body);
            rule.id = s.integer(0);
            result.push_back(std::move(rule));
        } catch (const RuleError&) {
            // Only rules that passed ruleFromJson are stored; one that no longer does is skipped.
        }
    }
    return result;
}

std::int64_t DunmereStore::addRule(const Rule& rule) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "INSERT INTO rules(position, body, created_ms) "
                       "VALUES((SELECT coalesce(max(position), -1) + 1 FROM rules), ?, ?)");
    s.bind(ruleToJson(rule).dump()).bind(nowMillis());
    s.step();
    const std::int64_t id = sqlite3_last_insert_rowid(m_db);
    exec("DELETE FROM day_projects");
    ++m_rulesVersion;
    changed(std::nullopt);
    return id;
}

bool DunmereStore::replaceRule(std::int64_t id, const Rule& rule) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "UPDATE rules SET body = ? WHERE id = ?");
    s.bind(ruleToJson(rule).dump()).bind(id);
    s.step();
    const bool found = sqlite3_changes(m_db) > 0;
    exec("DELETE FROM day_projects");
    ++m_rulesVersion;
    changed(std::nullopt);
    return found;
}

bool DunmereStore::deleteRule(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "DELETE FROM rules WHERE id = ?");
    s.bind(id);
    s.step();
    const bool found = sqlite3_changes(m_db) > 0;
    exec("DELETE FROM day_projects");
    ++m_rulesVersion;
    changed(std::nullopt);
    return found;
}

bool DunmereStore::moveRule(std::int64_t id, std::int64_t position) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        std::vector<std::int64_t> order;
        {
            Statement s(*this, "SELECT id FROM rules ORDER BY position, id");
            while (s.step()) {
                order.push_back(s.integer(0));
            }
        }
        auto it = std::find(order.begin(), order.end(), id);
        if (it == order.end()) {
            run("COMMIT");
            return false;
        }
        order.erase(it);
        const auto at = static_cast<std::size_t>(
            std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(order.size())));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
        for (std::size_t i = 0; i < order.size(); ++i) {
            Statement s(*this, "UPDATE rules SET position = ? WHERE id = ?");
            s.bind(static_cast<std::int64_t>(i)).bind(order[i]);
            s.step();
        }
        exec("DELETE FROM day_projects");
        ++m_rulesVersion;
        changed(std::nullopt);
        changed(std::nullopt);
        run("COMMIT");
        return true;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---- Daily aggregates.

void DunmereStore::setChangeObserver(std::function<void(std::optional<Millis>)> observer) {
    std::lock_guard lock(m_mutex);
    m_changeObserver = std::move(observer);
}

void DunmereStore::changed(std::optional<Millis> from) {
    if (m_changeObserver) {
        m_changeObserver(from);
    }
}

void DunmereStore::dropAggregatesFrom(Millis from) {
    changed(from - m_openGrace);
    if (!aggregatesMayReach(from)) {
        return;
    }
    const std::string& first = m_changedDay.key;
    std::optional<Millis> next;
    {
        Statement s(*this, "SELECT min(ts_ms) FROM events WHERE ts_ms > ?");
        s.bind(from);
        if (s.step() && !s.isNull(0)) {
            next = s.integer(0);
        }
    }
    const std::string last = next ? dayOf(*next).key : std::string("9999-99-99");
    for (const char* sql : {"DELETE FROM day_summaries WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_windows WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_totals WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_projects WHERE day >= ? AND day <= ?"}) {
        Statement s(*this, sql);
        s.bind(first).bind(last);
        s.step();
    }
}

bool DunmereStore::aggregatesMayReach(Millis from) {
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
    Statement any(*this, "SELECT 1 FROM day_summaries WHERE day >= ? LIMIT 1");
    any.bind(first);
    if (any.step()) {
        return true;
    }
    m_summariesNoneFrom = first;
    return false;
}

FocusTimeline DunmereStore::timeline(Millis from, Millis to, Millis now) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    return readTimeline(from, to, now);
}

FocusTimeline DunmereStore::readTimeline(Millis from, Millis to, Millis now) {
    OpenEnds ends;
    ends.now = now;
    ends.grace = m_openGrace;
    // Events up to a grace after the range tell how a window open at its end ends.
    return focusTimeline(readFocusEvents(from, to + ends.grace), from, to,
                         readContacts(from - ends.grace, to, ends));
}

std::vector<FocusEvent> DunmereStore::readFocusEvents(Millis from, Millis to) {
    std::vector<FocusEvent> events;
    auto read = [&](Statement& s) {
        while (s.step()) {
            FocusEvent e{s.text(0), s.integer(1), s.text(2),   s.text(3),
                         s.text(4), std::nullopt, s.integer(6)};
            if (!s.isNull(5)) {
                e.idleSeconds = s.real(5);
            }
            events.push_back(std::move(e));
        }
    };
    {
        Statement before(*this, "SELECT type, ts_ms, application, path, title, "
                                "json_extract(payload, '$.idlesinceseconds'), id FROM events "
                                "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        read(before);
    }
    {
        Statement within(*this, "SELECT type, ts_ms, application, path, title, "
                                "json_extract(payload, '$.idlesinceseconds'), id FROM events "
                                "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
        within.bind(from).bind(to);
        read(within);
    }
    return events;
}

DunmereStore::DayTimeline DunmereStore::dayTimeline(Millis from, Millis to, Millis until, Millis now) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    DayTimeline day;
    {
        Statement s(*this, "SELECT count(*) FROM events WHERE ts_ms >= ? AND ts_ms < ?");
        s.bind(from).bind(to);
        s.step();
        day.eventCount = s.integer(0);
    }
    OpenEnds ends;
    ends.now = now;
    ends.grace = m_openGrace;
    // The events readFocusEvents(from, until + grace) reads, in the same order.
    std::vector<FocusEvent> events;
    auto read = [&](Statement& s) {
        while (s.step()) {
            FocusEvent e{s.text(0), s.integer(1), s.text(2),    s.text(3),
                         s.text(4), std::nullopt, s.integer(6), s.integer(7) != 0};
            if (!s.isNull(5)) {
                e.idleSeconds = s.real(5);
            }
            events.push_back(std::move(e));
        }
    };
    // (Statements are cached by their text's address: literals only.)
    {
        Statement before(*this,
                         "SELECT type, ts_ms, application, path, title, CASE WHEN type IN "
                         "('userIdleStart', 'userIdleEnd') THEN json_extract(payload, '$.idlesinceseconds') "
                         "END, id, screenshot IS NOT NULL FROM events "
                         "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        read(before);
    }
    {
        Statement within(*this,
                         "SELECT type, ts_ms, application, path, title, CASE WHEN type IN "
                         "('userIdleStart', 'userIdleEnd') THEN json_extract(payload, '$.idlesinceseconds') "
                         "END, id, screenshot IS NOT NULL FROM events "
                         "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
        within.bind(from).bind(until + ends.grace);
        read(within);
    }
    day.timeline = focusTimeline(events, from, until, readContacts(from - ends.grace, until, ends));
    return day;
}

// ---- Away answers.

std::int64_t DunmereStore::addAwayAnswer(Millis start, Millis end,
                                         const std::optional<std::string>& project) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        // Earlier answers keep only what lies outside the new one.
        std::vector<AwayAnswer> overlapping;
        {
            Statement s(*this, "SELECT id, start_ms, end_ms, project FROM away_answers "
                               "WHERE start_ms < ? AND end_ms > ?");
            s.bind(end).bind(start);
            while (s.step()) {
                overlapping.push_back({s.integer(0), s.integer(1), s.integer(2),
                                       s.isNull(3) ? std::nullopt : std::optional(s.text(3))});
            }
        }
        auto insert = [&](Millis from, Millis to, const std::optional<std::string>& name) {
            Statement s(*this,
                        "INSERT INTO away_answers(start_ms, end_ms, project, created_ms) VALUES(?, ?, ?, ?)");
            s.bind(from).bind(to);
            if (name) {
                s.bind(*name);
            } else {
                s.bindNull();
            }
            s.bind(nowMillis());
            s.step();
            return sqlite3_last_insert_rowid(m_db);
        };
        for (const AwayAnswer& old : overlapping) {
            Statement remove(*this, "DELETE FROM away_answers WHERE id = ?");
            remove.bind(old.id);
            remove.step();
            if (old.start < start) {
                insert(old.start, start, old.project);
            }
            if (old.end > end) {
                insert(end, old.end, old.project);
            }
        }
        const std::int64_t id = insert(start, end, project);
        Statement drop(*this, "DELETE FROM day_projects WHERE day >= ? AND day <= ?");
        drop.bind(dayOf(start).key).bind(dayOf(end - 1).key);
        drop.step();
        run("COMMIT");
        changed(start);
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<AwayAnswer> DunmereStore::awayAnswersBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Statement s(*this,
                "SELECT id, start_ms, end_ms, project FROM away_answers WHERE start_ms < ? AND end_ms > ? "
                "ORDER BY start_ms");
    s.bind(to).bind(from);
    std::vector<AwayAnswer> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.integer(1), s.integer(2),
                          s.isNull(3) ? std::nullopt : std::optional(s.text(3))});
    }
    return result;
}

std::optional<AwayAnswer> DunmereStore::awayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT id, start_ms, end_ms, project FROM away_answers WHERE id = ?");
    s.bind(id);
    if (!s.step()) {
        return std::nullopt;
    }
    return AwayAnswer{s.integer(0), s.integer(1), s.integer(2),
                      s.isNull(3) ? std::nullopt : std::optional(s.text(3))};
}

std::optional<AwayAnswer> DunmereStore::deleteAwayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        std::optional<AwayAnswer> found;
        {
            Statement s(*this, "SELECT id, start_ms, end_ms, project FROM away_answers WHERE id = ?");
            s.bind(id);
            if (s.step()) {
                found = AwayAnswer{s.integer(0), s.integer(1), s.integer(2),
                                   s.isNull(3) ? std::nullopt : std::optional(s.text(3))};
            }
        }
        if (found) {
            Statement remove(*this, "DELETE FROM away_answers WHERE id = ?");
            remove.bind(id);
            remove.step();
            Statement drop(*this, "DELETE FROM day_projects WHERE day >= ? AND day <= ?");
            drop.bind(dayOf(found->start).key).bind(dayOf(found->end - 1).key);
            drop.step();
            changed(found->start);
        }
        run("COMMIT");
        return found;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---- Manual entries.

void DunmereStore::dropDays(Millis start, Millis end) {
    for (const char* sql : {"DELETE FROM day_summaries WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_windows WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_totals WHERE day >= ? AND day <= ?",
                            "DELETE FROM day_projects WHERE day >= ? AND day <= ?"}) {
        Statement s(*this, sql);
        s.bind(dayOf(start).key).bind(dayOf(end - 1).key);
        s.step();
    }
    changed(start);
}

std::int64_t DunmereStore::addManualEntry(const ManualEntry& entry) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        std::vector<ManualEntry> overlapping;
        {
            Statement s(*this, "SELECT id, start_ms, end_ms, project, note FROM manual_entries "
                               "WHERE start_ms < ? AND end_ms > ?");
            s.bind(entry.end).bind(entry.start);
            while (s.step()) {
                overlapping.push_back({s.integer(0), s.integer(1), s.integer(2), s.text(3), s.text(4)});
            }
        }
        auto insert = [&](const ManualEntry& e) {
            Statement s(*this, "INSERT INTO manual_entries(start_ms, end_ms, project, note, created_ms) "
                               "VALUES(?, ?, ?, ?, ?)");
            s.bind(e.start).bind(e.end).bind(e.project).bind(e.note).bind(nowMillis());
            s.step();
            return sqlite3_last_insert_rowid(m_db);
        };
        // Earlier entries keep only what lies outside the new one.
        for (ManualEntry old : overlapping) {
            Statement remove(*this, "DELETE FROM manual_entries WHERE id = ?");
            remove.bind(old.id);
            remove.step();
            if (old.start < entry.start) {
                insert({0, old.start, entry.start, old.project, old.note});
            }
            if (old.end > entry.end) {
                insert({0, entry.end, old.end, old.project, old.note});
            }
        }
        const std::int64_t id = insert(entry);
        dropDays(entry.start, entry.end);
        run("COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<ManualEntry> DunmereStore::manualEntriesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    return readManualEntries(from, to);
}

std::vector<ManualEntry> DunmereStore::readManualEntries(Millis from, Millis to) {
    Statement s(*this,
                "SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE start_ms < ? AND "
                "end_ms > ? ORDER BY start_ms");
    s.bind(to).bind(from);
    std::vector<ManualEntry> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.integer(1), s.integer(2), s.text(3), s.text(4)});
    }
    return result;
}

std::optional<ManualEntry> DunmereStore::manualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE id = ?");
    s.bind(id);
    if (!s.step()) {
        return std::nullopt;
    }
    return ManualEntry{s.integer(0), s.integer(1), s.integer(2), s.text(3), s.text(4)};
}

bool DunmereStore::deleteManualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        std::optional<Interval> span;
        {
            Statement s(*this, "SELECT start_ms, end_ms FROM manual_entries WHERE id = ?");
            s.bind(id);
            if (s.step()) {
                span = Interval{s.integer(0), s.integer(1)};
            }
        }
        if (span) {
            Statement remove(*this, "DELETE FROM manual_entries WHERE id = ?");
            remove.bind(id);
            remove.step();
            dropDays(span->start, span->end);
        }
        run("COMMIT");
        return span.has_value();
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---- Client contact.

void DunmereStore::noteClientContact(Millis at) {
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        return;
    }
    if (m_contact && at >= m_contact->start && at - m_contact->end <= kContactPause) {
        m_contact->end = std::max(m_contact->end, at);
        if (m_contact->end - m_contactWritten < kContactPause) {
            return; // written at most once a minute; the rest is in memory meanwhile
        }
    } else {
        m_contact = Interval{at, at};
    }
    Statement s(*this, "INSERT INTO client_contacts(start_ms, end_ms) VALUES(?, ?) "
                       "ON CONFLICT(start_ms) DO UPDATE SET end_ms = max(end_ms, excluded.end_ms)");
    s.bind(m_contact->start).bind(m_contact->end);
    s.step();
    m_contactWritten = m_contact->end;
}

void DunmereStore::setOpenWindowGrace(Millis grace) {
    std::lock_guard lock(m_mutex);
    m_openGrace = std::max<Millis>(grace, 0);
}

OpenEnds DunmereStore::readContacts(Millis from, Millis to, OpenEnds ends) {
    Statement s(*this, "SELECT start_ms, end_ms FROM client_contacts WHERE end_ms >= ? AND start_ms <= ? "
                       "ORDER BY start_ms");
    s.bind(from).bind(to);
    while (s.step()) {
        ends.contacts.push_back({s.integer(0), s.integer(1)});
    }
    if (m_contact && !ends.contacts.empty() && ends.contacts.back().start == m_contact->start) {
        ends.contacts.back().end = m_contact->end; // newer than what was written
    }
    return ends;
}

DaySummary DunmereStore::computeDay(const DaySpan& day, Millis now) {
    const Millis to = std::min(day.to, std::max(now, day.from));
    std::vector<Interval> claimed;
    {
        Statement s(*this, "SELECT start_ms, end_ms FROM activities "
                           "WHERE start_ms < ? AND (end_ms IS NULL OR end_ms > ?)");
        s.bind(to).bind(day.from);
        while (s.step()) {
            claimed.push_back(
                {std::max(s.integer(0), day.from), std::min(s.optionalInteger(1).value_or(to), to)});
        }
    }
    // Time assigned by hand is no window's either.
    for (const ManualEntry& e : readManualEntries(day.from, to)) {
        claimed.push_back({std::max(e.start, day.from), std::min(e.end, to)});
    }
    FocusTimeline timeline = readTimeline(day.from, to, now);
    DaySummary summary;
    summary.day = day.key;
    for (const auto& block : timeline.blocks) {
        summary.focus += block.end - block.start;
    }
    for (const auto& idle : timeline.idle) {
        summary.idle += idle.end - idle.start;
    }
    summary.switches = static_cast<std::int64_t>(timeline.blocks.size());
    summary.windows = windowTimes(timeline.blocks, std::move(claimed));
    std::map<std::string, Millis> applications, sites;
    for (const WindowTime& w : summary.windows) {
        applications[w.application.empty() ? "Unknown" : w.application] += w.ms;
        if (std::string host = hostOf(w.path); !host.empty()) {
            sites[host] += w.ms;
        }
    }
    summary.applications.assign(applications.begin(), applications.end());
    summary.sites.assign(sites.begin(), sites.end());
    return summary;
}

std::vector<DaySummary> DunmereStore::daySummaries(const std::vector<DaySpan>& days, Millis now,
                                                   bool withWindows) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    std::vector<DaySummary> result;
    if (days.empty()) {
        return result;
    }
    const std::string& first = days.front().key;
    const std::string& last = days.back().key;
    std::map<std::string, DaySummary> kept;
    {
        Statement s(*this,
                    "SELECT day, focus_ms, idle_ms, switches FROM day_summaries WHERE day >= ? AND day <= ?");
        s.bind(first).bind(last);
        while (s.step()) {
            DaySummary summary;
            summary.day = s.text(0);
            summary.focus = s.integer(1);
            summary.idle = s.integer(2);
            summary.switches = s.integer(3);
            kept.emplace(summary.day, std::move(summary));
        }
    }
    if (!kept.empty()) {
        Statement s(*this, "SELECT day, kind, name, ms FROM day_totals WHERE day >= ? AND day <= ?");
        s.bind(first).bind(last);
        while (s.step()) {
            if (auto it = kept.find(s.text(0)); it != kept.end()) {
                (s.integer(1) == 0 ? it->second.applications : it->second.sites)
                    .emplace_back(s.text(2), s.integer(3));
            }
        }
    }
    if (withWindows) {
        for (auto& [day, summary] : kept) {
            Statement s(*this, "SELECT application, path, title, ms, free_ms FROM day_windows WHERE day = ?");
            s.bind(day);
            while (s.step()) {
                summary.windows.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4)});
            }
        }
    }
    bool writing = false;
    try {
        for (const DaySpan& day : days) {
            if (auto it = kept.find(day.key); it != kept.end()) {
                result.push_back(std::move(it->second));
                continue;
            }
            DaySummary summary = computeDay(day, now);
            if (day.to + m_openGrace <= now) { // a day that is over keeps its aggregate
                if (!writing) {
                    run("BEGIN IMMEDIATE");
                    writing = true;
                }
                m_summariesNoneFrom.reset();
                Statement put(*this, "INSERT OR REPLACE INTO day_summaries(day, focus_ms, idle_ms, switches) "
                                     "VALUES(?, ?, ?, ?)");
                put.bind(summary.day).bind(summary.focus).bind(summary.idle).bind(summary.switches);
                put.step();
                for (const WindowTime& w : summary.windows) {
                    Statement window(*this,
                                     "INSERT OR REPLACE INTO day_windows(day, application, path, title, "
                                     "ms, free_ms) VALUES(?, ?, ?, ?, ?, ?)");
                    window.bind(summary.day)
                        .bind(w.application)
                        .bind(w.path)
                        .bind(w.title)
                        .bind(w.ms)
                        .bind(w.free);
                    window.step();
                }
                for (int kind = 0; kind < 2; ++kind) {
                    for (const auto& [name, ms] : kind == 0 ? summary.applications : summary.sites) {
                        Statement total(
                            *this,
                            "INSERT OR REPLACE INTO day_totals(day, kind, name, ms) VALUES(?, ?, ?, ?)");
                        total.bind(summary.day).bind(static_cast<std::int64_t>(kind)).bind(name).bind(ms);
                        total.step();
                    }
                }
            }
            if (!withWindows) {
                summary.windows.clear();
            }
            result.push_back(std::move(summary));
        }
        if (writing) {
            run("COMMIT");
        }
    } catch (...) {
        if (writing) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
    return result;
}

void DunmereStore::forEachWindow(
    const std::string& first, const std::string& last,
    const std::function<void(const std::string& day, const WindowTime&)>& visit) {
    std::vector<std::string> days;
    {
        std::lock_guard lock(m_mutex);
        Statement s(*this, "SELECT day FROM day_summaries WHERE day >= ? AND day <= ? ORDER BY day");
        s.bind(first).bind(last);
        while (s.step()) {
            days.push_back(s.text(0));
        }
    }
    std::vector<WindowTime> windows;
    for (const std::string& day : days) {
        windows.clear();
        {
            std::lock_guard lock(m_mutex);
            Statement s(*this, "SELECT application, path, title, ms, free_ms FROM day_windows WHERE day = ?");
            s.bind(day);
            while (s.step()) {
                windows.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4)});
            }
        }
        for (const WindowTime& w : windows) {
            visit(day, w);
        }
    }
}

std::vector<DunmereStore::WindowMatch>
DunmereStore::searchWindows(const std::string& first, const std::string& last, const std::string& lowered) {
    std::lock_guard lock(m_mutex);
    Statement s(*this,
                "SELECT day, CASE WHEN title != '' THEN title ELSE path END, sum(ms) FROM day_windows "
                "WHERE day >= ? AND day <= ? AND (instr(lower(title), ?) > 0 OR instr(lower(path), ?) > 0) "
                "GROUP BY 1, 2 ORDER BY 1");
    s.bind(first).bind(last).bind(lowered).bind(lowered);
    std::vector<WindowMatch> result;
    while (s.step()) {
        result.push_back({s.text(0), s.text(1), s.integer(2)});
    }
    return result;
}

std::map<std::string, std::map<std::string, Millis>> DunmereStore::keptDayProjects(const std::string& first,
                                                                                   const std::string& last) {
    std::lock_guard lock(m_mutex);
    std::map<std::string, std::map<std::string, Millis>> result;
    Statement s(*this, "SELECT day, project, ms FROM day_projects WHERE day >= ? AND day <= ?");
    s.bind(first).bind(last);
    while (s.step()) {
        result[s.text(0)][s.text(1)] = s.integer(2);
    }
    return result;
}

std::int64_t DunmereStore::rulesVersion() {
    std::lock_guard lock(m_mutex);
    return m_rulesVersion;
}

void DunmereStore::keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>& days,
                                   std::int64_t rulesVersion) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    if (rulesVersion != m_rulesVersion) {
        return;
    }
    run("BEGIN IMMEDIATE");
    try {
        for (const auto& [day, projects] : days) {
            // Only over a day whose aggregate is there: one dropped meanwhile must be recomputed.
            Statement present(*this, "SELECT 1 FROM day_summaries WHERE day = ?");
            present.bind(day);
            if (!present.step()) {
                continue;
            }
            // A row even for a day with no time at all, so that the day counts as kept.
            Statement marker(*this, "INSERT OR REPLACE INTO day_projects(day, project, ms) VALUES(?, '', ?)");
            marker.bind(day).bind(projects.count("") ? projects.at("") : 0);
            marker.step();
            for (const auto& [project, ms] : projects) {
                if (project.empty()) {
                    continue;
                }
                Statement put(*this, "INSERT OR REPLACE INTO day_projects(day, project, ms) VALUES(?, ?, ?)");
                put.bind(day).bind(project).bind(ms);
                put.step();
            }
        }
        run("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<std::pair<Millis, Millis>> DunmereStore::eventSpan() {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT min(ts_ms), max(ts_ms) FROM events");
    if (!s.step() || s.isNull(0)) {
        return std::nullopt;
    }
    return std::pair{s.integer(0), s.integer(1)};
}

// ---- Billing.

std::vector<BilledRange> DunmereStore::billedRanges() {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT id, first_day, last_day, billed_ms FROM billed_ranges ORDER BY first_day");
    std::vector<BilledRange> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3)});
    }
    return result;
}

std::optional<std::int64_t> DunmereStore::addBilledRange(const std::string& firstDay,
                                                         const std::string& lastDay,
                                                         const std::vector<BilledTotal>& totals) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    run("BEGIN IMMEDIATE");
    try {
        {
            Statement overlap(*this, "SELECT 1 FROM billed_ranges WHERE first_day <= ? AND last_day >= ?");
            overlap.bind(lastDay).bind(firstDay);
            if (overlap.step()) {
                run("COMMIT");
                return std::nullopt;
            }
        }
        Statement s(*this, "INSERT INTO billed_ranges(first_day, last_day, billed_ms) VALUES(?, ?, ?)");
        s.bind(firstDay).bind(lastDay).bind(nowMillis());
        s.step();
        const std::int64_t id = sqlite3_last_insert_rowid(m_db);
        for (const BilledTotal& total : totals) {
            Statement put(*this, "INSERT INTO billed_totals(day, project, ms) VALUES(?, ?, ?) "
                                 "ON CONFLICT(day, project) DO UPDATE SET ms = ms + excluded.ms");
            put.bind(total.day).bind(total.project).bind(total.ms);
            put.step();
        }
        run("COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<BilledTotal> DunmereStore::billedTotals(const std::string& firstDay, const std::string& lastDay) {
    std::lock_guard lock(m_mutex);
    Statement s(
        *this,
        "SELECT day, project, ms FROM billed_totals WHERE day >= ? AND day <= ? ORDER BY day, project");
    s.bind(firstDay).bind(lastDay);
    std::vector<BilledTotal> result;
    while (s.step()) {
        result.push_back({s.text(0), s.text(1), s.integer(2)});
    }
    return result;
}

} // namespace dunmere
