#pragma once
// The Wayland desktops the sensors' end-to-end test runs on, each headless in a private session:
// sway (HeadlessSway), KDE Plasma (KWinSession) and GNOME (HeadlessShell). Each opens windows
// with the app id org.example.<Name> (named "<Name> App" by a desktop entry in a data folder of
// its own, where nameApplication wrote one), gives the focus back to a window, and moves the
// pointer as the user.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/x11/X11Connection.h"

namespace tr::test {

struct DesktopWindow {
    pid_t pid = -1;          // -1: the window did not show
    std::string appId;       // the Wayland app id or X11 class it was opened with
    std::string application; // as the workspace names it
    std::string title;
};

class DesktopUnderTest {
public:
    virtual ~DesktopUnderTest() = default;

    // The desktop started for the test process (its sockets and bus in the environment, as the
    // program finds them in a session); null with the reason in `whyNot` when it cannot run here,
    // or with `failure` set when it is installed but did not come up.
    static std::unique_ptr<DesktopUnderTest> start(const std::string& name, std::string& whyNot,
                                                   std::string& failure);

    // How the program describes the backend it chose here (its start), and the part of it that
    // names the idle time's source.
    virtual std::string descriptionStart() const = 0;
    virtual std::string idleSource() const { return "idle time from Wayland idle notification"; }
    // The Wayland idle protocol the program must use here; empty: not checked.
    virtual std::string idleProtocol() const { return {}; }
    // The folder whose applications/ hold the windows' desktop entries.
    virtual std::filesystem::path dataFolder() const = 0;
    // Writes the entry that names org.example.<name> "<name> App" (before the program's index of
    // the entries is made).
    void nameApplication(const std::string& name) const;
    // The X11 side (XWayland) as the program reaches it, where the test uses one.
    virtual std::shared_ptr<linux_platform::X11Connection> x11() { return nullptr; }
    // How long the desktop may take to show a window or pass on a focus change.
    virtual std::chrono::milliseconds patience() const { return std::chrono::seconds(30); }

    // A window of the application org.example.<name>, in front once it shows.
    virtual DesktopWindow openWindow(const std::string& name, const std::string& title) = 0;
    // A second window that takes the focus: of another kind where the desktop has one (KWin: an
    // XWayland window named by its X11 class), of the application otherApplication(`name`).
    virtual DesktopWindow openOtherWindow(const std::string& name, const std::string& title) {
        return openWindow(name, title);
    }
    virtual std::string otherApplication(const std::string& name) const { return name + " App"; }
    // Gives the focus back to `first` after `second` took it (a command, a script, or closing
    // `second`, as the desktop allows).
    virtual void focusBack(const DesktopWindow& first, const DesktopWindow& second) = 0;
    // One move of the pointer as the user's input; false when it could not be sent.
    virtual bool movePointer() = 0;
    // Whether this machine can move the pointer here (KWin needs its fake input program).
    virtual bool canMovePointer() const { return true; }
    // The screenshot of a window: its height may leave out decorations the client draws apart
    // (GNOME captures the main surface only).
    virtual bool screenshotsLeaveOutClientDecorations() const { return false; }
    // The desktop's own log, shown when a test failed.
    virtual std::string log() const { return {}; }
};

} // namespace tr::test
