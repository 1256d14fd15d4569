// The timeline read from the events, and the spans of client contact that bound open windows.
#include <algorithm>

#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;

namespace {

// Type, ms, application, path, title, the idle seconds of idle events, id, and whether the event
// carries a screenshot.
constexpr const char* kFocusColumns =
    "SELECT type, ts_ms, application, path, title, CASE WHEN type IN ('userIdleStart', 'userIdleEnd') AND "
    "jsonb_typeof(payload::jsonb -> 'idlesinceseconds') = 'number' THEN (payload::jsonb ->> 'idlesinceseconds')::float8 END, "
    "id, screenshot IS NOT NULL FROM events ";

void readEvents(const Rows& rows, std::vector<FocusEvent>& events, bool screenshots) {
    for (int r = 0; r < rows.count(); ++r) {
        FocusEvent e{rows.text(r, 0), rows.integer(r, 1), rows.text(r, 2),    rows.text(r, 3),
                     rows.text(r, 4), std::nullopt,       rows.integer(r, 6), screenshots && rows.boolean(r, 7)};
        if (!rows.isNull(r, 5)) {
            e.idleSeconds = rows.real(r, 5);
        }
        events.push_back(std::move(e));
    }
}

} // namespace

void PostgresStore::noteClientContact(Millis at) {
    std::lock_guard lock(m_mutex);
    if (!m_db.isOpen()) {
        return;
    }
    const auto span = m_contact.heard(at);
    if (!span) {
        return;
    }
    m_db.run("INSERT INTO client_contacts(start_ms, end_ms) VALUES($1, $2) "
             "ON CONFLICT(start_ms) DO UPDATE SET end_ms = GREATEST(client_contacts.end_ms, excluded.end_ms)",
             {span->start, span->end});
    m_contact.written(*span);
}

void PostgresStore::setOpenWindowGrace(Millis grace) {
    std::lock_guard lock(m_mutex);
    m_openGrace = std::max<Millis>(grace, 0);
}

OpenEnds PostgresStore::openEnds(Millis now) const {
    OpenEnds ends;
    ends.now = now;
    ends.grace = m_openGrace;
    return ends;
}

OpenEnds PostgresStore::readContacts(Millis from, Millis to, OpenEnds ends) {
    Rows rows = m_db.run("SELECT start_ms, end_ms FROM client_contacts WHERE end_ms >= $1 AND start_ms <= $2 "
                         "ORDER BY start_ms",
                         {from, to});
    for (int r = 0; r < rows.count(); ++r) {
        ends.contacts.push_back({rows.integer(r, 0), rows.integer(r, 1)});
    }
    m_contact.complete(ends.contacts);
    return ends;
}

std::vector<FocusEvent> PostgresStore::readFocusEvents(Millis from, Millis to, bool screenshots) {
    std::vector<FocusEvent> events;
    readEvents(m_db.run(std::string(kFocusColumns) + "WHERE ts_ms < $1 ORDER BY ts_ms DESC, id DESC LIMIT 1", {from}),
               events, false);
    readEvents(m_db.run(std::string(kFocusColumns) + "WHERE ts_ms >= $1 AND ts_ms < $2 ORDER BY ts_ms, id", {from, to}),
               events, screenshots);
    // A window still in front at `to` may be ended by its focus loss or an idle start any time
    // later; the first focus or idle event from `to` on tells whether it was.
    readEvents(m_db.run(std::string(kFocusColumns) +
                            "WHERE ts_ms >= $1 AND type IN ('applicationDidGetFocus', 'applicationDidLoseFocus', "
                            "'userIdleStart', 'userIdleEnd') ORDER BY ts_ms, id LIMIT 1",
                        {to}),
               events, screenshots);
    return events;
}

FocusTimeline PostgresStore::readTimeline(Millis from, Millis to, Millis now) {
    const OpenEnds ends = openEnds(now);
    // Events up to a grace after the range tell how a window open at its end ends.
    std::vector<FocusEvent> events = readFocusEvents(from, to + ends.grace, false);
    const std::vector<ErasedSpan> erased =
        readErased(events.empty() ? from : std::min(from, events.front().ms), to + ends.grace);
    markErased(events, erased);
    FocusTimeline timeline = focusTimeline(events, from, to, readContacts(from - ends.grace, to, ends));
    cutErased(timeline, erased);
    return timeline;
}

FocusTimeline PostgresStore::timeline(Millis from, Millis to, Millis now) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    return readTimeline(from, to, now);
}

DayTimeline PostgresStore::dayTimeline(Millis from, Millis to, Millis until, Millis now) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    DayTimeline day;
    day.eventCount = m_db.run("SELECT count(*) FROM events WHERE ts_ms >= $1 AND ts_ms < $2", {from, to}).integer(0, 0);
    const OpenEnds ends = openEnds(now);
    std::vector<FocusEvent> events = readFocusEvents(from, until + ends.grace, true);
    const std::vector<ErasedSpan> erased =
        readErased(events.empty() ? from : std::min(from, events.front().ms), until + ends.grace);
    markErased(events, erased);
    day.timeline = focusTimeline(events, from, until, readContacts(from - ends.grace, until, ends));
    cutErased(day.timeline, erased);
    return day;
}

} // namespace dunmere
