// The diary: observations written in the web app.
#include "Clock.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;

std::int64_t PostgresStore::addObservation(Millis timestamp, const std::string& text) {
    std::lock_guard lock(m_mutex);
    return m_db.run("INSERT INTO observations(ts_ms, text, created_ms) VALUES($1, $2, $3) RETURNING id",
                    {timestamp, text, nowMillis()})
        .integer(0, 0);
}

std::vector<Observation> PostgresStore::observationsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, ts_ms, text FROM observations WHERE ts_ms >= $1 AND ts_ms < $2 ORDER BY ts_ms, id",
                         {from, to});
    std::vector<Observation> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back({rows.integer(r, 0), rows.integer(r, 1), rows.text(r, 2)});
    }
    return result;
}

bool PostgresStore::deleteObservation(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    return m_db.run("DELETE FROM observations WHERE id = $1", {id}).changed() > 0;
}

} // namespace dunmere
