#include "platform/fake/FakePropertyListFile.h"

namespace tr::fake {

std::optional<PropertyListValue> FakePropertyListFile::readPropertyList(const std::string& path,
                                                                        std::string* error) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        if (error) {
            *error = "No such file: " + path;
        }
        return std::nullopt;
    }
    return it->second;
}

bool FakePropertyListFile::writePropertyList(const std::string& path, const PropertyListValue& value) {
    std::lock_guard lock(m_mutex);
    ++m_writeCount;
    if (m_writesFail) {
        return false;
    }
    m_files[path] = value;
    return true;
}

void FakePropertyListFile::setFile(const std::string& path, PropertyListValue value) {
    std::lock_guard lock(m_mutex);
    m_files[path] = std::move(value);
}

std::optional<PropertyListValue> FakePropertyListFile::file(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakePropertyListFile::setWritesFail(bool fail) {
    std::lock_guard lock(m_mutex);
    m_writesFail = fail;
}

int FakePropertyListFile::writeCount() const {
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

} // namespace tr::fake
