// The client side of our GNOME Shell extension against a stand-in for the Shell on a private
// session bus: a connection that owns org.gnome.Shell and answers and signals as the extension
// and the Shell's extension service do. It covers what a real Shell makes hard to arrange: a
// Shell restart, a signal forged by another client, an extension the Shell does not know yet.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopThread.h"
#include "PrivateSession.h"
#include "TestProcess.h"
#include "core/TRLog.h"
#include "platform/linux/wayland/gnome/GnomeShellExtension.h"
#include "platform/linux/wayland/gnome/GnomeWindowCapture.h"
#include "platform/linux/wayland/gnome/GnomeWindowSource.h"

namespace tr::linux_platform {
namespace {

using test::LoopThread;
using test::PrivateSession;
using test::waitUntil;
using Report = GnomeWindowSource::Report;

constexpr const char* kShellName = "org.gnome.Shell";

Report report(const std::string& id, const std::string& title, std::uint32_t pid,
              const std::string& shellAppId = "", const std::string& wmClass = "", bool x11 = false) {
    Report r;
    r.id = id;
    r.title = title;
    r.pid = pid;
    r.shellAppId = shellAppId;
    r.wmClass = wmClass;
    r.x11 = x11;
    r.width = 640;
    r.height = 480;
    return r;
}

int appendReport(sd_bus_message* message, const Report& r) {
    return sd_bus_message_append(message, "(sssssubiiii)", r.id.c_str(), r.wmClass.c_str(),
                                 r.wmInstance.c_str(), r.shellAppId.c_str(), r.title.c_str(), r.pid,
                                 r.x11 ? 1 : 0, r.x, r.y, r.width, r.height);
}

// One connection to the private bus, used on the loop thread only (every call goes through
// sync()). With `exportFocus` it serves our extension's object; with `exportExtensions` the
// Shell's extension service.
class FakeShell {
public:
    FakeShell(LoopThread& loop, const std::string& address) : m_loop(loop) {
        m_loop.loop().sync([&] {
            sd_bus_new(&m_bus);
            sd_bus_set_address(m_bus, address.c_str());
            sd_bus_set_bus_client(m_bus, 1);
            sd_bus_start(m_bus);
            m_watch = m_loop.loop().watchReadable(sd_bus_get_fd(m_bus), [this] {
                while (sd_bus_process(m_bus, nullptr) > 0) {
                }
            });
        });
    }
    ~FakeShell() {
        m_loop.loop().sync([&] {
            m_loop.loop().unwatch(m_watch);
            for (sd_bus_slot* slot : {m_focusSlot, m_extensionsSlot}) {
                sd_bus_slot_unref(slot);
            }
            sd_bus_flush_close_unref(m_bus);
        });
    }

    void ownShellName() {
        m_loop.loop().sync([&] { ASSERT_GE(sd_bus_request_name(m_bus, kShellName, 0), 0); });
    }
    void releaseShellName() {
        m_loop.loop().sync([&] { sd_bus_release_name(m_bus, kShellName); });
    }
    void exportFocus() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetFocus", "", "(sssssubiiii)", &FakeShell::onGetFocus,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetWindows", "", "a(sssssubiiii)", &FakeShell::onGetWindows,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("FocusChanged", "(sssssubiiii)", 0),
            SD_BUS_SIGNAL("WindowClosed", "s", 0),
            SD_BUS_VTABLE_END};
        m_loop.loop().sync([&] {
            ASSERT_GE(sd_bus_add_object_vtable(m_bus, &m_focusSlot, GnomeWindowSource::kObjectPath,
                                               GnomeWindowSource::kInterface, vtable, this),
                      0);
        });
    }
    void exportExtensions() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetExtensionInfo", "s", "a{sv}", &FakeShell::onGetExtensionInfo,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("EnableExtension", "s", "b", &FakeShell::onEnableExtension,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("UserExtensionsEnabled", "b", &FakeShell::onUserExtensionsEnabled, 0, 0),
            SD_BUS_VTABLE_END};
        m_loop.loop().sync([&] {
            ASSERT_GE(sd_bus_add_object_vtable(m_bus, &m_extensionsSlot, "/org/gnome/Shell",
                                               "org.gnome.Shell.Extensions", vtable, this),
                      0);
        });
    }
    void emitFocus(const Report& r) {
        m_loop.loop().sync([&] {
            sd_bus_message* signal = nullptr;
            sd_bus_message_new_signal(m_bus, &signal, GnomeWindowSource::kObjectPath,
                                      GnomeWindowSource::kInterface, "FocusChanged");
            appendReport(signal, r);
            sd_bus_send(m_bus, signal, nullptr);
            sd_bus_message_unref(signal);
            sd_bus_flush(m_bus);
        });
    }
    void emitClosed(const std::string& id) {
        m_loop.loop().sync([&] {
            sd_bus_emit_signal(m_bus, GnomeWindowSource::kObjectPath, GnomeWindowSource::kInterface,
                               "WindowClosed", "s", id.c_str());
            sd_bus_flush(m_bus);
        });
    }

    // What the object answers; set before the client asks.
    Report focus;
    std::vector<Report> windows;
    std::optional<int> extensionState;
    bool userExtensions = true;
    std::atomic<int> enableCalls{0};

