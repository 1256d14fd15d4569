#include "core/TRNotificationCenter.h"

#include <algorithm>

namespace tr {

TRNotificationCenter& TRNotificationCenter::defaultCenter() {
    static TRNotificationCenter center;
    return center;
}

ObserverId TRNotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextId++;
    m_entries.push_back({id, name, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void TRNotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; });
}

void TRNotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
    // Copy the matching observers first so that handlers may add or remove observers.
    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries) {
            if (e.name == name) {
                targets.push_back(e);
            }
        }
    }
    TRNotification notification{name, std::move(userInfo)};
    for (const auto& target : targets) {
        bool stillObserving;
        {
            std::lock_guard lock(m_mutex);
            stillObserving = std::any_of(m_entries.begin(), m_entries.end(),
                                         [&](const Entry& e) { return e.id == target.id; });
        }
        if (stillObserving) {
            (*target.handler)(notification);
        }
    }
}

} // namespace tr
