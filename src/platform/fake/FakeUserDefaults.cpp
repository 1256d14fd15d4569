#include "platform/fake/FakeUserDefaults.h"

namespace tr::fake {

std::optional<DefaultsValue> FakeUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeUserDefaults::setObject(const std::string& key, const DefaultsValue& value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
}

void FakeUserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
}

bool FakeUserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    ++m_synchronizeCount;
    return true;
}

bool FakeUserDefaults::synchronizeFromSignalHandler() noexcept { return true; }

int FakeUserDefaults::synchronizeCount() const {
    std::lock_guard lock(m_mutex);
    return m_synchronizeCount;
}

std::map<std::string, DefaultsValue> FakeUserDefaults::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

void FakeUserDefaults::clear() {
    std::lock_guard lock(m_mutex);
    m_values.clear();
}

} // namespace tr::fake
