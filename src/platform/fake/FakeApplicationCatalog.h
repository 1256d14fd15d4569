#pragma once
#include <map>

#include "platform/ApplicationCatalog.h"

namespace tr::fake {

// A fixed list of installed applications. Executables are known by `executables` (a path to the
// identity the kernel would report).
class FakeApplicationCatalog : public ApplicationCatalog {
public:
    std::vector<InstalledApplication> installedApplications() override { return applications; }
    std::optional<InstalledApplication> applicationForIdentity(const std::string& identity) override;
    std::optional<std::string> identityForExecutable(const std::string& path) override;

    // A desktop entry "file:///usr/share/applications/<file>" named `name`.
    void addApplication(const std::string& file, const std::string& name, const std::string& icon = "");

    std::vector<InstalledApplication> applications;
    std::map<std::string, std::string> executables;
};

} // namespace tr::fake
