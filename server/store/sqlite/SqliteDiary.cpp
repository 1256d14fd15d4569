// The diary: observations written in the web app.
#include "Clock.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

using sqlite::Statement;

std::int64_t SqliteStore::addObservation(Millis timestamp, const std::string& text) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "INSERT INTO observations(ts_ms, text, created_ms) VALUES(?, ?, ?)");
    s.bind(timestamp).bind(text).bind(nowMillis());
    s.step();
    return m_db.lastInsertId();
}

std::vector<Observation> SqliteStore::observationsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, ts_ms, text FROM observations WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
    s.bind(from).bind(to);
    std::vector<Observation> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.integer(1), s.text(2)});
    }
    return result;
}

bool SqliteStore::deleteObservation(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "DELETE FROM observations WHERE id = ?");
    s.bind(id);
    s.step();
    return m_db.changes() > 0;
}

} // namespace dunmere
