#include "store/postgres/PostgresAccountBook.h"

#include <stdexcept>

#include "store/Store.h"

namespace dunmere {

namespace {

// The schema of an account: its name, which isAccountName limits to a-z, 0-9, '.', '_' and '-',
// quoted as an identifier.
std::string schemaOf(const std::string& account) {
    if (!isAccountName(account)) {
        throw StoreError("not an account name: " + account);
    }
    return "\"account_" + account + "\"";
}

} // namespace

PostgresAccountBook::PostgresAccountBook(const std::string& url) {
    m_db.open(url);
    m_db.exec("CREATE TABLE IF NOT EXISTS dunmere_accounts("
              "  name TEXT PRIMARY KEY, password TEXT NOT NULL DEFAULT '', created_ms BIGINT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS dunmere_tokens("
              "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
              "  account TEXT NOT NULL REFERENCES dunmere_accounts(name), device TEXT NOT NULL,"
              "  hash TEXT NOT NULL UNIQUE, created_ms BIGINT NOT NULL, revoked BOOLEAN NOT NULL DEFAULT FALSE);");
}

bool PostgresAccountBook::addAccount(const std::string& name, Millis created) {
    std::lock_guard lock(m_mutex);
    const bool added = m_db.run("INSERT INTO dunmere_accounts(name, created_ms) VALUES($1, $2) ON CONFLICT DO NOTHING",
                                {name, created})
                           .changed() == 1;
    if (added) {
        m_db.exec(("CREATE SCHEMA IF NOT EXISTS " + schemaOf(name)).c_str());
    }
    return added;
}

std::vector<std::string> PostgresAccountBook::accounts() {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.run("SELECT name FROM dunmere_accounts ORDER BY name");
    std::vector<std::string> names;
    for (int i = 0; i < rows.count(); ++i) {
        names.push_back(rows.text(i, 0));
    }
    return names;
}

bool PostgresAccountBook::accountExists(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return !m_db.run("SELECT 1 FROM dunmere_accounts WHERE name = $1", {name}).empty();
}

bool PostgresAccountBook::setPasswordHash(const std::string& account, const std::string& hash) {
    std::lock_guard lock(m_mutex);
    return m_db.run("UPDATE dunmere_accounts SET password = $1 WHERE name = $2", {hash, account}).changed() == 1;
}

std::string PostgresAccountBook::passwordHash(const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.run("SELECT password FROM dunmere_accounts WHERE name = $1", {account});
    return rows.empty() ? std::string() : rows.text(0, 0);
}

std::int64_t PostgresAccountBook::addToken(const std::string& account, const std::string& device,
                                           const std::string& hash, Millis created) {
    std::lock_guard lock(m_mutex);
    return m_db
        .run("INSERT INTO dunmere_tokens(account, device, hash, created_ms) VALUES($1, $2, $3, $4) RETURNING id",
             {account, device, hash, created})
        .integer(0, 0);
}

std::optional<Caller> PostgresAccountBook::callerForToken(const std::string& hash) {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.run("SELECT account, device FROM dunmere_tokens WHERE hash = $1 AND NOT revoked", {hash});
    if (rows.empty()) {
        return std::nullopt;
    }
    return Caller{rows.text(0, 0), rows.text(0, 1)};
}

int PostgresAccountBook::revokeTokens(const std::string& account, const std::string& device) {
    std::lock_guard lock(m_mutex);
    return m_db
        .run("UPDATE dunmere_tokens SET revoked = TRUE WHERE account = $1 AND device = $2 AND NOT revoked",
             {account, device})
        .changed();
}

std::vector<DeviceToken> PostgresAccountBook::tokens(const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.run("SELECT id, device, created_ms, revoked FROM dunmere_tokens WHERE account = $1 ORDER BY id",
                         {account});
    std::vector<DeviceToken> found;
    for (int i = 0; i < rows.count(); ++i) {
        found.push_back({rows.integer(i, 0), rows.text(i, 1), rows.integer(i, 2), rows.boolean(i, 3)});
    }
    return found;
}

std::string PostgresAccountBook::accountUrl(const std::string& url, const std::string& account) {
    schemaOf(account); // refuses anything but an account name
    // libpq's "options" parameter, percent-encoded: -c search_path="account_NAME"
    std::string encoded = "-c%20search_path%3D%22account_" + account + "%22";
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=" + encoded;
}

} // namespace dunmere
