// Events: storing them (once each) and reading their rows.
#include <algorithm>
#include <system_error>

#include "Clock.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

namespace fs = std::filesystem;
using sqlite::Statement;
using sqlite::Transaction;

std::optional<std::int64_t> SqliteStore::storedEventId(const std::string& dedupKey) {
    Statement find(m_db, "SELECT id FROM events WHERE dedup = ?");
    find.bindBlob(dedupKey);
    if (!find.step()) {
        return std::nullopt;
    }
    return find.integer(0);
}

bool SqliteStore::insertEvent(const EventRecord& event, const std::optional<std::string>& shotName) {
    Statement insert(m_db, "INSERT INTO events(type, sensor, device, user, application, timestamp, ts_ms, path, "
                           "title, payload, screenshot, received_ms, dedup) "
                           "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(dedup) DO NOTHING");
    // The event outlives the statement's step: its texts are bound without copies.
    insert.bindStatic(event.type)
        .bindStatic(event.sensor)
        .bindStatic(event.device)
        .bindStatic(event.user)
        .bindStatic(event.application);
    insert.bindStatic(event.timestampText).bind(event.timestamp).bindStatic(event.path).bindStatic(event.title);
    insert.bindStatic(event.payloadJson);
    if (shotName) {
        insert.bindStatic(*shotName);
    } else {
        insert.bindNull();
    }
    insert.bind(nowMillis()).bindBlob(event.dedupKey);
    insert.step();
    return m_db.changes() != 0;
}

StoredEvent SqliteStore::addEvent(const EventRecord& event) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    // A resent copy with a screenshot is answered with the first one's id before anything is
    // written: its screenshot file has the same name as the first one's, which a failure below would
    // remove. Without a screenshot the insert itself finds the copy (it changes no row).
    if (event.screenshotJpeg) {
        if (auto id = storedEventId(event.dedupKey)) {
            return {*id, true};
        }
    }
    std::optional<std::string> shotName;
    if (event.screenshotJpeg) {
        shotName = writeScreenshot(event);
    }
    try {
        // Usually no kept aggregate is reached and the row alone is written, in one statement's own
        // transaction; otherwise the aggregates it reaches go in the same transaction.
        std::optional<Transaction> transaction;
        if (aggregatesMayReach(event.timestamp)) {
            transaction.emplace(m_db);
        }
        if (!insertEvent(event, shotName)) {
            // A resent copy without a screenshot, or another process with this database stored the
            // same event in between (the file just written has the same name and bytes as the one
            // its row points to).
            if (transaction) {
                transaction->commit();
            }
            return {storedEventId(event.dedupKey).value_or(0), true};
        }
        const std::int64_t id = m_db.lastInsertId();
        if (transaction) {
            dropAggregatesFrom(event.timestamp);
            transaction->commit();
        } else {
            changed(event.timestamp - m_openGrace);
        }
        m_lastEventId = std::max(m_lastEventId, id);
        if (shotName) {
            m_unsyncedShots.push_back(*shotName);
        }
        return {id, false};
    } catch (...) {
        if (shotName) {
            std::error_code ignored;
            fs::remove(m_folder / *shotName, ignored);
        }
        throw;
    }
}

std::int64_t SqliteStore::eventCount() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT count(*) FROM events");
    s.step();
    return s.integer(0);
}

std::vector<EventRow> SqliteStore::eventRowsBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    std::vector<EventRow> rows;
    auto addRows = [&](Statement& s) {
        while (s.step()) {
            EventRow row{s.integer(0), s.text(1), s.integer(2), s.text(3), s.text(4), s.text(5), s.integer(6) != 0};
            if (!s.isNull(7)) {
                row.idleSinceSeconds = s.real(7);
            }
            rows.push_back(std::move(row));
        }
    };
    {
        Statement before(m_db, "SELECT id, type, ts_ms, application, path, title, screenshot IS NOT NULL, "
                               "json_extract(payload, '$.idlesinceseconds') FROM events "
                               "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        addRows(before);
    }
    Statement s(m_db, "SELECT id, type, ts_ms, application, path, title, screenshot IS NOT NULL, "
                      "json_extract(payload, '$.idlesinceseconds') FROM events "
                      "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
    s.bind(from).bind(to);
    addRows(s);
    return rows;
}

std::optional<std::pair<Millis, Millis>> SqliteStore::eventSpan() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT min(ts_ms), max(ts_ms) FROM events");
    if (!s.step() || s.isNull(0)) {
        return std::nullopt;
    }
    return std::pair{s.integer(0), s.integer(1)};
}

} // namespace dunmere
