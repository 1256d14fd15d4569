#include "platform/fake/FakeAppBundle.h"

namespace tr::fake {

namespace {
std::string resourceKey(const std::string& name, const std::string& type, const std::string& subdirectory) {
    return subdirectory + "/" + name + "." + type;
}
} // namespace

std::optional<std::string> FakeAppBundle::pathForResource(const std::string& name, const std::string& type,
                                                          const std::string& subdirectory) const {
    auto it = m_resources.find(resourceKey(name, type, subdirectory));
    if (it == m_resources.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeAppBundle::addResource(const std::string& name, const std::string& type,
                                const std::string& subdirectory, const std::string& path) {
    m_resources[resourceKey(name, type, subdirectory)] = path;
}

void FakeAppBundle::addResource(const std::string& name, const std::string& type,
                                const std::string& subdirectory) {
    addResource(name, type, subdirectory,
                m_bundlePath + "/resources/" + subdirectory + "/" + name + "." + type);
}

void FakeAppBundle::removeResource(const std::string& name, const std::string& type,
                                   const std::string& subdirectory) {
    m_resources.erase(resourceKey(name, type, subdirectory));
}

} // namespace tr::fake