private:
    static int onGetFocus(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeShell*>(userdata);
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        appendReport(reply, self->focus);
        int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int onGetWindows(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeShell*>(userdata);
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(sssssubiiii)");
        for (const Report& r : self->windows) {
            appendReport(reply, r);
        }
        sd_bus_message_close_container(reply);
        int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int onGetExtensionInfo(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeShell*>(userdata);
        if (self->extensionState) {
            return sd_bus_reply_method_return(call, "a{sv}", 1, "state", "d", double(*self->extensionState));
        }
        return sd_bus_reply_method_return(call, "a{sv}", 0);
    }
    static int onEnableExtension(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeShell*>(userdata);
        ++self->enableCalls;
        bool known = self->extensionState.has_value();
        if (known) {
            self->extensionState = 1;
        }
        return sd_bus_reply_method_return(call, "b", known ? 1 : 0);
    }
    static int onUserExtensionsEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                       void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeShell*>(userdata)->userExtensions ? 1 : 0);
    }

    LoopThread& m_loop;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_focusSlot = nullptr;
    sd_bus_slot* m_extensionsSlot = nullptr;
    ObserverId m_watch = 0;
};

// What the source reported to its change handler, in order.
struct Changes {
    std::mutex mutex;
    std::vector<std::string> titles; // "" for no active window

    void attach(GnomeWindowSource& source) {
        source.setChangeHandler([this, &source] {
            auto active = source.activeWindow();
            std::lock_guard lock(mutex);
            titles.push_back(active ? active->title : "");
        });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return titles;
    }
    void clear() {
        std::lock_guard lock(mutex);
        titles.clear();
    }
};

class GnomeFakeShellTest : public ::testing::Test {
protected:
    std::shared_ptr<GnomeWindowSource> connectSource() {
        auto source = GnomeWindowSource::connect(m_loop.loop());
        if (source) {
            m_changes.attach(*source);
        }
        return source;
    }
    void TearDown() override {
        // The source belongs to the loop's thread.
        m_loop.loop().sync([&] { m_source.reset(); });
    }
    std::optional<std::string> activeTitle() {
        auto active = m_source->activeWindow();
        return active ? std::optional(active->title) : std::nullopt;
    }

    PrivateSession m_session;
    LoopThread m_loop;
    Changes m_changes;
    std::shared_ptr<GnomeWindowSource> m_source;
};

TEST_F(GnomeFakeShellTest, WithoutAShellThereIsNoSource) {
    EXPECT_EQ(GnomeWindowSource::connect(m_loop.loop()), nullptr);
}

