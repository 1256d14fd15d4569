#include "DunmereStore.h"

#include <cerrno>
#include <cstring>
#include <fstream>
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

} // namespace

// A cached prepared statement in use: binds by position, steps, and resets itself when done.
class DunmereStore::Statement {
public:
    Statement(DunmereStore& store, const char* sql) : m_store(store), m_stmt(store.prepared(sql)) {}
    ~Statement() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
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

DunmereStore::DunmereStore(fs::path folder)
    : m_folder(std::move(folder)), m_screenshots(m_folder / "screenshots") {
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
    int rc = sqlite3_open_v2(file.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 2000);
    try {
        exec("PRAGMA journal_mode=WAL");
        // WAL with NORMAL sync: a committed event survives a crash of this process; only a crash of
        // the whole machine can lose the last commits, and the database stays consistent either way.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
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
    for (auto& [sql, stmt] : m_statements) {
        sqlite3_finalize(stmt);
    }
    m_statements.clear();
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(m_db); // the last connection also removes the -wal and -shm files
    m_db = nullptr;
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
        exec("BEGIN IMMEDIATE");
        try {
            exec(kMigrations[step]);
            exec(("PRAGMA user_version=" + std::to_string(step + 1)).c_str());
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

StoredEvent DunmereStore::addEvent(const EventRecord& event) {
    std::lock_guard lock(m_mutex);
    requireOpen();
    // A resent copy is answered with the first one's id before anything is written: its screenshot
    // file has the same name as the first one's, which a failure below would remove.
    {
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
        Statement insert(
            *this, "INSERT INTO events(type, sensor, device, user, application, timestamp, ts_ms, path, "
                   "title, payload, screenshot, received_ms, dedup) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(dedup) DO NOTHING");
        insert.bind(event.type)
            .bind(event.sensor)
            .bind(event.device)
            .bind(event.user)
            .bind(event.application);
        insert.bind(event.timestampText).bind(event.timestamp).bind(event.path).bind(event.title);
        insert.bind(event.payloadJson);
        if (shotName) {
            insert.bind(*shotName);
        } else {
            insert.bindNull();
        }
        insert.bind(nowMillis()).bindBlob(event.dedupKey);
        insert.step();
        if (sqlite3_changes(m_db) == 0) {
            // Another process with this database stored the same event in between; the file just
            // written has the same name and bytes as the one its row points to.
            Statement find(*this, "SELECT id FROM events WHERE dedup = ?");
            find.bindBlob(event.dedupKey);
            find.step();
            return {find.integer(0), true};
        }
    } catch (...) {
        if (shotName) {
            std::error_code ignored;
            fs::remove(shotFile, ignored);
        }
        throw;
    }
    return {sqlite3_last_insert_rowid(m_db), false};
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

std::optional<fs::path> DunmereStore::screenshotFile(std::int64_t eventId) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT screenshot FROM events WHERE id = ? AND screenshot IS NOT NULL");
    s.bind(eventId);
    if (!s.step()) {
        return std::nullopt;
    }
    return m_folder / s.text(0);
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
    exec("BEGIN IMMEDIATE");
    try {
        if (!end) {
            Statement close(*this, "UPDATE activities SET end_ms = max(start_ms, ?) WHERE end_ms IS NULL");
            close.bind(start);
            close.step();
        }
        Statement s(*this, "INSERT INTO activities(project_id, name, start_ms, end_ms) VALUES(?, ?, ?, ?)");
        s.bind(projectId).bind(name).bind(start).bind(end);
        s.step();
        std::int64_t id = sqlite3_last_insert_rowid(m_db);
        exec("COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool DunmereStore::endActivity(std::int64_t id, Millis end) {
    std::lock_guard lock(m_mutex);
    Statement s(*this, "UPDATE activities SET end_ms = ? WHERE id = ?");
    s.bind(end).bind(id);
    s.step();
    return sqlite3_changes(m_db) > 0;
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

} // namespace dunmere
