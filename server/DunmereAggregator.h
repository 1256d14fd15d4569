#pragma once
// Builds the daily aggregates (day summaries and project totals) in the background, so that the
// first month or year a user opens after a bulk load (a long-offline client sending its journal, an
// imported database, a migration that dropped them) reads kept figures instead of computing them.
// Starts once things have been quiet for a moment, most recent days first, a day at a time, and
// starts over when something changes meanwhile. At that quiet moment it also lets the store do its
// own slow work (Store::whenQuiet: SQLite folds a long write-ahead log), so that no answer waits for it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "DunmereFocus.h"

namespace dunmere {

class Store;

class DunmereAggregator {
public:
    // Builds once `quiet` passed without a change. `now` tells the time (real time when empty).
    DunmereAggregator(Store& store, std::chrono::milliseconds quiet, std::function<Millis()> now = {});
    // Stops the thread (waits for the day being built).
    ~DunmereAggregator();
    DunmereAggregator(const DunmereAggregator&) = delete;
    DunmereAggregator& operator=(const DunmereAggregator&) = delete;

    // Something changed from `from` on (nothing: any day): build again once it is quiet. Cheap; safe
    // from any thread, also from within the store's change observer.
    void poke(std::optional<Millis> from);
    // Waits until nothing is left to build; false when `limit` passed first.
    bool waitUntilBuilt(std::chrono::milliseconds limit);

private:
    void run();
    // Builds the days from the one holding `from` (nothing: the first) that are over, latest first;
    // false when stopped or changed meanwhile.
    bool build(std::optional<Millis> from, Millis now);
    bool interrupted();

    Store& m_store;
    const std::chrono::milliseconds m_quiet;
    std::function<Millis()> m_now;
    // Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_built;
    bool m_stop = false;
    bool m_pending = true; // build at start too
    bool m_building = false;
    std::optional<Millis> m_dirtyFrom;  // while pending: the earliest change (nothing: all days)
    std::optional<Millis> m_builtUntil; // days before this were built (the ones over then)
    std::chrono::steady_clock::time_point m_lastChange;
    std::thread m_thread; // last: starts after everything above is ready
};

} // namespace dunmere
