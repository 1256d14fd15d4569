// Edits kept apart from the recorded events: answers to away periods and time assigned by hand.
// A new one replaces the parts of earlier ones it overlaps.
#include "Clock.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;
using postgres::Transaction;

namespace {

AwayAnswer awayAnswerFrom(const Rows& rows, int r) {
    std::optional<std::string> project;
    if (!rows.isNull(r, 3)) {
        project = rows.text(r, 3);
    }
    return AwayAnswer{rows.integer(r, 0), rows.integer(r, 1), rows.integer(r, 2), project};
}

ManualEntry manualEntryFrom(const Rows& rows, int r) {
    return ManualEntry{rows.integer(r, 0), rows.integer(r, 1), rows.integer(r, 2), rows.text(r, 3), rows.text(r, 4)};
}

// Writers of one kind of edit take turns, so that two processes never both keep an overlap.
constexpr const char* kLockAwayAnswers = "LOCK TABLE away_answers IN SHARE ROW EXCLUSIVE MODE";
constexpr const char* kLockManualEntries = "LOCK TABLE manual_entries IN SHARE ROW EXCLUSIVE MODE";

} // namespace

// ---- Away answers.

std::int64_t PostgresStore::addAwayAnswer(Millis start, Millis end, const std::optional<std::string>& project) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockAwayAnswers);
    // Earlier answers keep only what lies outside the new one.
    std::vector<AwayAnswer> overlapping;
    {
        Rows rows = m_db.run("SELECT id, start_ms, end_ms, project FROM away_answers WHERE start_ms < $1 AND end_ms > $2",
                             {end, start});
        for (int r = 0; r < rows.count(); ++r) {
            overlapping.push_back(awayAnswerFrom(rows, r));
        }
    }
    auto insert = [&](Millis from, Millis to, const std::optional<std::string>& name) {
        return m_db.run("INSERT INTO away_answers(start_ms, end_ms, project, created_ms) VALUES($1, $2, $3, $4) "
                        "RETURNING id",
                        {from, to, name, nowMillis()})
            .integer(0, 0);
    };
    for (const AwayAnswer& old : overlapping) {
        m_db.run("DELETE FROM away_answers WHERE id = $1", {old.id});
        if (old.start < start) {
            insert(old.start, start, old.project);
        }
        if (old.end > end) {
            insert(end, old.end, old.project);
        }
    }
    const std::int64_t id = insert(start, end, project);
    transaction.commit();
    changed(start);
    return id;
}

std::vector<AwayAnswer> PostgresStore::awayAnswersBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, start_ms, end_ms, project FROM away_answers WHERE start_ms < $1 AND end_ms > $2 "
                         "ORDER BY start_ms",
                         {to, from});
    std::vector<AwayAnswer> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back(awayAnswerFrom(rows, r));
    }
    return result;
}

std::optional<AwayAnswer> PostgresStore::awayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, start_ms, end_ms, project FROM away_answers WHERE id = $1", {id});
    if (rows.empty()) {
        return std::nullopt;
    }
    return awayAnswerFrom(rows, 0);
}

std::optional<AwayAnswer> PostgresStore::deleteAwayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("DELETE FROM away_answers WHERE id = $1 RETURNING id, start_ms, end_ms, project", {id});
    if (rows.empty()) {
        return std::nullopt;
    }
    AwayAnswer found = awayAnswerFrom(rows, 0);
    changed(found.start);
    return found;
}

// ---- Time assigned by hand.

std::int64_t PostgresStore::addManualEntry(const ManualEntry& entry) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockManualEntries);
    std::vector<ManualEntry> overlapping;
    {
        Rows rows = m_db.run("SELECT id, start_ms, end_ms, project, note FROM manual_entries "
                             "WHERE start_ms < $1 AND end_ms > $2",
                             {entry.end, entry.start});
        for (int r = 0; r < rows.count(); ++r) {
            overlapping.push_back(manualEntryFrom(rows, r));
        }
    }
    auto insert = [&](const ManualEntry& e) {
        return m_db.run("INSERT INTO manual_entries(start_ms, end_ms, project, note, created_ms) "
                        "VALUES($1, $2, $3, $4, $5) RETURNING id",
                        {e.start, e.end, e.project, e.note, nowMillis()})
            .integer(0, 0);
    };
    // Earlier entries keep only what lies outside the new one.
    for (const ManualEntry& old : overlapping) {
        m_db.run("DELETE FROM manual_entries WHERE id = $1", {old.id});
        if (old.start < entry.start) {
            insert({0, old.start, entry.start, old.project, old.note});
        }
        if (old.end > entry.end) {
            insert({0, entry.end, old.end, old.project, old.note});
        }
    }
    const std::int64_t id = insert(entry);
    transaction.commit();
    changed(entry.start);
    return id;
}

std::vector<ManualEntry> PostgresStore::manualEntriesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    return readManualEntries(from, to);
}

std::vector<ManualEntry> PostgresStore::readManualEntries(Millis from, Millis to) {
    Rows rows = m_db.run("SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE start_ms < $1 AND "
                         "end_ms > $2 ORDER BY start_ms",
                         {to, from});
    std::vector<ManualEntry> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back(manualEntryFrom(rows, r));
    }
    return result;
}

std::optional<ManualEntry> PostgresStore::manualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE id = $1", {id});
    if (rows.empty()) {
        return std::nullopt;
    }
    return manualEntryFrom(rows, 0);
}

bool PostgresStore::deleteManualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("DELETE FROM manual_entries WHERE id = $1 RETURNING start_ms", {id});
    if (rows.empty()) {
        return false;
    }
    changed(rows.integer(0, 0));
    return true;
}

} // namespace dunmere
