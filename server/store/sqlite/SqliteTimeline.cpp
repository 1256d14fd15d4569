// The timeline read from the events, and the spans of client contact that bound open windows.
#include <algorithm>

#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

using sqlite::Statement;

void SqliteStore::noteClientContact(Millis at) {
    std::lock_guard lock(m_mutex);
    if (!m_db.isOpen()) {
        return;
    }
    const auto span = m_contact.heard(at);
    if (!span) {
        return;
    }
    Statement s(m_db, "INSERT INTO client_contacts(start_ms, end_ms) VALUES(?, ?) "
                      "ON CONFLICT(start_ms) DO UPDATE SET end_ms = max(end_ms, excluded.end_ms)");
    s.bind(span->start).bind(span->end);
    s.step();
    m_contact.written(*span);
}

void SqliteStore::setOpenWindowGrace(Millis grace) {
    std::lock_guard lock(m_mutex);
    m_openGrace = std::max<Millis>(grace, 0);
}

OpenEnds SqliteStore::openEnds(Millis now) const {
    OpenEnds ends;
    ends.now = now;
    ends.grace = m_openGrace;
    return ends;
}

OpenEnds SqliteStore::readContacts(Millis from, Millis to, OpenEnds ends) {
    Statement s(m_db, "SELECT start_ms, end_ms FROM client_contacts WHERE end_ms >= ? AND start_ms <= ? "
                      "ORDER BY start_ms");
    s.bind(from).bind(to);
    while (s.step()) {
        ends.contacts.push_back({s.integer(0), s.integer(1)});
    }
    m_contact.complete(ends.contacts);
    return ends;
}

FocusTimeline SqliteStore::timeline(Millis from, Millis to, Millis now) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    return readTimeline(from, to, now);
}

FocusTimeline SqliteStore::readTimeline(Millis from, Millis to, Millis now) {
    const OpenEnds ends = openEnds(now);
    // Events up to a grace after the range tell how a window open at its end ends.
    std::vector<FocusEvent> events = readFocusEvents(from, to + ends.grace);
    const std::vector<ErasedSpan> erased = readErased(events.empty() ? from : std::min(from, events.front().ms), to + ends.grace);
    markErased(events, erased);
    FocusTimeline timeline = focusTimeline(events, from, to, readContacts(from - ends.grace, to, ends));
    cutErased(timeline, erased);
    return timeline;
}

namespace {

// Reads focus events from the rows of `s`: type, ms, application, path, title, idle seconds or
// null, id, and (with `screenshots`) whether the event carries a screenshot.
void readEvents(Statement& s, std::vector<FocusEvent>& events, bool screenshots) {
    while (s.step()) {
        FocusEvent e{s.text(0), s.integer(1), s.text(2),    s.text(3),
                     s.text(4), std::nullopt, s.integer(6), screenshots && s.integer(7) != 0};
        if (!s.isNull(5)) {
            e.idleSeconds = s.real(5);
        }
        events.push_back(std::move(e));
    }
}

} // namespace

std::vector<FocusEvent> SqliteStore::readFocusEvents(Millis from, Millis to) {
    std::vector<FocusEvent> events;
    {
        Statement before(m_db, "SELECT type, ts_ms, application, path, title, "
                               "json_extract(payload, '$.idlesinceseconds'), id FROM events "
                               "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        readEvents(before, events, false);
    }
    {
        Statement within(m_db, "SELECT type, ts_ms, application, path, title, "
                               "json_extract(payload, '$.idlesinceseconds'), id FROM events "
                               "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
        within.bind(from).bind(to);
        readEvents(within, events, false);
    }
    readEndAfter(to, events, false);
    return events;
}

void SqliteStore::readEndAfter(Millis at, std::vector<FocusEvent>& events, bool screenshots) {
    // A window still in front at `at` may be ended by its focus loss or an idle start any time
    // later; the first focus or idle event from `at` on tells whether it was.
    Statement next(m_db, "SELECT type, ts_ms, application, path, title, CASE WHEN type IN "
                         "('userIdleStart', 'userIdleEnd') THEN json_extract(payload, '$.idlesinceseconds') "
                         "END, id, screenshot IS NOT NULL FROM events WHERE ts_ms >= ? AND type IN "
                         "('applicationDidGetFocus', 'applicationDidLoseFocus', 'userIdleStart', 'userIdleEnd') "
                         "ORDER BY ts_ms, id LIMIT 1");
    next.bind(at);
    readEvents(next, events, screenshots);
}

DayTimeline SqliteStore::dayTimeline(Millis from, Millis to, Millis until, Millis now) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    DayTimeline day;
    {
        Statement s(m_db, "SELECT count(*) FROM events WHERE ts_ms >= ? AND ts_ms < ?");
        s.bind(from).bind(to);
        s.step();
        day.eventCount = s.integer(0);
    }
    const OpenEnds ends = openEnds(now);
    // The events readFocusEvents(from, until + grace) reads, in the same order, with the idle
    // seconds read only of idle events.
    std::vector<FocusEvent> events;
    {
        Statement before(m_db,
                         "SELECT type, ts_ms, application, path, title, CASE WHEN type IN "
                         "('userIdleStart', 'userIdleEnd') THEN json_extract(payload, '$.idlesinceseconds') "
                         "END, id, screenshot IS NOT NULL FROM events "
                         "WHERE ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT 1");
        before.bind(from);
        readEvents(before, events, true);
    }
    {
        Statement within(m_db,
                         "SELECT type, ts_ms, application, path, title, CASE WHEN type IN "
                         "('userIdleStart', 'userIdleEnd') THEN json_extract(payload, '$.idlesinceseconds') "
                         "END, id, screenshot IS NOT NULL FROM events "
                         "WHERE ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms, id");
        within.bind(from).bind(until + ends.grace);
        readEvents(within, events, true);
    }
    readEndAfter(until + ends.grace, events, true);
    const std::vector<ErasedSpan> erased =
        readErased(events.empty() ? from : std::min(from, events.front().ms), until + ends.grace);
    markErased(events, erased);
    day.timeline = focusTimeline(events, from, until, readContacts(from - ends.grace, until, ends));
    cutErased(day.timeline, erased);
    return day;
}

} // namespace dunmere
