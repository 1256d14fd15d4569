// The workspace and the idle monitor against a real X server (Xvfb with openbox), xterm windows
// and xdotool, and logind's sleep signal on a private bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "LoopThread.h"
#include "PrivateSession.h"
#include "TestProcess.h"
#include "XSession.h"
#include "core/TRLog.h"
#include "platform/linux/x11/DisplaySession.h"
#include "platform/linux/x11/X11IdleMonitor.h"
#include "platform/linux/x11/X11Workspace.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

class X11WorkspaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    XSession& session() { return *s_session; }

    std::shared_ptr<X11Windows> makeWindows(std::vector<std::string> dataDirs = {"/nonexistent"}) {
        return std::make_shared<X11Windows>(X11Connection::open(session().display().c_str()),
                                            std::make_shared<DesktopEntryIndex>(std::move(dataDirs)));
    }

    static XSession* s_session;
};
XSession* X11WorkspaceTest::s_session = nullptr;

TEST_F(X11WorkspaceTest, FrontmostApplicationFollowsActivation) {
    LoopThread loop;
    auto windows = makeWindows();
    X11Workspace workspace(loop.loop(), windows);
    struct Case {
        const char* className;
        const char* instance;
        const char* title;
    } cases[] = {{"TavrinAlpha", "tavrin-alpha", "Alpha document"},
                 {"TavrinBeta", "tavrin-beta", "Beta notes"},
                 {"TavrinGamma", "tavrin-gamma", "Gamma – ünïcode"}};
    std::vector<XtermWindow> xterms;
    for (const auto& c : cases) {
        xterms.push_back(session().openXterm(c.className, c.instance, c.title));
    }
    // Each in turn, then back to the first, so that a stale mirror would show.
    for (std::size_t i : {0, 1, 2, 0}) {
        SCOPED_TRACE(cases[i].className);
        session().activate(xterms[i]);
        auto app = workspace.frontmostApplication();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->processIdentifier, xterms[i].process->pid());
        EXPECT_EQ(app->localizedName, cases[i].className);
        EXPECT_EQ(app->bundleURL, "file:///usr/bin/xterm");
        auto facts = windows->activeWindow();
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->title, cases[i].title);
        EXPECT_EQ(facts->instanceName, cases[i].instance);
        EXPECT_EQ(std::to_string(facts->window), xterms[i].windowId);
    }
}

TEST_F(X11WorkspaceTest, TitleAndPidChangesOfTheActiveWindowAreSeen) {
    LoopThread loop;
    auto windows = makeWindows();
    auto xterm = session().openXterm("TavrinTitle", "tavrin-title", "Before");
    session().activate(xterm);
    ASSERT_EQ(windows->activeWindow()->title, "Before");

    session().xdotool({"set_window", "--name", "After", xterm.windowId});
    EXPECT_TRUE(waitUntil([&] { return windows->activeWindow()->title == "After"; }));

    // Without _NET_WM_PID the process comes from the X client's own connection (XRes).
    runCommand({"xprop", "-id", xterm.windowId, "-remove", "_NET_WM_PID"}, session().environment());
    ASSERT_TRUE(waitUntil([&] {
        return runCommand({"xprop", "-id", xterm.windowId, "_NET_WM_PID"}, session().environment())
                   .output.find("not found") != std::string::npos;
    }));
    X11Workspace workspace(loop.loop(), windows);
    auto app = workspace.frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->processIdentifier, xterm.process->pid());
    EXPECT_EQ(app->bundleURL, "file:///usr/bin/xterm");
}

