#pragma once
// The installed applications from the desktop entries, under the identity the window directories
// give their windows: both read the same DesktopEntryIndex. A program picked by its file is the
// entry that runs it, else its resolved path's file URL, as its windows are named.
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
