#include "store/ClientContact.h"

#include <algorithm>

namespace dunmere {

std::optional<Interval> ClientContact::heard(Millis at) {
    if (m_contact && at >= m_contact->start && at - m_contact->end <= Store::kContactPause) {
        m_contact->end = std::max(m_contact->end, at);
        if (m_contact->end - m_written < Store::kContactPause) {
            return std::nullopt; // written at most once a minute; the rest is in memory meanwhile
        }
    } else {
        m_contact = Interval{at, at};
    }
    return m_contact;
}

std::optional<Interval> ClientContact::unwritten() const {
    if (m_contact && m_contact->end > m_written) {
        return m_contact;
    }
    return std::nullopt;
}

void ClientContact::complete(std::vector<Interval>& contacts) const {
    if (m_contact && !contacts.empty() && contacts.back().start == m_contact->start) {
        contacts.back().end = std::max(contacts.back().end, m_contact->end); // newer than what was written
    }
}

} // namespace dunmere