TEST_F(X11WorkspaceTest, DesktopEntryGivesNameAndIdentity) {
    auto dir = std::filesystem::temp_directory_path() / ("tavrin-apps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "applications" / "vendor");
    std::ofstream(dir / "applications" / "beta-editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Beta "
           "Editor\nName[de]=Beta-Editor\nStartupWMClass=TavrinDesk\n"
           "[Desktop Action New]\nName=New Window\n";
    std::ofstream(dir / "applications" / "vendor" / "tavrin-file.desktop")
        << "[Desktop Entry]\nType=Application\nName=File Named\n";
    std::ofstream(dir / "applications" / "hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Gone\nStartupWMClass=TavrinHidden\nHidden=true\n";
    // Written in Latin-1 although desktop entries are UTF-8.
    std::ofstream(dir / "applications" / "latin.desktop")
        << "[Desktop Entry]\nType=Application\nName=Caf\xE9 Editor\nStartupWMClass=TavrinLatin\n";

    LoopThread loop;
    X11Workspace workspace(loop.loop(), makeWindows({dir.string()}));
    struct Case {
        const char* className;
        const char* instance;
        std::string name;
        std::optional<std::string> url;
    } cases[] = {
        {"TavrinDesk", "desk", "Beta Editor",
         "file://" + (dir / "applications" / "beta-editor.desktop").string()},
        {"TavrinFileNamed", "tavrin-file", "File Named",
         "file://" + (dir / "applications" / "vendor" / "tavrin-file.desktop").string()},
        {"TavrinHidden", "hidden-one", "TavrinHidden", "file:///usr/bin/xterm"},
        {"TavrinLatin", "latin", "Caf\uFFFD Editor",
         "file://" + (dir / "applications" / "latin.desktop").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        auto xterm = session().openXterm(c.className, c.instance, "entry");
        session().activate(xterm);
        auto app = workspace.frontmostApplication();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->localizedName, c.name);
        EXPECT_EQ(app->bundleURL, c.url);
    }
    std::filesystem::remove_all(dir);
}

// GTK names its window's entry once the application is registered on the bus, which may be after
// the window was mapped and first looked at; KDE's hint may come late as well.
TEST_F(X11WorkspaceTest, ADesktopEntryHintSetLateRenamesTheWindowInFront) {
    auto dir = std::filesystem::temp_directory_path() / ("tavrin-late-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "applications");
    std::ofstream(dir / "applications" / "org.example.LateGtk.desktop")
        << "[Desktop Entry]\nType=Application\nName=Late Editor\nExec=late-editor\n";
    std::ofstream(dir / "applications" / "org.example.LateKde.desktop")
        << "[Desktop Entry]\nType=Application\nName=Late Viewer\nExec=late-viewer\n";
    LoopThread loop;
    X11Workspace workspace(loop.loop(), makeWindows({dir.string()}));
    // The focus sensor is told at once, as of a title change.
    std::atomic<int> told{0};
    ObserverId observer = 0;
    loop.loop().sync([&] { observer = workspace.addFrontmostChangeObserver([&] { ++told; }); });
    ASSERT_NE(observer, 0u);
    struct Case {
        const char* property;
        const char* hint;
        const char* name;
    } cases[] = {{"_GTK_APPLICATION_ID", "org.example.LateGtk", "Late Editor"},
                 {"_KDE_NET_WM_DESKTOP_FILE", "org.example.LateKde", "Late Viewer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        auto xterm = session().openXterm("TavrinLate", "tavrin-late", "late");
        session().activate(xterm);
        ASSERT_TRUE(waitUntil([&] {
            auto app = workspace.frontmostApplication();
            return app && app->localizedName == "TavrinLate";
        }));
        const int before = told;
        session().setProperty(xterm.windowId, c.property, "UTF8_STRING", c.hint);
        EXPECT_TRUE(waitUntil([&] { return told > before; }));
        EXPECT_TRUE(waitUntil([&] {
            auto app = workspace.frontmostApplication();
            return app && app->localizedName == c.name &&
                   app->bundleURL ==
                       "file://" + (dir / "applications" / (std::string(c.hint) + ".desktop")).string();
        })) << workspace.frontmostApplication()->localizedName;
    }
    loop.loop().sync([&] { workspace.removeFrontmostChangeObserver(observer); });
    std::filesystem::remove_all(dir);
}

// Names and titles leave the workspace as UTF-8 whatever bytes the window holds: STRING
// properties are Latin-1 (or UTF-8 from toolkits that write it there), UTF8_STRING ones get their
// ill-formed bytes replaced.
TEST_F(X11WorkspaceTest, WindowTextsArriveAsUTF8) {
    LoopThread loop;
    auto windows = makeWindows();
    X11Workspace workspace(loop.loop(), windows);
    struct Case {
        const char* name;
        std::string className; // as the bytes of xterm's argument
        std::string instance;
        std::string expectedName;
    } cases[] = {
        {"Latin-1 class", "Caf\xE9", "caf\xE9", "Café"},
        {"UTF-8 class", "Caf\xC3\xA9-Bar", "caf\xC3\xA9", "Café-Bar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto xterm = session().openXterm(c.className, c.instance, "plain");
        session().activate(xterm);
        auto app = workspace.frontmostApplication();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->localizedName, c.expectedName);
        EXPECT_EQ(windows->activeWindow()->className, c.expectedName);
    }

    auto xterm = session().openXterm("TavrinTitles", "tavrin-titles", "plain");
    session().activate(xterm);
    struct TitleCase {
        const char* name;
        const char* property;
        const char* type;
        std::optional<std::string> bytes;
        std::string expectedTitle;
    } titles[] = {
        {"UTF8_STRING with a Latin-1 byte", "_NET_WM_NAME", "UTF8_STRING", "Men\xFC plan", "Men\uFFFD plan"},
        {"UTF8_STRING cut off in a character", "_NET_WM_NAME", "UTF8_STRING", "Notes \xE2\x82",
         "Notes \uFFFD"},
        {"UTF8_STRING well-formed", "_NET_WM_NAME", "UTF8_STRING", "Men\xC3\xBC \xE2\x82\xAC", "Menü €"},
        // Without _NET_WM_NAME the title is WM_NAME, a STRING.
        {"no _NET_WM_NAME", "_NET_WM_NAME", "UTF8_STRING", std::nullopt, "plain"},
        {"WM_NAME in Latin-1", "WM_NAME", "STRING", "Men\xFC", "Menü"},
    };
    for (const auto& t : titles) {
        SCOPED_TRACE(t.name);
        session().setProperty(xterm.windowId, t.property, t.type, t.bytes);
        EXPECT_TRUE(waitUntil([&] { return windows->activeWindow()->title == t.expectedTitle; }))
            << windows->activeWindow()->title;
    }
}

TEST_F(X11WorkspaceTest, InAWaylandSessionNoActiveX11WindowMeansNoFrontApplication) {
    auto xterm = session().openXterm("TavrinXWayland", "tavrin-xwayland", "X11 side");
    LoopThread loop;
    auto windows = makeWindows();
    auto environment = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    };
    TRLogCapture capture;
    X11Workspace x11(loop.loop(), windows, detectDisplaySession(environment({{"DISPLAY", ":0"}})));
    EXPECT_TRUE(capture.messages("Focus Sensor").empty());
    X11Workspace xwayland(
        loop.loop(), windows,
        detectDisplaySession(environment(
            {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}})));
    // One line says what is seen and what is not.
    auto lines = capture.messages("Focus Sensor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], xwayland.displaySession().summary);
    EXPECT_TRUE(capture.contains("Focus Sensor", kTRLogError, xwayland.displaySession().summary));
    EXPECT_FALSE(x11.frontmostMayBeUnseen());
    EXPECT_TRUE(xwayland.frontmostMayBeUnseen());

    session().activate(xterm);
    ASSERT_TRUE(xwayland.frontmostApplication());
    EXPECT_EQ(xwayland.frontmostApplication()->localizedName, "TavrinXWayland");
    // A native Wayland window takes the focus: mutter and KWin set _NET_ACTIVE_WINDOW to None (some
    // window managers delete it).
    for (const std::optional<std::string>& active :
         {std::optional(std::string(4, '\0')), std::optional<std::string>()}) {
        SCOPED_TRACE(active ? "None" : "deleted");
        session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW", active, 32);
        EXPECT_TRUE(waitUntil([&] { return !xwayland.frontmostApplication(); }));
        EXPECT_TRUE(xwayland.frontmostMayBeUnseen());
        // Back in the X11 window, which the window manager names again.
        auto id = static_cast<uint32_t>(std::stoul(xterm.windowId));
        session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW",
                              std::string(reinterpret_cast<const char*>(&id), sizeof id), 32);
        EXPECT_TRUE(waitUntil([&] { return xwayland.frontmostApplication().has_value(); }));
    }
}

// Between two windows openbox names None for a moment: in an X11 session that step tells the focus
// sensor nothing (a look would find nothing in front), so its look comes at once for the next
// window instead of waiting out the spacing of looks; where None means a native Wayland window
// took the focus, it is told.
TEST_F(X11WorkspaceTest, NoActiveWindowIsToldOnlyWhereItMeansAnUnseenWindow) {
    auto xterm = session().openXterm("TavrinNone", "tavrin-none", "between windows");
    const auto id = static_cast<uint32_t>(std::stoul(xterm.windowId));
    const std::string named(reinterpret_cast<const char*>(&id), sizeof id);
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool noneTold;
    } cases[] = {{"X11", {{"DISPLAY", ":0"}}, false},
                 {"XWayland", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
                  true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopThread loop;
        auto values = c.environment;
        X11Workspace workspace(loop.loop(), makeWindows(), detectDisplaySession([values](const char* name) {
                                   auto it = values.find(name);
                                   return it == values.end() ? std::nullopt : std::optional(it->second);
                               }));
        std::atomic<int> told{0};
        ObserverId observer = 0;
        loop.loop().sync([&] { observer = workspace.addFrontmostChangeObserver([&] { ++told; }); });
        ASSERT_NE(observer, 0u);
        session().activate(xterm);
        ASSERT_TRUE(waitUntil([&] {
            auto app = workspace.frontmostApplication();
            return app && app->localizedName == "TavrinNone";
        }));

        int before = told;
        session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW", std::string(4, '\0'), 32);
        if (c.noneTold) {
            EXPECT_TRUE(waitUntil([&] { return told > before; }));
        } else {
            EXPECT_FALSE(waitUntil([&] { return told > before; }, std::chrono::milliseconds(300)));
        }
        EXPECT_TRUE(waitUntil([&] { return !workspace.frontmostApplication(); }));

        // The window that follows is told either way.
        before = told;
        session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW", named, 32);
        EXPECT_TRUE(waitUntil([&] { return told > before; }));
        loop.loop().sync([&] { workspace.removeFrontmostChangeObserver(observer); });
    }
}

TEST_F(X11WorkspaceTest, IdleTimeGrowsWithoutInputAndDropsOnAKey) {
    LoopThread loop;
    X11IdleMonitor monitor(loop.loop(), session().display().c_str());
    session().xdotool({"key", "shift"});
    EXPECT_LE(monitor.systemIdleTime(), 1);
    ASSERT_TRUE(waitUntil([&] { return monitor.systemIdleTime() >= 2; }, std::chrono::seconds(10)));
    session().xdotool({"key", "shift"});
    EXPECT_LE(monitor.systemIdleTime(), 1);
}

TEST_F(X11WorkspaceTest, InputMonitorFiresOnTheMainLoopForKeysAndMotion) {
    LoopThread loop;
    X11IdleMonitor monitor(loop.loop(), session().display().c_str());
    struct Case {
        const char* name;
        std::vector<std::string> input;
        // Relative motion, as a mouse makes it. (Absolute XTest motion, as `xdotool mousemove` makes
        // it, produces no raw event in the X server; see X11IdleMonitor.h.)
    } cases[] = {{"key", {"key", "shift"}},
                 {"motion", {"mousemove_relative", "--", "25", "17"}},
                 {"motion back", {"mousemove_relative", "--", "-25", "-17"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        std::atomic<bool> onLoop{true};
        auto id = monitor.addGlobalInputMonitor([&] {
            onLoop = onLoop && loop.loop().isCurrent();
            ++calls;
        });
        ASSERT_TRUE(id);
        session().xdotool(c.input);
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }, std::chrono::seconds(5)));
        EXPECT_TRUE(onLoop);
        monitor.removeMonitor(*id);
        // Once removed it hears nothing more. Ask the loop for a round so pending events are read.
        calls = 0;
        session().xdotool({"key", "shift"});
        std::atomic<bool> drained{false};
        loop.loop().asyncAfter(std::chrono::milliseconds(200), [&] { drained = true; });
        ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(X11WorkspaceTest, HandlerThatRemovesItsMonitorIsNotCalledAgain) {
    LoopThread loop;
    X11IdleMonitor monitor(loop.loop(), session().display().c_str());
    std::atomic<int> calls{0};
    std::optional<ObserverId> id;
    std::mutex idMutex;
    {
        std::lock_guard lock(idMutex);
        id = monitor.addGlobalInputMonitor([&] {
            ++calls;
            std::lock_guard lock(idMutex);
            monitor.removeMonitor(*id);
        });
    }
    for (int i = 0; i < 3; ++i) {
        session().xdotool({"mousemove_relative", "--", std::to_string(10 + i * 4), "9"});
    }
    std::atomic<bool> drained{false};
    loop.loop().asyncAfter(std::chrono::milliseconds(300), [&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
    EXPECT_EQ(calls, 1);
}

// A private bus stands in for the system bus; a connection owning org.freedesktop.login1 plays
// logind: it sends PrepareForSleep and answers Inhibit with the write end of a pipe, whose read
// end shows when every copy of the lock was closed.
class SleepWakeTest : public ::testing::Test {
protected:
    struct Inhibit {
        std::vector<std::string> arguments; // what, who, why, mode
        int readEnd = -1;
    };

    void SetUp() override {
        m_daemon = std::make_unique<PrivateBus>();
        m_address = m_daemon->address();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    }
    void TearDown() override {
        if (m_vtable) {
            sd_bus_slot_unref(m_vtable);
        }
        if (m_logind) {
            sd_bus_flush_close_unref(m_logind);
        }
        for (const Inhibit& inhibit : m_inhibits) {
            ::close(inhibit.readEnd);
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    void becomeLogind() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &SleepWakeTest::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        ASSERT_GE(sd_bus_new(&m_logind), 0);
        sd_bus_set_address(m_logind, m_address.c_str());
        sd_bus_set_bus_client(m_logind, 1);
        sd_bus_negotiate_fds(m_logind, 1);
        ASSERT_GE(sd_bus_start(m_logind), 0);
        ASSERT_GE(sd_bus_add_object_vtable(m_logind, &m_vtable, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", vtable, this),
                  0);
        ASSERT_GE(sd_bus_request_name(m_logind, "org.freedesktop.login1", 0), 0);
    }
    static int onInhibit(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SleepWakeTest*>(userdata);
        const char* args[4] = {};
        int r = sd_bus_message_read(call, "ssss", &args[0], &args[1], &args[2], &args[3]);
        if (r < 0) {
            return r;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) < 0) {
            return -errno;
        }
        self->m_inhibits.push_back({{args[0], args[1], args[2], args[3]}, ends[0]});
        r = sd_bus_reply_method_return(call, "h", ends[1]);
        ::close(ends[1]);
        return r;
    }
    // Answers what logind was asked so far.
    void pump() {
        while (m_logind && sd_bus_process(m_logind, nullptr) > 0) {
        }
    }
    template <typename F> bool serveUntil(F condition) {
        return waitUntil([&] {
            pump();
            return condition();
        });
    }
    std::size_t inhibitCount() const { return m_inhibits.size(); }
    // Whether every copy of lock i was closed.
    bool released(std::size_t i) const {
        pollfd p{m_inhibits.at(i).readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    void emitPrepareForSleep(bool sleeping) {
        ASSERT_GE(sd_bus_emit_signal(m_logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", int(sleeping)),
                  0);
        sd_bus_flush(m_logind);
    }
    static bool holdsLock(LoopThread& loop, LogindSleepMonitor& monitor) {
        bool held = false;
        loop.loop().sync([&] { held = monitor.holdsSleepLock(); });
        return held;
    }
    // Lets the loop run the work queued so far (reports are handed to it).
    static void settle(LoopThread& loop) {
        loop.loop().sync([] {});
        loop.loop().sync([] {});
    }

    std::unique_ptr<PrivateBus> m_daemon;
    std::string m_address;
    sd_bus* m_logind = nullptr;
    sd_bus_slot* m_vtable = nullptr;
    std::vector<Inhibit> m_inhibits;
};

TEST_F(SleepWakeTest, PrepareForSleepFromLogindCallsSleepAndWakeObserversOnTheMainLoop) {
    becomeLogind();
    LoopThread loop;
    X11Workspace workspace(loop.loop(), nullptr);
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](const char* what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::string(what) + (loop.loop().isCurrent() ? "" : " off the loop"));
    };
    auto id = workspace.addSleepWakeObserver(
        [&](Task done) {
            record("sleep");
            done();
        },
        [&] { record("wake"); });
    auto seenNow = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    // Anyone else on the bus may send the same signal; it must not count.
    auto impostor =
        runCommand({"dbus-send", "--address=" + m_address, "--type=signal", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"});
    ASSERT_EQ(impostor.status, 0);
    // The workspace holds logind's delay lock while awake, lets it go once its observers
    // reported, and takes it again after the wake.
    ASSERT_TRUE(serveUntil([&] { return inhibitCount() == 1; }));
    emitPrepareForSleep(true);
    ASSERT_TRUE(serveUntil([&] { return seenNow().size() >= 1 && released(0); }));
    emitPrepareForSleep(false);
    ASSERT_TRUE(serveUntil([&] { return seenNow().size() >= 2 && inhibitCount() == 2; }));
    EXPECT_EQ(seenNow(), (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_FALSE(released(1));

    workspace.removeSleepWakeObserver(id);
    emitPrepareForSleep(true);
    std::atomic<bool> drained{false};
    loop.loop().asyncAfter(std::chrono::milliseconds(200), [&] { drained = true; });
    ASSERT_TRUE(serveUntil([&] { return drained.load(); }));
    EXPECT_EQ(seenNow().size(), 2u);
}

TEST_F(SleepWakeTest, TheDelayLockIsHeldUntilEveryObserverReportedAndTakenAgainAfterWake) {
    becomeLogind();
    LoopThread loop;
    // A bound far beyond the test, so that only the reports release the lock.
    auto monitor = std::make_unique<LogindSleepMonitor>(loop.loop(), std::chrono::minutes(10));
    std::mutex mutex;
    std::vector<Task> held;
    std::atomic<int> wakes{0};
    monitor->addObserver([](Task done) { done(); }, [] {});
    monitor->addObserver(
        [&](Task done) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(done));
        },
        [&] { ++wakes; });
    auto heldCount = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };

    ASSERT_TRUE(serveUntil([&] { return inhibitCount() == 1 && holdsLock(loop, *monitor); }));
    EXPECT_EQ(m_inhibits[0].arguments,
              (std::vector<std::string>{"sleep", "Tavrin X", "Record the start of idle time before sleeping",
                                        "delay"}));
    settle(loop);
    EXPECT_FALSE(released(0));

    emitPrepareForSleep(true);
    ASSERT_TRUE(serveUntil([&] { return heldCount() == 1; }));
    settle(loop);
    // One report is in; the other is missing.
    EXPECT_FALSE(released(0));

    // The second report comes from another thread, twice: the second call changes nothing.
    {
        std::lock_guard lock(mutex);
        std::thread([done = held[0]] {
            done();
            done();
        }).join();
    }
    ASSERT_TRUE(serveUntil([&] { return released(0); }));
    settle(loop);
    EXPECT_EQ(inhibitCount(), 1u);

    emitPrepareForSleep(false);
    ASSERT_TRUE(serveUntil([&] { return inhibitCount() == 2 && wakes == 1 && holdsLock(loop, *monitor); }));
    EXPECT_FALSE(released(1));

    // The monitor's copy was the last one.
    loop.loop().sync([&] { monitor.reset(); });
    EXPECT_TRUE(waitUntil([&] { return released(1); }));
}

TEST_F(SleepWakeTest, ALockWhoseReportNeverComesIsReleasedAfterTheBound) {
    becomeLogind();
    TRLogCapture log;
    LoopThread loop;
    auto monitor = std::make_unique<LogindSleepMonitor>(loop.loop(), std::chrono::milliseconds(100));
    std::mutex mutex;
    std::vector<Task> held;
    monitor->addObserver(
        [&](Task done) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(done));
        },
        [] {});
    ASSERT_TRUE(serveUntil([&] { return inhibitCount() == 1; }));

    emitPrepareForSleep(true);
    ASSERT_TRUE(serveUntil([&] { return released(0); }));
    EXPECT_TRUE(log.contains("Idle Sensor", kTRLogError,
                             "Not everything was recorded within 100 ms before sleeping; sleep goes ahead."));

    // The late report and the wake: the lock is taken again, and the report does not release it.
    emitPrepareForSleep(false);
    ASSERT_TRUE(serveUntil([&] { return inhibitCount() == 2 && holdsLock(loop, *monitor); }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(held.size(), 1u);
        held[0]();
    }
    settle(loop);
    EXPECT_TRUE(holdsLock(loop, *monitor));
    EXPECT_FALSE(released(1));
    loop.loop().sync([&] { monitor.reset(); });
}

TEST(NoDisplayTest, WithoutADisplayNothingIsFrontAndIdleIsUnknownAndOneLineIsLogged) {
    TRLogCapture capture;
    LoopThread loop;
    auto connection = X11Connection::open(":4077");
    EXPECT_EQ(connection, nullptr);
    X11Workspace workspace(loop.loop(), std::make_shared<X11Windows>(connection, nullptr));
    X11IdleMonitor monitor(loop.loop(), ":4077");
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
    EXPECT_EQ(monitor.systemIdleTime(), -1);
    EXPECT_EQ(monitor.addGlobalInputMonitor([] {}), std::nullopt);
    auto lines = capture.messages("Focus Sensor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("No X11 display"), std::string::npos);
}

} // namespace
