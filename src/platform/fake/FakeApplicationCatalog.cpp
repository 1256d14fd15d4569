#include "platform/fake/FakeApplicationCatalog.h"

namespace tr::fake {

std::optional<InstalledApplication>
FakeApplicationCatalog::applicationForIdentity(const std::string& identity) {
    for (const auto& application : applications) {
        if (application.identity == identity) {
            return application;
        }
    }
    return std::nullopt;
}

std::optional<std::string> FakeApplicationCatalog::identityForExecutable(const std::string& path) {
    auto it = executables.find(path);
    return it == executables.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void FakeApplicationCatalog::addApplication(const std::string& file, const std::string& name,
                                            const std::string& icon) {
    applications.push_back({"file:///usr/share/applications/" + file, name, icon});
}

} // namespace tr::fake
