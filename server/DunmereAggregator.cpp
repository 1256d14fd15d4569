#include "DunmereAggregator.h"

#include <algorithm>

#include "DunmereReports.h"
#include "store/Store.h"

namespace dunmere {

namespace {

Millis wallClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

DunmereAggregator::DunmereAggregator(Store& store, std::chrono::milliseconds quiet,
                                     std::function<Millis()> now)
    : m_store(store), m_quiet(quiet), m_now(now ? std::move(now) : wallClock),
      m_lastChange(std::chrono::steady_clock::now() - quiet), m_thread([this] { run(); }) {}

DunmereAggregator::~DunmereAggregator() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DunmereAggregator::poke(std::optional<Millis> from) {
    bool wasPending = false;
    {
        std::lock_guard lock(m_mutex);
        wasPending = m_pending;
        if (!m_pending) {
            m_dirtyFrom = from;
        } else if (m_dirtyFrom) {
            m_dirtyFrom = from ? std::min(*m_dirtyFrom, *from) : from;
        }
        m_pending = true;
        m_lastChange = std::chrono::steady_clock::now();
    }
    // Only the first change after a build wakes the thread. While a change is pending it sleeps until
    // the quiet time after the change it knows of, and then finds the later ones itself; a build going
    // on sees m_pending between days. Waking it for every event of a journal being sent would cost a
    // thread switch per event.
    if (!wasPending) {
        m_wake.notify_all();
    }
}

bool DunmereAggregator::waitUntilBuilt(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_built.wait_for(lock, limit, [this] { return !m_pending && !m_building; });
}

bool DunmereAggregator::interrupted() {
    std::lock_guard lock(m_mutex);
    return m_stop || m_pending;
}

void DunmereAggregator::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        // Until it has been quiet for a while (a journal being sent changes things many times a second).
        while (!m_stop && std::chrono::steady_clock::now() - m_lastChange < m_quiet) {
            m_wake.wait_until(lock, m_lastChange + m_quiet);
        }
        if (m_stop) {
            break;
        }
        // What changed, and the days that ended since the last build.
        const Millis now = m_now();
        std::optional<Millis> from = m_dirtyFrom;
        if (from && m_builtUntil) {
            from = std::min(*from, *m_builtUntil);
        } else if (!m_builtUntil) {
            from.reset();
        }
        m_pending = false;
        m_building = true;
        lock.unlock();
        bool done = false;
        try {
            m_store.whenQuiet();
            done = build(from, now);
        } catch (const std::exception&) {
            // A storage failure: the reports compute what is missing themselves; try at the next change.
            done = true;
        }
        lock.lock();
        m_building = false;
        if (done) {
            // The days before yesterday were over and built; yesterday may have ended only just.
            m_builtUntil = dayOf(now - 2 * 86'400'000).from;
        } else if (!from || !m_dirtyFrom) {
            m_dirtyFrom.reset(); // stopped half-way: what was left is still to build, with what changed since
        } else {
            m_dirtyFrom = std::min(*from, *m_dirtyFrom);
        }
        if (done && !m_pending) {
            m_built.notify_all();
        }
    }
    m_building = false;
    m_built.notify_all();
}

bool DunmereAggregator::build(std::optional<Millis> from, Millis now) {
    const auto span = m_store.eventSpan();
    if (!span) {
        return true;
    }
    const DaySpan first = dayOf(from ? std::max(*from, span->first) : span->first);
    // Days still going on (and the grace after them) are never kept; start before them.
    DaySpan day = dayOf(std::min(span->second, now));
    while (day.key >= first.key) {
        // A week at a time for the project totals; the days first, one by one, so that the store
        // is never held for long.
        DaySpan weekFirst = day;
        for (int i = 0; i < 6 && weekFirst.key > first.key; ++i) {
            weekFirst = dayOf(weekFirst.from - 1);
        }
        for (DaySpan d = day;; d = dayOf(d.from - 1)) {
            if (interrupted()) {
                return false;
            }
            m_store.daySummaries({d}, now, false);
            if (d.key == weekFirst.key) {
                break;
            }
        }
        if (interrupted()) {
            return false;
        }
        DunmereReports(m_store).report(weekFirst, day, now);
        if (weekFirst.key == first.key) {
            break;
        }
        day = dayOf(weekFirst.from - 1);
    }
    return true;
}

} // namespace dunmere
