// Edits kept apart from the recorded events: answers to away periods and time assigned by hand.
// A new one replaces the parts of earlier ones it overlaps.
#include "Clock.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

namespace {

AwayAnswer awayAnswerFrom(const Statement& s) {
    return AwayAnswer{s.integer(0), s.integer(1), s.integer(2), s.optionalText(3)};
}

ManualEntry manualEntryFrom(const Statement& s) {
    return ManualEntry{s.integer(0), s.integer(1), s.integer(2), s.text(3), s.text(4)};
}

} // namespace

// ---- Away answers.

std::int64_t SqliteStore::addAwayAnswer(Millis start, Millis end, const std::optional<std::string>& project) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    // Earlier answers keep only what lies outside the new one.
    std::vector<AwayAnswer> overlapping;
    {
        Statement s(m_db, "SELECT id, start_ms, end_ms, project FROM away_answers WHERE start_ms < ? AND end_ms > ?");
        s.bind(end).bind(start);
        while (s.step()) {
            overlapping.push_back(awayAnswerFrom(s));
        }
    }
    auto insert = [&](Millis from, Millis to, const std::optional<std::string>& name) {
        Statement s(m_db, "INSERT INTO away_answers(start_ms, end_ms, project, created_ms) VALUES(?, ?, ?, ?)");
        s.bind(from).bind(to).bind(name).bind(nowMillis());
        s.step();
        return m_db.lastInsertId();
    };
    for (const AwayAnswer& old : overlapping) {
        Statement remove(m_db, "DELETE FROM away_answers WHERE id = ?");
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
    dropDayProjects(start, end);
    transaction.commit();
    changed(start);
    return id;
}

std::vector<AwayAnswer> SqliteStore::awayAnswersBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, start_ms, end_ms, project FROM away_answers WHERE start_ms < ? AND end_ms > ? "
                      "ORDER BY start_ms");
    s.bind(to).bind(from);
    std::vector<AwayAnswer> result;
    while (s.step()) {
        result.push_back(awayAnswerFrom(s));
    }
    return result;
}

std::optional<AwayAnswer> SqliteStore::readAwayAnswer(std::int64_t id) {
    Statement s(m_db, "SELECT id, start_ms, end_ms, project FROM away_answers WHERE id = ?");
    s.bind(id);
    if (!s.step()) {
        return std::nullopt;
    }
    return awayAnswerFrom(s);
}

std::optional<AwayAnswer> SqliteStore::awayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    return readAwayAnswer(id);
}

std::optional<AwayAnswer> SqliteStore::deleteAwayAnswer(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    const std::optional<AwayAnswer> found = readAwayAnswer(id);
    if (found) {
        Statement remove(m_db, "DELETE FROM away_answers WHERE id = ?");
        remove.bind(id);
        remove.step();
        dropDayProjects(found->start, found->end);
        changed(found->start);
    }
    transaction.commit();
    return found;
}

// ---- Time assigned by hand.

std::int64_t SqliteStore::addManualEntry(const ManualEntry& entry) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::vector<ManualEntry> overlapping;
    {
        Statement s(m_db, "SELECT id, start_ms, end_ms, project, note FROM manual_entries "
                          "WHERE start_ms < ? AND end_ms > ?");
        s.bind(entry.end).bind(entry.start);
        while (s.step()) {
            overlapping.push_back(manualEntryFrom(s));
        }
    }
    auto insert = [&](const ManualEntry& e) {
        Statement s(m_db, "INSERT INTO manual_entries(start_ms, end_ms, project, note, created_ms) "
                          "VALUES(?, ?, ?, ?, ?)");
        s.bind(e.start).bind(e.end).bind(e.project).bind(e.note).bind(nowMillis());
        s.step();
        return m_db.lastInsertId();
    };
    // Earlier entries keep only what lies outside the new one.
    for (const ManualEntry& old : overlapping) {
        Statement remove(m_db, "DELETE FROM manual_entries WHERE id = ?");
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
    transaction.commit();
    return id;
}

std::vector<ManualEntry> SqliteStore::manualEntriesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    return readManualEntries(from, to);
}

std::vector<ManualEntry> SqliteStore::readManualEntries(Millis from, Millis to) {
    Statement s(m_db, "SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE start_ms < ? AND "
                      "end_ms > ? ORDER BY start_ms");
    s.bind(to).bind(from);
    std::vector<ManualEntry> result;
    while (s.step()) {
        result.push_back(manualEntryFrom(s));
    }
    return result;
}

std::optional<ManualEntry> SqliteStore::manualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, start_ms, end_ms, project, note FROM manual_entries WHERE id = ?");
    s.bind(id);
    if (!s.step()) {
        return std::nullopt;
    }
    return manualEntryFrom(s);
}

bool SqliteStore::deleteManualEntry(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Interval> span;
    {
        Statement s(m_db, "SELECT start_ms, end_ms FROM manual_entries WHERE id = ?");
        s.bind(id);
        if (s.step()) {
            span = Interval{s.integer(0), s.integer(1)};
        }
    }
    if (span) {
        Statement remove(m_db, "DELETE FROM manual_entries WHERE id = ?");
        remove.bind(id);
        remove.step();
        dropDays(span->start, span->end);
    }
    transaction.commit();
    return span.has_value();
}

} // namespace dunmere
