// Recorded events deleted or blanked for good, at the user's word: the rows, their screenshot
// files, and the spans of time nothing is known of any more.
#include <algorithm>

#include "Clock.h"
#include "store/ScreenshotFiles.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

namespace fs = std::filesystem;
using sqlite::Statement;
using sqlite::Transaction;

std::vector<PickedEvent> SqliteStore::pickEvents(const EventPick& pick) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    Statement s(m_db, "SELECT id, ts_ms, application, path, screenshot IS NOT NULL FROM events "
                      "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
    s.bind(pick.from).bind(pick.to);
    std::vector<PickedEvent> result;
    while (s.step()) {
        if (!pick.application.empty() && s.text(2) != pick.application) {
            continue;
        }
        if (!pick.site.empty() && hostOf(s.text(3)) != pick.site) {
            continue;
        }
        result.push_back({s.integer(0), s.integer(1), s.integer(4) != 0});
    }
    return result;
}

std::int64_t SqliteStore::deleteEvents(const std::vector<std::int64_t>& ids, const std::vector<ErasedTime>& erased) {
    std::vector<fs::path> files;
    {
        std::lock_guard lock(m_mutex);
        Transaction transaction(m_db);
        std::optional<Millis> first, last;
        auto reach = [&](Millis from, Millis to) {
            first = std::min(first.value_or(from), from);
            last = std::max(last.value_or(to), to);
        };
        for (const std::int64_t id : ids) {
            Statement find(m_db, "SELECT ts_ms, screenshot FROM events WHERE id = ?");
            find.bind(id);
            if (!find.step()) {
                continue;
            }
            reach(find.integer(0), find.integer(0));
            if (!find.isNull(1)) {
                files.push_back(m_folder / find.text(1));
            }
            Statement remove(m_db, "DELETE FROM events WHERE id = ?");
            remove.bind(id);
            remove.step();
        }
        for (const ErasedTime& span : erased) {
            Statement keep(m_db, "INSERT INTO erased_spans(start_ms, end_ms, resume_event, erased_ms) VALUES(?, ?, ?, ?)");
            keep.bind(span.start).bind(span.end);
            keep.bind(span.resumeEvent != 0 ? std::optional<std::int64_t>(span.resumeEvent) : std::nullopt);
            keep.bind(nowMillis());
            keep.step();
            reach(span.start, span.end);
        }
        if (first) {
            // A deleted event may have ended a window of the day before, or begun one that ran into
            // the next day.
            deleteAggregates(dayOf(*first - m_openGrace).key, dayOf(*last + m_openGrace).key);
            changed(*first - m_openGrace);
        }
        // The record of what the database holds goes down with it before the commit: a record
        // higher than the database would keep Dunmere from starting, a lower one is harmless.
        recordHeld();
        transaction.commit();
    }
    return removeScreenshotFiles(files);
}

void SqliteStore::blankEvents(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Millis> first, last;
    for (const std::int64_t id : ids) {
        Statement blank(m_db, "UPDATE events SET title = '', path = '', "
                              "payload = json_replace(payload, '$.path', '', '$.windowtitle', '') "
                              "WHERE id = ? RETURNING ts_ms");
        blank.bind(id);
        if (blank.step()) {
            first = std::min(first.value_or(blank.integer(0)), blank.integer(0));
            last = std::max(last.value_or(blank.integer(0)), blank.integer(0));
        }
        while (blank.step()) {
        }
    }
    if (first) {
        deleteAggregates(dayOf(*first).key, dayOf(*last + m_openGrace).key);
        changed(*first);
    }
    transaction.commit();
}

std::vector<ErasedSpan> SqliteStore::readErased(Millis from, Millis to) {
    // A resumed window whose own event was deleted since resumes nothing.
    Statement s(m_db, "SELECT x.start_ms, x.end_ms, e.id, e.application, e.path, e.title FROM erased_spans x "
                      "LEFT JOIN events e ON e.id = x.resume_event "
                      "WHERE x.start_ms < ? AND x.end_ms > ? ORDER BY x.start_ms");
    s.bind(to).bind(from);
    std::vector<ErasedSpan> result;
    while (s.step()) {
        ErasedSpan span{s.integer(0), s.integer(1), std::nullopt};
        if (!s.isNull(2)) {
            FocusEvent again;
            again.id = s.integer(2);
            again.application = s.text(3);
            again.path = s.text(4);
            again.title = s.text(5);
            span.resume = std::move(again);
        }
        result.push_back(std::move(span));
    }
    return result;
}

} // namespace dunmere
