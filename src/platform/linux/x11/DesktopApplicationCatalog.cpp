#include "platform/linux/x11/DesktopApplicationCatalog.h"

#include <algorithm>

#include "core/TRUtils.h"

namespace tr::linux_platform {

DesktopApplicationCatalog::DesktopApplicationCatalog(std::shared_ptr<DesktopEntryIndex> index)
    : m_index(std::move(index)) {
    if (!m_index) {
        m_index = std::make_shared<DesktopEntryIndex>();
    }
}

std::vector<InstalledApplication> DesktopApplicationCatalog::installedApplications() {
    std::vector<InstalledApplication> applications;
    for (const auto& entry : m_index->entries()) {
        if (!entry.noDisplay) {
            applications.push_back({entry.fileURL, entry.name, entry.icon});
        }
    }
    std::stable_sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
        return TRUtils::asciiLowercase(a.name) < TRUtils::asciiLowercase(b.name);
    });
    return applications;
}

std::optional<InstalledApplication>
DesktopApplicationCatalog::applicationForIdentity(const std::string& identity) {
    for (const auto& entry : m_index->entries()) {
        if (entry.fileURL == identity) {
            return InstalledApplication{entry.fileURL, entry.name, entry.icon};
        }
    }
    return std::nullopt;
}

std::optional<std::string> DesktopApplicationCatalog::identityForExecutable(const std::string& path) {
    return m_index->identityForProgramFile(path);
}

} // namespace tr::linux_platform