TEST_F(GnomeFakeShellTest, KnowsTheFocusAtStartAndFollowsOnlyTheShellsSignals) {
    FakeShell shell(m_loop, m_session.busAddress());
    shell.focus = report("1", "Report.odt", 4242, "org.example.Writer.desktop");
    shell.windows = {shell.focus, report("2", "Terminal", 4343, "foot.desktop")};
    shell.exportFocus();
    shell.ownShellName();

    m_source = connectSource();
    ASSERT_NE(m_source, nullptr);
    // No signal yet: the state comes from the questions at start.
    ASSERT_TRUE(waitUntil([&] { return m_source->windows().size() == 2; }));
    auto active = m_source->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->title, "Report.odt");
    EXPECT_EQ(active->processIdentifier, 4242);
    EXPECT_EQ(active->appId, "org.example.Writer");
    EXPECT_TRUE(m_source->extensionRunning());
    // (The answers may come before the change handler was set; what follows comes after.)
    m_changes.clear();

    // Another client on the bus sends the same signal: it is not the Shell, so it does not count.
    FakeShell stranger(m_loop, m_session.busAddress());
    stranger.emitFocus(report("66", "Forged", 6666));
    shell.emitFocus(report("2", "Terminal", 4343, "foot.desktop"));
    ASSERT_TRUE(waitUntil([&] { return activeTitle() == "Terminal"; }));
    shell.emitFocus(report("2", "Terminal: make", 4343, "foot.desktop"));
    ASSERT_TRUE(waitUntil([&] { return activeTitle() == "Terminal: make"; }));

    std::vector<std::string> expected = {"Terminal", "Terminal: make"};
    EXPECT_EQ(m_changes.seen(), expected);
    std::vector<std::string> order;
    for (const NativeWindow& window : m_source->windows()) {
        order.push_back(window.id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1"}));

    shell.emitClosed("1");
    ASSERT_TRUE(waitUntil([&] { return m_source->windows().size() == 1; }));
    EXPECT_EQ(m_source->windows().front().id, "2");
}

TEST_F(GnomeFakeShellTest, ARestartedShellIsAskedAgainAndTheOldOneIsNoLongerHeard) {
    auto first = std::make_unique<FakeShell>(m_loop, m_session.busAddress());
    first->focus = report("1", "Before", 100);
    first->exportFocus();
    first->ownShellName();
    m_source = connectSource();
    ASSERT_NE(m_source, nullptr);
    ASSERT_TRUE(waitUntil([&] { return activeTitle() == "Before"; }));

    // The Shell goes: nothing has the focus as far as anyone can tell.
    first->releaseShellName();
    ASSERT_TRUE(waitUntil([&] { return !m_source->activeWindow(); }));
    EXPECT_FALSE(m_source->extensionRunning());

    FakeShell second(m_loop, m_session.busAddress());
    second.focus = report("7", "After", 200);
    second.exportFocus();
    second.ownShellName();
    ASSERT_TRUE(waitUntil([&] { return activeTitle() == "After"; }));
    EXPECT_EQ(m_source->activeWindow()->processIdentifier, 200);

    // The old connection is still on the bus but no longer the Shell.
    first->emitFocus(report("1", "Old Shell", 100));
    second.emitFocus(report("8", "New Shell", 300));
    ASSERT_TRUE(waitUntil([&] { return activeTitle() == "New Shell"; }));
    for (const std::string& title : m_changes.seen()) {
        EXPECT_NE(title, "Old Shell");
    }
}

TEST_F(GnomeFakeShellTest, AShellWithoutTheExtensionGivesASourceThatWaitsForIt) {
    FakeShell shell(m_loop, m_session.busAddress());
    shell.ownShellName();
    m_source = connectSource();
    ASSERT_NE(m_source, nullptr);
    EXPECT_FALSE(m_source->extensionRunning());
    EXPECT_FALSE(m_source->activeWindow());

    // Turned on later, the extension announces the focus on its own.
    shell.focus = report("3", "Hello", 33, "", "org.example.Hello");
    shell.windows = {shell.focus, report("4", "Behind", 44)};
    shell.exportFocus();
    shell.emitFocus(shell.focus);
    ASSERT_TRUE(waitUntil([&] { return m_source->extensionRunning() && activeTitle() == "Hello"; }));
    // Tracked under no app by the Shell: the Wayland app_id (Mutter's WM_CLASS) stands in.
    EXPECT_EQ(m_source->activeWindow()->appId, "org.example.Hello");
    // ... and the source learns the other windows the Shell knows.
    ASSERT_TRUE(waitUntil([&] { return m_source->windows().size() == 2; }));
    EXPECT_EQ(m_source->windows().back().title, "Behind");
}

// How the extension's raw report becomes a window.
TEST(GnomeWindowReport, MapsTheShellsNamesOntoTheWindow) {
    struct Case {
        const char* name;
        Report report;
        std::string appId, windowClass, windowInstance;
        bool hasGeometry;
    };
    Report x11 = report("5", "xterm", 55, "xterm.desktop", "XTerm", true);
    x11.wmInstance = "xterm";
    Report unknownApp = report("6", "t", 66, "window:12", "org.example.Tool");
    Report noSize = report("7", "t", 0, "foot.desktop", "foot");
    noSize.width = 0;
    const Case cases[] = {
        {"Wayland client with a desktop entry", report("4", "t", 44, "foot.desktop", "foot"), "foot", "", "",
         true},
        {"XWayland client keeps its X11 class", x11, "xterm", "XTerm", "xterm", true},
        {"Shell's window:N id falls back to the app_id", unknownApp, "org.example.Tool", "", "", true},
        {"Empty frame has no geometry", noSize, "foot", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWindow window = GnomeWindowSource::windowFromReport(c.report);
        EXPECT_EQ(window.id, c.report.id);
        EXPECT_EQ(window.processIdentifier, static_cast<pid_t>(c.report.pid));
        EXPECT_EQ(window.appId, c.appId);
        EXPECT_EQ(window.windowClass, c.windowClass);
        EXPECT_EQ(window.windowInstance, c.windowInstance);
        EXPECT_EQ(window.xwayland, c.report.x11);
        EXPECT_EQ(window.geometry.has_value(), c.hasGeometry);
    }
}

TEST(GnomeSettingsText, ReadsAndWritesGSettingsStringArrays) {
    using A = std::vector<std::string>;
    EXPECT_EQ(GnomeShellExtension::parseStringArray("@as []\n"), A{});
    EXPECT_EQ(GnomeShellExtension::parseStringArray("['a@b', \"c\"]\n"), (A{"a@b", "c"}));
    EXPECT_EQ(GnomeShellExtension::parseStringArray("['it\\'s']"), A{"it's"});
    for (const char* bad : {"", "['a'", "[a]", "['a' 'b']", "['a'] x"}) {
        EXPECT_FALSE(GnomeShellExtension::parseStringArray(bad)) << bad;
    }
    for (const A& strings : {A{}, A{"tavrin-x@example.org"}, A{"x@y", "it's \\ odd"}}) {
        EXPECT_EQ(GnomeShellExtension::parseStringArray(GnomeShellExtension::formatStringArray(strings)),
                  strings);
    }
}

// Turning the extension on, for each state the Shell can report it in.
// The window list leads with the focused window, named as the workspace names it; a Shell that
// gives no picture (here it has no capture method at all) gives nothing, said once.
TEST_F(GnomeFakeShellTest, TheCaptureListsWindowsFrontFirstAndSaysOnceWhenTheShellGivesNoPicture) {
    FakeShell shell(m_loop, m_session.busAddress());
    shell.focus = report("7", "Report.odt", 4242, "org.example.Writer.desktop");
    shell.windows = {shell.focus, report("2", "Terminal", 4343, "foot.desktop")};
    shell.exportFocus();
    shell.ownShellName();
    m_source = connectSource();
    ASSERT_NE(m_source, nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_source->windows().size() == 2; }));

    auto directory = std::make_shared<NativeWindowDirectory>(
        m_source, std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    GnomeWindowCapture capture(m_source, directory);
    std::vector<std::string> listed;
    for (const WindowInfo& window : capture.onScreenWindows()) {
        listed.push_back(window.ownerName + " " + std::to_string(window.windowNumber) + " " +
                         std::to_string(int(window.width)) + "x" + std::to_string(int(window.height)));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"org.example.Writer 7 640x480", "foot 2 640x480"}));
    EXPECT_EQ(capture.backingScale(), 1);

    TRLogCapture log;
    for (std::uint32_t number : {7u, 7u, 2u, 99u}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(capture.captureWindow(number));
    }
    EXPECT_EQ(log.messages("Focus Sensor"),
              (std::vector<std::string>{
                  "GNOME Shell gave no screenshot of the window in front: screenshots are not taken."}));
}

class GnomeExtensionEnableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_shell = std::make_unique<FakeShell>(m_loop, m_session.busAddress());
        m_shell->exportExtensions();
        m_shell->ownShellName();
    }
    void TearDown() override { m_shell.reset(); }
    UserPaths paths(bool installed) {
        UserPaths p;
        p.dataHome = m_session.dataHome().string();
        if (installed) {
            auto folder = m_session.dataHome() / "gnome-shell" / "extensions" / kGnomeExtensionUuid;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "metadata.json") << "{}";
        }
        return p;
    }
    static bool shellSchemaInstalled() {
        return test::runCommand({"gsettings", "list-keys", "org.gnome.shell"}).status == 0;
    }

    PrivateSession m_session;
    LoopThread m_loop;
    std::unique_ptr<FakeShell> m_shell;
};

TEST_F(GnomeExtensionEnableTest, StatesTheShellKnows) {
    struct Case {
        const char* name;
        std::optional<int> state;
        bool userExtensions;
        bool running, enabledNow;
        int enableCalls;
        std::string noticePart;
    };
    const Case cases[] = {
        {"running", 1, true, true, false, 0, ""},
        {"turned off", 2, true, true, true, 1, "Tavrin X turned it on"},
        {"turned off, extensions off", 2, false, false, false, 0, "extensions are turned off"},
        {"out of date", 4, true, false, false, 0, "does not support this version"},
        {"failed", 3, true, false, false, 0, "failed to start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_shell->extensionState = c.state;
        m_shell->userExtensions = c.userExtensions;
        m_shell->enableCalls = 0;
        GnomeExtensionStatus status = GnomeShellExtension::ensureEnabled(paths(false));
        EXPECT_TRUE(status.shellRunning);
        EXPECT_TRUE(status.installed);
        EXPECT_EQ(status.running, c.running);
        EXPECT_EQ(status.enabledNow, c.enabledNow);
        EXPECT_FALSE(status.needsLogin);
        EXPECT_EQ(m_shell->enableCalls, c.enableCalls);
        if (c.noticePart.empty()) {
            EXPECT_EQ(status.notice, "");
        } else {
            EXPECT_NE(status.notice.find(c.noticePart), std::string::npos) << status.notice;
        }
    }
}

TEST_F(GnomeExtensionEnableTest, NotInstalledSaysSoAndWhatIsSeenMeanwhile) {
    GnomeExtensionStatus status = GnomeShellExtension::ensureEnabled(paths(false));
    EXPECT_FALSE(status.installed);
    EXPECT_FALSE(status.running);
    EXPECT_NE(status.notice.find("is not installed"), std::string::npos) << status.notice;
    EXPECT_NE(status.notice.find("only the X11 applications"), std::string::npos) << status.notice;
    // A session without XWayland shows no X11 application either.
    GnomeExtensionStatus withoutX11 = GnomeShellExtension::ensureEnabled(paths(false), false);
    EXPECT_NE(withoutX11.notice.find("sees no window of this session"), std::string::npos) << withoutX11.notice;
    EXPECT_EQ(withoutX11.notice.find("X11"), std::string::npos) << withoutX11.notice;
}

TEST_F(GnomeExtensionEnableTest, InstalledAfterTheShellStartedIsTurnedOnForTheNextLogin) {
    if (!shellSchemaInstalled()) {
        GTEST_SKIP() << "GNOME Shell's settings schema (org.gnome.shell) is not installed";
    }
    ASSERT_EQ(test::runCommand(
                  {"gsettings", "set", "org.gnome.shell", "enabled-extensions", "['other@example.org']"})
                  .status,
              0);
    ASSERT_EQ(test::runCommand({"gsettings", "set", "org.gnome.shell", "disabled-extensions",
                                std::string("['") + kGnomeExtensionUuid + "']"})
                  .status,
              0);
    GnomeExtensionStatus first = GnomeShellExtension::ensureEnabled(paths(true));
    EXPECT_TRUE(first.installed);
    EXPECT_FALSE(first.running);
    EXPECT_TRUE(first.enabledNow);
    EXPECT_TRUE(first.needsLogin);
    EXPECT_NE(first.notice.find("log in again"), std::string::npos) << first.notice;
    EXPECT_EQ(m_shell->enableCalls, 0);
    auto enabled = GnomeShellExtension::parseStringArray(
        test::runCommand({"gsettings", "get", "org.gnome.shell", "enabled-extensions"}).output);
    EXPECT_EQ(enabled, (std::vector<std::string>{"other@example.org", kGnomeExtensionUuid}));
    EXPECT_EQ(GnomeShellExtension::parseStringArray(
                  test::runCommand({"gsettings", "get", "org.gnome.shell", "disabled-extensions"}).output),
              std::vector<std::string>{});

    // The next start, still before the login: nothing more to change, the same advice.
    GnomeExtensionStatus second = GnomeShellExtension::ensureEnabled(paths(true));
    EXPECT_FALSE(second.enabledNow);
    EXPECT_TRUE(second.needsLogin);
}

} // namespace
} // namespace tr::linux_platform

