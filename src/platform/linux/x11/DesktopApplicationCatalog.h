#pragma once
// The installed applications from the desktop entries, under the identity X11Windows gives their
// windows: both read the same DesktopEntryIndex, and an executable's identity is the file URL of
// its resolved path, as /proc/<pid>/exe reads.
//
// Threads: any (the index locks itself).
#include <memory>

#include "platform/ApplicationCatalog.h"
#include "platform/linux/x11/DesktopEntryIndex.h"

namespace tr::linux_platform {

class DesktopApplicationCatalog : public ApplicationCatalog {
public:
    // Pass the index the focus sensor's X11Windows uses, so both see the same entries.
    explicit DesktopApplicationCatalog(std::shared_ptr<DesktopEntryIndex> index);

    std::vector<InstalledApplication> installedApplications() override;
    std::optional<InstalledApplication> applicationForIdentity(const std::string& identity) override;
    std::optional<std::string> identityForExecutable(const std::string& path) override;

private:
    std::shared_ptr<DesktopEntryIndex> m_index;
};

} // namespace tr::linux_platform
