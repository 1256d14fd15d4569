#include "platform/linux/x11/DesktopApplicationCatalog.h"

#include <algorithm>
#include <filesystem>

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
    const auto entries = m_index->entries();
    auto named = [&](const std::string& url) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.fileURL == url; });
    };
    if (auto entry = named(identity); entry != entries.end()) {
        return InstalledApplication{entry->fileURL, entry->name, entry->icon};
    }
    // A program picked by its file, or stored so before it was known by its entry: installed while
    // the file is there, and named like the entry that runs it, else by its file name. An entry's
    // file that the desktop hides or another folder's entry shadows is no longer installed.
    const std::string scheme = "file://";
    const std::string entrySuffix = ".desktop";
    if (identity.rfind(scheme, 0) != 0 ||
        (identity.size() >= entrySuffix.size() &&
         identity.compare(identity.size() - entrySuffix.size(), entrySuffix.size(), entrySuffix) == 0)) {
        return std::nullopt;
    }
    auto path = TRUtils::stringByRemovingPercentEncoding(identity.substr(scheme.size()));
    std::error_code error;
    if (!path || path->empty() || (*path)[0] != '/' || !std::filesystem::is_regular_file(*path, error)) {
        return std::nullopt;
    }
    if (auto runner = m_index->identityForProgramFile(*path)) {
        if (auto entry = named(*runner); entry != entries.end()) {
            return InstalledApplication{identity, entry->name, entry->icon};
        }
    }
    return InstalledApplication{identity, std::filesystem::path(*path).filename().string(), ""};
}

std::optional<std::string> DesktopApplicationCatalog::identityForExecutable(const std::string& path) {
    return m_index->identityForProgramFile(path);
}

} // namespace tr::linux_platform
