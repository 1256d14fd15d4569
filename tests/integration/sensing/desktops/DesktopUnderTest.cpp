#include "DesktopUnderTest.h"

#include <stdlib.h>

#include <fstream>
#include <vector>

#include "TestProcess.h"
#include "Wait.h"

#ifdef TR_TEST_SWAY
#include "HeadlessSway.h"
#endif
#ifdef TR_TEST_KWIN
#include "KWinSession.h"
#endif
#ifdef TR_TEST_GNOME
#include "HeadlessShell.h"
#endif

namespace tr::test {

namespace {

namespace fs = std::filesystem;

#ifdef TR_TEST_SWAY
class SwayDesktop : public DesktopUnderTest {
public:
    explicit SwayDesktop(std::unique_ptr<HeadlessSway> sway) : m_sway(std::move(sway)) {
        // The program finds sway's sockets; no X11 display and no session bus are there.
        ::setenv("WAYLAND_DISPLAY", m_sway->waylandSocket().c_str(), 1);
        ::setenv("SWAYSOCK", m_sway->ipcSocket().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-no-bus", 1);
        ::unsetenv("DISPLAY");
        m_data = m_sway->runtimeDir() + "/entries";
    }
    ~SwayDesktop() override {
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SWAYSOCK");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::string descriptionStart() const override {
        return "sway, idle time from Wayland idle notification, screenshots from the desktop";
    }
    fs::path dataFolder() const override { return m_data; }
    DesktopWindow openWindow(const std::string& name, const std::string& title) override {
        const std::string appId = "org.example." + name;
        pid_t pid = m_sway->launch({"foot", "--app-id=" + appId, "--title=" + title, "--", "sleep", "600"});
        return {m_sway->waitForWindowOf(pid) ? pid : -1, appId, name + " App", title};
    }
    void focusBack(const DesktopWindow& first, const DesktopWindow&) override {
        m_sway->command("[app_id=\"^" + first.appId + "$\"] focus");
    }
    bool movePointer() override { return m_sway->command("seat - cursor move 1 1"); }

private:
    std::unique_ptr<HeadlessSway> m_sway;
    fs::path m_data;
};
#endif

#ifdef TR_TEST_KWIN
class KWinDesktop : public DesktopUnderTest {
public:
    KWinDesktop() {
#ifdef TR_KWIN_FAKE_INPUT
        // KWin offers fake input only to programs whose desktop entry asks for it by their path;
        // it reads the entries as it starts.
        m_session.stopKWin();
        m_session.installDesktopEntry("tavrin-fake-input.desktop",
                                      "[Desktop Entry]\nType=Application\nName=Fake input\nExec=" TR_KWIN_FAKE_INPUT
                                      "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
        m_session.startKWin();
#endif
        // The session sets DBUS_SESSION_BUS_ADDRESS; the program finds KWin's Wayland socket too.
        // DISPLAY stays unset: the test reaches XWayland's X11 side through x11().
        ::setenv("WAYLAND_DISPLAY", m_session.waylandSocket().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("SWAYSOCK");
    }
    ~KWinDesktop() override { ::unsetenv("WAYLAND_DISPLAY"); }
    std::string descriptionStart() const override {
        return "KWin, idle time from Wayland idle notification, screenshots from the desktop";
    }
    fs::path dataFolder() const override { return m_session.folder() / "entries"; }
    std::string idleProtocol() const override { return "ext-idle-notify-v1"; }
    std::shared_ptr<linux_platform::X11Connection> x11() override {
        return linux_platform::X11Connection::open(m_session.xDisplay().c_str());
    }
    DesktopWindow openWindow(const std::string& name, const std::string& title) override {
        const std::string appId = "org.example." + name;
        return {m_session.openNative(title, appId, "#3050a0"), appId, name + " App", title};
    }
    DesktopWindow openOtherWindow(const std::string& name, const std::string& title) override {
        const std::string className = otherApplication(name);
        return {m_session.openXterm(className, title, "#a03050"), className, className, title};
    }
    // KWin names an XWayland window by its X11 class.
    std::string otherApplication(const std::string& name) const override { return "Tavrin" + name; }
    void focusBack(const DesktopWindow& first, const DesktopWindow&) override { m_session.activate(first.title); }
    bool movePointer() override {
#ifdef TR_KWIN_FAKE_INPUT
        return runCommand({TR_KWIN_FAKE_INPUT}).status == 0;
#else
        return false;
#endif
    }
    bool canMovePointer() const override {
#ifdef TR_KWIN_FAKE_INPUT
        return true;
#else
        return false;
#endif
    }
    std::string log() const override { return m_session.log(); }

private:
    KWinSession m_session;
};
#endif

#ifdef TR_TEST_GNOME
class GnomeDesktop : public DesktopUnderTest {
public:
    explicit GnomeDesktop(std::unique_ptr<HeadlessShell> shell) : m_shell(std::move(shell)) {
        // The program finds the Shell's Wayland socket; no X11 display is there.
        ::setenv("WAYLAND_DISPLAY", HeadlessShell::kWaylandDisplay, 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("SWAYSOCK");
    }
    ~GnomeDesktop() override {
        m_pointer.reset();
        m_windows.clear();
        ::unsetenv("WAYLAND_DISPLAY");
    }
    std::string descriptionStart() const override { return "GNOME Shell"; }
    std::string idleSource() const override { return "Mutter"; }
    fs::path dataFolder() const override { return m_shell->session().root() / "entries"; }
    DesktopWindow openWindow(const std::string& name, const std::string& title) override {
        const std::string appId = "org.example." + name;
        m_windows.push_back(HeadlessShell::openFoot(appId, title, "exec sleep 600"));
        return {m_windows.back()->pid(), appId, name + " App", title};
    }
    // The Shell takes no orders from other programs: closing the second window gives the focus
    // back to the one behind it.
    void focusBack(const DesktopWindow&, const DesktopWindow& second) override {
        for (auto& window : m_windows) {
            if (window->pid() == second.pid) {
                window->stop();
            }
        }
    }
    bool movePointer() override {
        if (!m_pointer) {
            m_pointer = std::make_unique<VirtualPointer>();
        }
        return m_pointer->error().empty() && m_pointer->move();
    }
    bool screenshotsLeaveOutClientDecorations() const override { return true; }
    std::string log() const override { return m_shell->log(); }

private:
    std::unique_ptr<HeadlessShell> m_shell;
    std::vector<std::unique_ptr<TestProcess>> m_windows;
    std::unique_ptr<VirtualPointer> m_pointer;
};
#endif

} // namespace

void DesktopUnderTest::nameApplication(const std::string& name) const {
    fs::create_directories(dataFolder() / "applications");
    std::ofstream(dataFolder() / "applications" / ("org.example." + name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << " App\nExec=tavrin-example-" << name
        << "\n"; // a program that is not installed: only the app id names these windows
}

std::unique_ptr<DesktopUnderTest> DesktopUnderTest::start(const std::string& name, std::string& whyNot,
                                                          std::string& failure) {
#ifdef TR_TEST_SWAY
    if (name == "sway") {
        auto sway = HeadlessSway::start(whyNot);
        return sway ? std::make_unique<SwayDesktop>(std::move(sway)) : nullptr;
    }
#endif
#ifdef TR_TEST_KWIN
    if (name == "kwin") {
        if (kwinBinary().empty()) {
            whyNot = "kwin_wayland is not installed (Debian package kwin-wayland)";
            return nullptr;
        }
        if (!qtWaylandInstalled()) {
            whyNot = "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)";
            return nullptr;
        }
        try {
            return std::make_unique<KWinDesktop>();
        } catch (const std::exception& e) {
            failure = e.what();
            return nullptr;
        }
    }
#endif
#ifdef TR_TEST_GNOME
    if (name == "gnome") {
        auto shell = std::make_unique<HeadlessShell>();
        whyNot = shell->skipReason();
        failure = shell->failure();
        return whyNot.empty() && failure.empty() ? std::make_unique<GnomeDesktop>(std::move(shell)) : nullptr;
    }
#endif
    whyNot = name + " is not built here";
    return nullptr;
}

} // namespace tr::test
