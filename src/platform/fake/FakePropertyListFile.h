#pragma once
// Property-list files for tests, kept in memory by path. A file the test did not put there and
// nothing wrote cannot be read.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PropertyListFile.h"

namespace tr::fake {

class FakePropertyListFile : public PropertyListFile {
public:
    // PropertyListFile
    std::optional<PropertyListValue> readPropertyList(const std::string& path, std::string* error) override;
    bool writePropertyList(const std::string& path, const PropertyListValue& value) override;

    // Control surface.
    void setFile(const std::string& path, PropertyListValue value);
    // The content at `path`, or nothing when there is no file there.
    std::optional<PropertyListValue> file(const std::string& path) const;
    // While true, every write fails and leaves the files as they were.
    void setWritesFail(bool fail);
    int writeCount() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PropertyListValue> m_files;
    bool m_writesFail = false;
    int m_writeCount = 0;
};

} // namespace tr::fake
