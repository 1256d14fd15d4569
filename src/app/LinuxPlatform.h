#pragma once
// The real platform of the program, built in one place: owns every Linux implementation and hands
// out a TRPlatform with every reference filled. The main loop is given, not owned: the program
// runs Qt's, command-line tools may run the poll(2) one.
//
// Threads: build and destroy it on the loop's thread. Queues, the HTTP client and the sensors keep
// threads of their own; the program therefore keeps the builder until it exits.
#include <functional>
#include <memory>
#include <string>

#include "core/TRPlatform.h"
#include "platform/ApplicationCatalog.h"
#include "platform/LocalListeners.h"
#include "platform/LoginItem.h"
#include "platform/linux/paths/UserPaths.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class LinuxPlatform {
public:
    struct Options {
        // The settings file (a property list).
        std::string defaultsPath;
        // The version the application bundle reports.
        std::string shortVersion;
        // Where the start-at-login entry goes.
        UserPaths paths;
    };

    LinuxPlatform(EventLoop& loop, Options options);
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // Every reference filled; valid while this builder lives.
    const TRPlatform& platform() const { return m_platform; }
    EventLoop& loop() const { return m_loop; }

    // What the preferences window works with besides the platform: the installed applications
    // under the identity the focus sensor gives their windows, and the start-at-login entry.
    ApplicationCatalog& applications() const;
    LoginItem& loginItem() const;
    // Who listens on the loopback address; the HTTP client already refuses servers of other
    // accounts there.
    LocalListeners& localListeners() const;
    // What the user should know about how the desktop's windows are seen (DesktopBackend's
    // notice); empty when all is well.
    const std::string& desktopNotice() const;
    // Calls `refused` on the loop once the desktop turns out to take no screenshots for the
    // program (KWin grants them only to programs its desktop entries name), with the notice for
    // the preferences window. Never called where screenshots cannot be refused later.
    void watchScreenshotRefusal(std::function<void(const std::string& notice)> refused) const;

private:
    struct Parts;

    EventLoop& m_loop;
    std::unique_ptr<Parts> m_parts;
    TRPlatform m_platform;
};

} // namespace tr::linux_platform
