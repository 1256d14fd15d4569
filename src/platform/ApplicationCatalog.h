#pragma once
// The applications installed for the user, as the desktop lists them, under the identity the
// focus sensor reports for their windows (RunningApplication::bundleURL): the file URL of the
// desktop entry, else of the executable.
#include <optional>
#include <string>
#include <vector>

namespace tr {

struct InstalledApplication {
    std::string identity; // "file:///usr/share/applications/org.gnome.Calculator.desktop"
    std::string name;     // the entry's Name=, else the executable's file name
    std::string iconName; // a theme icon name or an absolute image path; empty when none
};

class ApplicationCatalog {
public:
    virtual ~ApplicationCatalog() = default;
    // The applications a user would pick from, sorted by name; entries the desktop hides from
    // its menus are left out.
    virtual std::vector<InstalledApplication> installedApplications() = 0;
    // The application an identity names (a desktop entry, or a program's file, named like the entry
    // that runs it), or nothing when it is no longer installed.
    virtual std::optional<InstalledApplication> applicationForIdentity(const std::string& identity) = 0;
    // The identity of a program that has no desktop entry, from its executable's path (links
    // resolved, as the kernel reports the running executable). Nothing when it is no file.
    virtual std::optional<std::string> identityForExecutable(const std::string& path) = 0;
};

} // namespace tr
