#pragma once
#include <map>
#include <mutex>

#include "platform/UserDefaults.h"

namespace tr::fake {

// In-memory user defaults; counts flushes.
class FakeUserDefaults : public UserDefaults {
public:
    std::optional<DefaultsValue> objectForKey(const std::string& key) const override;
    void setObject(const std::string& key, const DefaultsValue& value) override;
    void removeObjectForKey(const std::string& key) override;
    bool synchronize() override;
    bool synchronizeFromSignalHandler() noexcept override;

    int synchronizeCount() const;
    std::map<std::string, DefaultsValue> snapshot() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, DefaultsValue> m_values;
    int m_synchronizeCount = 0;
};

} // namespace tr::fake
