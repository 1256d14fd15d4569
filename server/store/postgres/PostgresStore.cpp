// Connecting, closing, and what a change tells the observer.
#include "store/postgres/PostgresStore.h"

#include "Clock.h"
#include "store/ScreenshotFiles.h"
#include "store/postgres/Schema.h"

namespace dunmere {

bool PostgresStore::isUrl(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

PostgresStore::PostgresStore(const std::string& url, const std::string& folder) : m_folder(folder) {
    prepareDataFolder(m_folder);
    m_db.open(url);
    postgres::migrate(m_db);
    // The version starts from the clock, so that a database made anew never repeats a tag a client
    // still holds.
    m_db.run("SELECT CASE WHEN is_called THEN last_value ELSE setval('projects_version', $1) END "
             "FROM projects_version",
             {nowMillis()});
}

PostgresStore::~PostgresStore() { close(); }

void PostgresStore::close() {
    std::lock_guard lock(m_mutex);
    if (!m_db.isOpen()) {
        return;
    }
    if (const auto contact = m_contact.unwritten()) {
        try {
            m_db.run("INSERT INTO client_contacts(start_ms, end_ms) VALUES($1, $2) "
                     "ON CONFLICT(start_ms) DO UPDATE SET end_ms = GREATEST(client_contacts.end_ms, excluded.end_ms)",
                     {contact->start, contact->end});
        } catch (const StoreError&) {
            // The last minute of contact is lost with the server; the events are not.
        }
    }
    m_db.close();
}

std::optional<std::string> PostgresStore::unreachable() {
    std::lock_guard lock(m_mutex);
    std::string problem;
    // A connection the server ended is noticed by the first statement and made anew by the next.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m_db.run("SELECT 1");
            return std::nullopt;
        } catch (const StoreError& error) {
            problem = error.what();
            if (!m_db.isOpen()) {
                break;
            }
        }
    }
    return problem;
}

std::string PostgresStore::describe() {
    std::lock_guard lock(m_mutex);
    return m_db.describe();
}

void PostgresStore::setChangeObserver(std::function<void(std::optional<Millis> from)> observer) {
    std::lock_guard lock(m_mutex);
    m_changeObserver = std::move(observer);
}

void PostgresStore::changed(std::optional<Millis> from) {
    if (m_changeObserver) {
        m_changeObserver(from);
    }
}

void PostgresStore::bumpProjectsVersion() { m_db.run("SELECT nextval('projects_version')"); }

std::int64_t PostgresStore::projectsVersion() {
    std::lock_guard lock(m_mutex);
    return m_db.run("SELECT last_value FROM projects_version").integer(0, 0);
}

} // namespace dunmere
