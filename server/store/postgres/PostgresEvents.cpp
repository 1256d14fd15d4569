// Events (stored once each, by any process) and their screenshots.
#include <system_error>

#include "Clock.h"
#include "store/ScreenshotFiles.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

namespace fs = std::filesystem;
using postgres::Param;
using postgres::Rows;

namespace {

// The columns of an EventRow; the idle seconds only when the payload holds a number there.
constexpr const char* kRowColumns =
    "SELECT id, type, ts_ms, application, path, title, screenshot IS NOT NULL, "
    "CASE WHEN jsonb_typeof(payload::jsonb -> 'idlesinceseconds') = 'number' "
    "THEN (payload::jsonb ->> 'idlesinceseconds')::float8 END FROM events ";

void addRows(const Rows& rows, std::vector<EventRow>& out) {
    for (int r = 0; r < rows.count(); ++r) {
        EventRow row{rows.integer(r, 0), rows.text(r, 1), rows.integer(r, 2), rows.text(r, 3),
                     rows.text(r, 4),    rows.text(r, 5), rows.boolean(r, 6)};
        if (!rows.isNull(r, 7)) {
            row.idleSinceSeconds = rows.real(r, 7);
        }
        out.push_back(std::move(row));
    }
}

} // namespace

std::optional<std::int64_t> PostgresStore::storedEventId(const std::string& dedupKey) {
    Rows rows = m_db.run("SELECT id FROM events WHERE dedup = $1", {Param::bytes(dedupKey)});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.integer(0, 0);
}

std::optional<std::int64_t> PostgresStore::durableEventsThrough() {
    const std::int64_t through = m_committedThrough.load();
    return through > 0 ? std::optional<std::int64_t>(through) : std::nullopt;
}

StoredEvent PostgresStore::addEvent(const EventRecord& event) {
    StoredEvent stored = addEventCommitted(event);
    std::int64_t known = m_committedThrough.load();
    while (stored.id > known && !m_committedThrough.compare_exchange_weak(known, stored.id)) {
    }
    return stored;
}

StoredEvent PostgresStore::addEventCommitted(const EventRecord& event) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    // A resent copy with a screenshot is answered with the first one's id before anything is
    // written: its file has the same name as the first one's, which a failure below would remove.
    if (event.screenshotJpeg) {
        if (auto id = storedEventId(event.dedupKey)) {
            return {*id, true};
        }
    }
    std::optional<std::string> shotName;
    if (event.screenshotJpeg) {
        shotName = writeScreenshotFile(m_folder, event);
    }
    try {
        // The key's unique constraint decides between two processes storing the same event at once:
        // the second insert waits for the first and then writes nothing.
        Rows inserted = m_db.run(
            "INSERT INTO events(type, sensor, device, \"user\", application, timestamp, ts_ms, path, title, "
            "payload, screenshot, received_ms, dedup) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
            "ON CONFLICT(dedup) DO NOTHING RETURNING id",
            {event.type, event.sensor, event.device, event.user, event.application, event.timestampText,
             event.timestamp, event.path, event.title, event.payloadJson, shotName, nowMillis(),
             Param::bytes(event.dedupKey)});
        if (inserted.empty()) {
            // Another process stored it in between (a file just written has the same name and bytes
            // as the one its row points to).
            return {storedEventId(event.dedupKey).value_or(0), true};
        }
        changed(event.timestamp - m_openGrace);
        return {inserted.integer(0, 0), false};
    } catch (...) {
        if (shotName) {
            std::error_code ignored;
            fs::remove(m_folder / *shotName, ignored);
        }
        throw;
    }
}

std::int64_t PostgresStore::eventCount() {
    std::lock_guard lock(m_mutex);
    return m_db.run("SELECT count(*) FROM events").integer(0, 0);
}

std::vector<EventRow> PostgresStore::eventRowsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    std::vector<EventRow> rows;
    addRows(m_db.run(std::string(kRowColumns) + "WHERE ts_ms < $1 ORDER BY ts_ms DESC, id DESC LIMIT 1", {from}),
            rows);
    addRows(m_db.run(std::string(kRowColumns) + "WHERE ts_ms >= $1 AND ts_ms < $2 ORDER BY ts_ms, id", {from, to}),
            rows);
    return rows;
}

std::optional<std::pair<Millis, Millis>> PostgresStore::eventSpan() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT min(ts_ms), max(ts_ms) FROM events");
    if (rows.isNull(0, 0)) {
        return std::nullopt;
    }
    return std::pair{rows.integer(0, 0), rows.integer(0, 1)};
}

std::optional<std::string> PostgresStore::screenshotFile(std::int64_t eventId) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT screenshot FROM events WHERE id = $1 AND screenshot IS NOT NULL", {eventId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return (m_folder / rows.text(0, 0)).string();
}

} // namespace dunmere
