#pragma once
// The user defaults as one XML property list, by default $XDG_CONFIG_HOME/tavrin-x/defaults.plist.
// Every change is on disk before the setter returns (temporary file, fsync, rename), so nothing
// is lost when the process is killed. Floats are stored as the double nearest to them, so 90.1f
// reads back as 90.1f.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/PropertyListFile.h"
#include "platform/UserDefaults.h"

namespace tr::linux_platform {

class PlistUserDefaults : public UserDefaults {
public:
    // Loads `path`. A missing file gives empty defaults; a file that cannot be read (not a
    // property list, root not a dictionary, truncated) is renamed to
    // "<path>.broken-<UTC time stamp>", logged at level 0, and the defaults start empty. The
    // folder is created with mode 0700 when missing; the file is written with mode 0600.
    explicit PlistUserDefaults(std::string path = defaultPath());

    // "<config home>/tavrin-x/defaults.plist" (UserPaths).
    static std::string defaultPath();

    std::optional<DefaultsValue> objectForKey(const std::string& key) const override;
    void setObject(const std::string& key, const DefaultsValue& value) override;
    void removeObjectForKey(const std::string& key) override;
    // Writes again when an earlier write failed; true when everything is on disk.
    bool synchronize() override;
    // Nothing is ever waiting in memory unless a write failed; answers whether all is on disk.
    bool synchronizeFromSignalHandler() noexcept override;

    const std::string& path() const { return m_path; }
    // Where a broken file was moved at load, or empty.
    const std::string& brokenFileMovedTo() const { return m_brokenFileMovedTo; }

private:
    void load();
    bool writeLocked();

    std::string m_path;
    std::string m_brokenFileMovedTo;
    mutable std::mutex m_mutex;
    PropertyListDictionary m_values;
    std::atomic<bool> m_unsaved{false};
};

} // namespace tr::linux_platform
