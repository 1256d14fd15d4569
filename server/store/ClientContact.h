#pragma once
// The span of client contact going on, as both stores keep it: in memory, written to the store at
// most once a minute (a check every few seconds would otherwise be a write each).
#include <optional>
#include <vector>

#include "store/Store.h"

namespace dunmere {

class ClientContact {
public:
    // Notes contact at `at`; the span to write now, or nothing while memory holds it. Once the
    // store holds the span, written() says so.
    std::optional<Interval> heard(Millis at);
    void written(const Interval& span) { m_written = span.end; }
    // What the store does not hold yet (when closing).
    std::optional<Interval> unwritten() const;
    // Contacts read from the store, in order, with the span going on as memory has it.
    void complete(std::vector<Interval>& contacts) const;

private:
    std::optional<Interval> m_contact; // the span of contact going on
    Millis m_written = 0;              // how much of it is in the store
};

} // namespace dunmere
