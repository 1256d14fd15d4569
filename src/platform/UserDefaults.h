#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tr {

// A typed value of the per-user defaults store.
using DefaultsValue = std::variant<std::string, bool, std::int64_t, float, double, std::vector<std::string>,
                                   std::map<std::string, std::string>>;

// The per-user defaults store: typed values by key. A value written is returned by every later
// read at once; synchronize() makes sure it survives a restart. Reads are safe from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<DefaultsValue> objectForKey(const std::string& key) const = 0;
    virtual void setObject(const std::string& key, const DefaultsValue& value) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    // Flushes to disk; true on success.
    virtual bool synchronize() = 0;
    // The flush of the crash path: only async-signal-safe calls. True when nothing is left unsaved.
    virtual bool synchronizeFromSignalHandler() noexcept = 0;

    // Typed reads: the value when the key holds that type (integers and floats convert into one
    // another, as do booleans and integers); otherwise nothing.
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<bool> boolForKey(const std::string& key) const;
    std::optional<std::int64_t> integerForKey(const std::string& key) const;
    std::optional<float> floatForKey(const std::string& key) const;
    std::optional<std::vector<std::string>> arrayForKey(const std::string& key) const;
    std::optional<std::map<std::string, std::string>> dictionaryForKey(const std::string& key) const;
};

} // namespace tr
