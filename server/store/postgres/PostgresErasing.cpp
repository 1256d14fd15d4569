// Recorded events deleted or blanked for good, at the user's word: the rows, their screenshot
// files, and the spans of time nothing is known of any more.
#include <algorithm>

#include "Clock.h"
#include "store/ScreenshotFiles.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

namespace fs = std::filesystem;
using postgres::Rows;
using postgres::Transaction;

std::vector<PickedEvent> PostgresStore::pickEvents(const EventPick& pick) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    Rows rows = m_db.run("SELECT id, ts_ms, application, path, screenshot IS NOT NULL FROM events "
                         "WHERE ts_ms >= $1 AND ts_ms < $2 ORDER BY ts_ms, id",
                         {pick.from, pick.to});
    std::vector<PickedEvent> result;
    for (int r = 0; r < rows.count(); ++r) {
        if (!pick.application.empty() && rows.text(r, 2) != pick.application) {
            continue;
        }
        if (!pick.site.empty() && hostOf(rows.text(r, 3)) != pick.site) {
            continue;
        }
        result.push_back({rows.integer(r, 0), rows.integer(r, 1), rows.boolean(r, 4)});
    }
    return result;
}

std::int64_t PostgresStore::deleteEvents(const std::vector<std::int64_t>& ids, const std::vector<ErasedTime>& erased) {
    std::vector<fs::path> files;
    {
        std::lock_guard lock(m_mutex);
        Transaction transaction(m_db);
        std::optional<Millis> first;
        for (const std::int64_t id : ids) {
            Rows removed = m_db.run("DELETE FROM events WHERE id = $1 RETURNING ts_ms, screenshot", {id});
            if (removed.empty()) {
                continue;
            }
            first = std::min(first.value_or(removed.integer(0, 0)), removed.integer(0, 0));
            if (!removed.isNull(0, 1)) {
                files.push_back(m_folder / removed.text(0, 1));
            }
        }
        for (const ErasedTime& span : erased) {
            m_db.run("INSERT INTO erased_spans(start_ms, end_ms, resume_event, erased_ms) VALUES($1, $2, $3, $4)",
                     {span.start, span.end,
                      span.resumeEvent != 0 ? std::optional<std::int64_t>(span.resumeEvent) : std::nullopt,
                      nowMillis()});
            first = std::min(first.value_or(span.start), span.start);
        }
        transaction.commit();
        if (first) {
            // A deleted event may have ended a window of the day before.
            changed(*first - m_openGrace);
        }
    }
    return removeScreenshotFiles(files);
}

void PostgresStore::blankEvents(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Millis> first;
    for (const std::int64_t id : ids) {
        // Only the members the payload has are blanked (as they are kept: a title or address).
        Rows blanked = m_db.run(
            "UPDATE events SET title = '', path = '', payload = jsonb_set(jsonb_set(payload::jsonb, '{path}', "
            "'\"\"', false), '{windowtitle}', '\"\"', false)::text WHERE id = $1 RETURNING ts_ms",
            {id});
        if (!blanked.empty()) {
            first = std::min(first.value_or(blanked.integer(0, 0)), blanked.integer(0, 0));
        }
    }
    transaction.commit();
    if (first) {
        changed(*first);
    }
}

std::vector<ErasedSpan> PostgresStore::readErased(Millis from, Millis to) {
    // A resumed window whose own event was deleted since resumes nothing.
    Rows rows = m_db.run("SELECT x.start_ms, x.end_ms, e.id, e.application, e.path, e.title FROM erased_spans x "
                         "LEFT JOIN events e ON e.id = x.resume_event "
                         "WHERE x.start_ms < $1 AND x.end_ms > $2 ORDER BY x.start_ms",
                         {to, from});
    std::vector<ErasedSpan> result;
    for (int r = 0; r < rows.count(); ++r) {
        ErasedSpan span{rows.integer(r, 0), rows.integer(r, 1), std::nullopt};
        if (!rows.isNull(r, 2)) {
            FocusEvent again;
            again.id = rows.integer(r, 2);
            again.application = rows.text(r, 3);
            again.path = rows.text(r, 4);
            again.title = rows.text(r, 5);
            span.resume = std::move(again);
        }
        result.push_back(std::move(span));
    }
    return result;
}

} // namespace dunmere