namespace tr::linux_platform {
namespace {

// Both builds of the extension load in GJS with the real Mutter and Shell type libraries and
// give an entry point with enable() and disable(): the Shell 43/44 form as a legacy script
// (init()), the Shell 45+ form as an ES module whose default export extends the Shell's
// Extension class (here a stand-in, since Shell 43 has no such module).
class GnomeExtensionBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::runCommand({"sh", "-c", "command -v gjs >/dev/null"}).status != 0) {
            GTEST_SKIP() << "gjs is not installed (scripts/deps/gnome.list)";
        }
        if (!std::filesystem::exists("/usr/lib/gnome-shell/Shell-0.1.typelib")) {
            GTEST_SKIP() << "GNOME Shell's type library is not installed (scripts/deps/gnome.list)";
        }
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    test::CommandResult gjs(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"sh", "-c", "exec gjs \"$@\" 2>&1", "gjs"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string paths = "/usr/lib/x86_64-linux-gnu/mutter-11:/usr/lib/gnome-shell";
        return test::runCommand(argv, {{"GI_TYPELIB_PATH", paths}, {"LD_LIBRARY_PATH", paths}});
    }
    PrivateSession m_session;
};

TEST_F(GnomeExtensionBuildTest, TheShell43FormIsALegacyScriptWithInit) {
    std::filesystem::path build = std::filesystem::path(TR_GNOME_EXTENSION_BUILDS) / "extension-43";
    EXPECT_NE(read(build / "metadata.json").find("\"shell-version\": [\"43\", \"44\"]"), std::string::npos);
    auto result = gjs({"-c", "imports.searchPath.unshift('" + build.string() +
                                 "'); const e = imports.extension.init();"
                                 "print(typeof e.enable, typeof e.disable);"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("function function"), std::string::npos) << result.output;
}

TEST_F(GnomeExtensionBuildTest, TheShell45FormIsAModuleExtendingExtension) {
    std::filesystem::path build = std::filesystem::path(TR_GNOME_EXTENSION_BUILDS) / "extension-45";
    EXPECT_NE(read(build / "metadata.json").find("\"shell-version\": [\"45\""), std::string::npos);
    std::string source = read(build / "extension.js");
    const std::string shellModule = "resource:///org/gnome/shell/extensions/extension.js";
    auto at = source.find(shellModule);
    ASSERT_NE(at, std::string::npos);
    auto dir = m_session.root();
    source.replace(at, shellModule.size(), "./shell-extension.js");
    std::ofstream(dir / "extension.js") << source;
    std::ofstream(dir / "shell-extension.js")
        << "export class Extension { constructor(metadata) { this.metadata = "
           "metadata; } }\n";
    std::ofstream(dir / "main.js") << "import Tavrin from './extension.js';\n"
                                      "import {Extension} from './shell-extension.js';\n"
                                      "const e = new Tavrin({uuid: 'x'});\n"
                                      "print(e instanceof Extension, typeof e.enable, typeof e.disable);\n";
    auto result = gjs({"-m", (dir / "main.js").string()});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("true function function"), std::string::npos) << result.output;
}

} // namespace
} // namespace tr::linux_platform
