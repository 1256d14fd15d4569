#include "store/sqlite/SqliteAccountBook.h"

#include <algorithm>
#include <filesystem>

#include <sqlite3.h>

#include "store/Store.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

bool isAccountName(std::string_view name) {
    auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; };
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), allowed) &&
           name.front() != '.' && name.front() != '_' && name.front() != '-';
}

bool isDeviceName(std::string_view name) {
    return !name.empty() && name.size() <= 128 &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

SqliteAccountBook::SqliteAccountBook(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw StoreError("cannot create the data folder " + folder + ": " + error.message());
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    m_db.open(folder + "/accounts.sqlite", nullptr);
    sqlite3_busy_timeout(m_db.handle(), 5000); // the command line may be writing at the same moment
    m_db.exec("PRAGMA journal_mode=WAL;"
              "CREATE TABLE IF NOT EXISTS accounts ("
              "  name TEXT PRIMARY KEY, password TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL);"
              "CREATE TABLE IF NOT EXISTS tokens ("
              "  id INTEGER PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(name), device TEXT NOT NULL,"
              "  hash TEXT NOT NULL UNIQUE, created INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);");
}

bool SqliteAccountBook::addAccount(const std::string& name, Millis created) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "INSERT OR IGNORE INTO accounts(name, created) VALUES (?, ?)");
    s.bind(name).bind(created).step();
    return m_db.changes() == 1;
}

std::vector<std::string> SqliteAccountBook::accounts() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    sqlite::Statement s(m_db, "SELECT name FROM accounts ORDER BY name");
    while (s.step()) {
        names.push_back(s.text(0));
    }
    return names;
}

bool SqliteAccountBook::accountExists(const std::string& name) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "SELECT 1 FROM accounts WHERE name = ?");
    return s.bind(name).step();
}

bool SqliteAccountBook::setPasswordHash(const std::string& account, const std::string& hash) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "UPDATE accounts SET password = ? WHERE name = ?");
    s.bind(hash).bind(account).step();
    return m_db.changes() == 1;
}

std::string SqliteAccountBook::passwordHash(const std::string& account) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "SELECT password FROM accounts WHERE name = ?");
    return s.bind(account).step() ? s.text(0) : std::string();
}

std::int64_t SqliteAccountBook::addToken(const std::string& account, const std::string& device,
                                         const std::string& hash, Millis created) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "INSERT INTO tokens(account, device, hash, created) VALUES (?, ?, ?, ?)");
    s.bind(account).bind(device).bind(hash).bind(created).step();
    return m_db.lastInsertId();
}

std::optional<Caller> SqliteAccountBook::callerForToken(const std::string& hash) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "SELECT account, device FROM tokens WHERE hash = ? AND revoked = 0");
    if (!s.bind(hash).step()) {
        return std::nullopt;
    }
    return Caller{s.text(0), s.text(1)};
}

int SqliteAccountBook::revokeTokens(const std::string& account, const std::string& device) {
    std::lock_guard lock(m_mutex);
    sqlite::Statement s(m_db, "UPDATE tokens SET revoked = 1 WHERE account = ? AND device = ? AND revoked = 0");
    s.bind(account).bind(device).step();
    return m_db.changes();
}

std::vector<DeviceToken> SqliteAccountBook::tokens(const std::string& account) {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceToken> found;
    sqlite::Statement s(m_db, "SELECT id, device, created, revoked FROM tokens WHERE account = ? ORDER BY id");
    s.bind(account);
    while (s.step()) {
        found.push_back({s.integer(0), s.text(1), s.integer(2), s.integer(3) != 0});
    }
    return found;
}

} // namespace dunmere
