// The focus and idle sensors over the real platform: the main loop on its own thread, a real
// serial queue and clock, the X11 workspace, idle monitor and window capture against Xvfb with
// openbox, and the shipped Lua scripts from the source tree's resources. xterm windows stand in
// for applications and xdotool for the user. The delegate delivers every event at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "LoopThread.h"
#include "PrivateSession.h"
#include "TestProcess.h"
#include "Timeline.h"
#include "XSession.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRPlatform.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/system/LinuxAppBundle.h"
#include "platform/linux/x11/X11IdleMonitor.h"
#include "platform/linux/x11/X11WindowCapture.h"
#include "platform/linux/x11/X11Workspace.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRFocusSensor.h"
#include "sensing/TRIdleEvent.h"
#include "sensing/TRIdleSensor.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;
using namespace std::chrono_literals;

namespace {

// The real scripts, counting the window titles the ticks read, so a test can wait for ticks
// instead of for time.
class WatchedScripts : public ScriptRunner {
public:
    explicit WatchedScripts(ScriptRunner& scripts) : m_scripts(scripts) {}
    std::optional<std::string> runHandler(const std::string& path, const std::string& handler,
                                          const std::vector<std::string>& arguments,
                                          TRError& error) override {
        auto result = m_scripts.runHandler(path, handler, arguments, error);
        if (handler == "getwindowtitle" && result) {
            std::lock_guard lock(m_mutex);
            ++m_titlesRead[*result];
        }
        return result;
    }
    // How many ticks read `title` as the front window's title.
    int timesRead(const std::string& title) {
        std::lock_guard lock(m_mutex);
        return m_titlesRead[title];
    }

private:
    ScriptRunner& m_scripts;
    std::mutex m_mutex;
    std::map<std::string, int> m_titlesRead;
};

// The display session an environment of these variables makes.
DisplaySession sessionOf(const std::map<std::string, std::string>& environment) {
    return detectDisplaySession([&](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    });
}

// The platform main builds, over the session's display.
struct RealPlatform {
    // The session is X11 unless a test says otherwise, whatever session runs the tests.
    explicit RealPlatform(const std::string& display, DisplaySession session = sessionOf({{"DISPLAY", ":0"}}))
        : windows(std::make_shared<X11Windows>(
              X11Connection::open(display.c_str()),
              std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}))),
          workspace(loop.loop(), windows, std::move(session)), idleMonitor(loop.loop(), display.c_str()),
          windowCapture(windows), lua(windows, std::make_shared<AtspiClient>()) {}

    TRPlatform platform() {
        TRPlatform p;
        p.clock = &clock;
        p.mainQueue = &loop.loop();
        p.queues = &queues;
        p.timers = &loop.loop();
        p.workspace = &workspace;
        p.idleMonitor = &idleMonitor;
        p.windowCapture = &windowCapture;
        p.scripts = &scripts;
        p.bundle = &bundle;
        p.notifications = &notifications;
        return p;
    }
    void onLoop(const std::function<void()>& work) { loop.loop().sync(work); }

    LoopThread loop;
    SystemClock clock;
    ThreadSerialQueueFactory queues;
    std::shared_ptr<X11Windows> windows;
    X11Workspace workspace;
    X11IdleMonitor idleMonitor;
    X11WindowCapture windowCapture;
    LuaScriptRunner lua;
    WatchedScripts scripts{lua};
    // A bundle at the top of the source tree: its resources/scripts are the shipped scripts.
    LinuxAppBundle bundle{std::string(TR_SOURCE_DIR) + "/tavrin-x", "0.0.0"};
    TRNotificationCenter notifications;
};

// The Timeline over a platform's notifications and main loop, with the focus events' files.
struct RealTimeline : Timeline {
    explicit RealTimeline(RealPlatform& real) : Timeline(real.notifications, real.loop.loop(), true) {}
};
using FocusPolicy = RecordEverything;

class SensorsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    XSession& session() { return *s_session; }

    // The events a sensor's user would see for an xterm.
    static std::string focusLine(const char* type, const XtermWindow& window, const std::string& title,
                                 const std::string& file = "") {
        return std::string(type) + " " + window.className + " pid " + std::to_string(window.process->pid()) +
               " '" + title + "' file '" + file + "'";
    }

    // Stops `sensor` on the main loop and waits until its completion came, with true.
    static void stop(RealPlatform& real, TRSensor& sensor) {
        std::atomic<int> completed{-1};
        real.onLoop([&] { sensor.stopRecordingEvents([&](bool ok) { completed = ok ? 1 : 0; }); });
        ASSERT_TRUE(waitUntil([&] { return completed >= 0; }, 15s));
        EXPECT_EQ(completed, 1);
    }

    static XSession* s_session;
};
XSession* SensorsEndToEndTest::s_session = nullptr;

TEST_F(SensorsEndToEndTest, ActivatingWindowsInTurnGivesLoseAndGetFocusPairsInOrder) {
    auto alpha = session().openXterm("TavrinAlpha", "tavrin-alpha", "Alpha document");
    auto beta = session().openXterm("TavrinBeta", "tavrin-beta", "Beta notes");
    auto gamma =
        session().openXterm("TavrinGamma", "tavrin-gamma", "Gamma – ünïcode", {"-geometry", "90x30"});
    session().activate(alpha);

    RealPlatform real(session().display());
    RealTimeline timeline(real);
    FocusPolicy policy;
    policy.screenshotsOf = {"TavrinGamma"};
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));
    // Each switch, and back to the first, so that a stale state would show.
    std::size_t expected = 1;
    for (const XtermWindow* next : {&beta, &gamma, &alpha}) {
        SCOPED_TRACE(next->className);
        session().activate(*next);
        expected += 2;
        ASSERT_TRUE(timeline.waitForLines(expected)) << ::testing::PrintToString(timeline.lines());
    }
    stop(real, *sensor);

    EXPECT_EQ(timeline.lines(),
              (std::vector<std::string>{
                  focusLine("get", alpha, alpha.title), focusLine("lose", alpha, alpha.title),
                  focusLine("get", beta, beta.title), focusLine("lose", beta, beta.title),
                  focusLine("get", gamma, gamma.title), focusLine("lose", gamma, gamma.title),
                  focusLine("get", alpha, alpha.title), focusLine("lose", alpha, alpha.title), // on stopping
              }));
    auto entries = timeline.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_LE(entries[i - 1].event->timestamp(), entries[i].event->timestamp()) << i;
    }
    // Only Gamma's get-focus event carries a screenshot: its frame at half size (quality 1), as JPEG.
    std::optional<WindowInfo> gammaWindow;
    for (const auto& w : real.windowCapture.onScreenWindows()) {
        if (w.ownerName == "TavrinGamma") {
            gammaWindow = w;
        }
    }
    ASSERT_TRUE(gammaWindow);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].line);
        const auto& screenshot = dynamic_cast<const TRFocusEvent&>(*entries[i].event).screenshot();
        if (i != 4) {
            EXPECT_FALSE(screenshot);
            continue;
        }
        ASSERT_TRUE(screenshot);
        // The sizes are the scaled size in points, not cut to whole pixels.
        EXPECT_EQ(screenshot->widthInPixel(), gammaWindow->width * 0.5);
        EXPECT_EQ(screenshot->heightInPixel(), gammaWindow->height * 0.5);
        EXPECT_EQ(screenshot->imageFormat(), "jpg");
        EXPECT_EQ(screenshot->pixelDataBase64Encoded().substr(0, 4), "/9j/"); // FF D8 FF: a JPEG
    }
    real.onLoop([&] { sensor.reset(); });
}

// Stays far shorter than the sensor's one-second look: the X server's property events bring each
// change in at once, so every window that was in front for 0.3 s has its pair.
TEST_F(SensorsEndToEndTest, EveryStayOfAThirdOfASecondIsRecorded) {
    auto north = session().openXterm("TavrinNorth", "tavrin-north", "North");
    auto south = session().openXterm("TavrinSouth", "tavrin-south", "South");
    auto east = session().openXterm("TavrinEast", "tavrin-east", "East");
    session().activate(north);

    RealPlatform real(session().display());
    RealTimeline timeline(real);
    FocusPolicy policy;
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));

    // One xdotool run keeps the stays as short as asked, however loaded the machine is.
    std::vector<const XtermWindow*> order = {&south, &east, &north, &east, &south};
    std::vector<std::string> chain;
    for (const XtermWindow* next : order) {
        if (!chain.empty()) {
            chain.insert(chain.end(), {"sleep", "0.3"});
        }
        chain.insert(chain.end(), {"windowactivate", "--sync", next->windowId});
    }
    session().xdotool(chain);
    ASSERT_TRUE(timeline.waitForLines(1 + 2 * order.size())) << ::testing::PrintToString(timeline.lines());
    stop(real, *sensor);

    std::vector<std::string> expected = {focusLine("get", north, north.title)};
    const XtermWindow* previous = &north;
    for (const XtermWindow* next : order) {
        expected.push_back(focusLine("lose", *previous, previous->title));
        expected.push_back(focusLine("get", *next, next->title));
        previous = next;
    }
    expected.push_back(focusLine("lose", *previous, previous->title)); // on stopping
    EXPECT_EQ(timeline.lines(), expected);
    real.onLoop([&] { sensor.reset(); });
}

// Without a document the title is what tells one page from the next; with one, only the document.
TEST_F(SensorsEndToEndTest, ATitleChangeGivesAPairOnlyWhereNoDocumentIsKnown) {
    auto plain = session().openXterm("TavrinPlain", "tavrin-plain", "Plain before");
    // An editor by its instance name, with the open file in the title as gedit shows it.
    const std::string notes = "notes.txt (/home/ann/docs) - gedit";
    const std::string changed = "*notes.txt (/home/ann/docs) - gedit";
    const std::string plan = "plan.txt (/home/ann/docs) - gedit";
    auto editor = session().openXterm("TavrinEdit", "gedit", notes);
    session().activate(plain);

    RealPlatform real(session().display());
    RealTimeline timeline(real);
    FocusPolicy policy;
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));
    session().xdotool({"set_window", "--name", "Plain after", plain.windowId});
    ASSERT_TRUE(timeline.waitForLines(3));

    session().activate(editor);
    ASSERT_TRUE(timeline.waitForLines(5));
    // Two ticks see the marked title of the same file; neither reports anything.
    session().xdotool({"set_window", "--name", changed, editor.windowId});
    ASSERT_TRUE(waitUntil([&] { return real.scripts.timesRead(changed) >= 2; }, 15s));
    EXPECT_EQ(timeline.lines().size(), 5u);
    session().xdotool({"set_window", "--name", plan, editor.windowId});
    ASSERT_TRUE(timeline.waitForLines(7));
    stop(real, *sensor);

    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{
                                    focusLine("get", plain, "Plain before"),
                                    focusLine("lose", plain, "Plain before"),
                                    focusLine("get", plain, "Plain after"),
                                    focusLine("lose", plain, "Plain after"),
                                    focusLine("get", editor, notes, "/home/ann/docs/notes.txt"),
                                    // The title read when it came to the front, not the later one.
                                    focusLine("lose", editor, notes, "/home/ann/docs/notes.txt"),
                                    focusLine("get", editor, plan, "/home/ann/docs/plan.txt"),
                                    focusLine("lose", editor, plan, "/home/ann/docs/plan.txt"),
                                }));
    real.onLoop([&] { sensor.reset(); });
}

// A window class in Latin-1 and a title with a byte that is not UTF-8 reach the events as UTF-8,
// so the events can be sent: their JSON holds nothing else.
TEST_F(SensorsEndToEndTest, WindowTextsThatAreNotUTF8ReachTheEventsAsUTF8) {
    auto cafe = session().openXterm("Caf\xE9", "caf\xE9", "plain");
    session().setProperty(cafe.windowId, "_NET_WM_NAME", "UTF8_STRING", std::string("Men\xFC du jour"));
    session().activate(cafe);

    RealPlatform real(session().display());
    RealTimeline timeline(real);
    FocusPolicy policy;
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));
    stop(real, *sensor);

    auto entries = timeline.entries();
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(timeline.lines());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.line);
        const auto& focus = dynamic_cast<const TRFocusEvent&>(*entry.event);
        EXPECT_EQ(focus.application(), "Café");
        EXPECT_EQ(focus.windowTitle(), "Men\uFFFD du jour");
        EXPECT_EQ(focus.processID(), std::to_string(cafe.process->pid()));
        // The envelope's members as the API client writes them.
        nlohmann::json envelope{{"application", focus.application()}, {"data", focus.dictRepresentation()}};
        EXPECT_NO_THROW((void)envelope.dump());
    }
    real.onLoop([&] { sensor.reset(); });
}

// Under XWayland a native Wayland window taking the focus clears _NET_ACTIVE_WINDOW: the X11
// application's focus ends then, not when the next X11 window comes to the front.
TEST_F(SensorsEndToEndTest, InAWaylandSessionAWindowThatCannotBeSeenEndsTheFocus) {
    auto xterm = session().openXterm("TavrinX11App", "tavrin-x11app", "X11 side");
    session().activate(xterm);
    RealPlatform real(session().display(), sessionOf({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}));
    RealTimeline timeline(real);
    FocusPolicy policy;
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));

    // A Wayland window takes the focus, as mutter and KWin show it to X11 clients.
    session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW", std::string(4, '\0'), 32);
    ASSERT_TRUE(timeline.waitForLines(2));
    // Back in the X11 window.
    auto id = static_cast<uint32_t>(std::stoul(xterm.windowId));
    session().setProperty("root", "_NET_ACTIVE_WINDOW", "WINDOW",
                          std::string(reinterpret_cast<const char*>(&id), sizeof id), 32);
    ASSERT_TRUE(timeline.waitForLines(3));
    stop(real, *sensor);

    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{focusLine("get", xterm, xterm.title),
                                                          focusLine("lose", xterm, xterm.title),
                                                          focusLine("get", xterm, xterm.title),
                                                          focusLine("lose", xterm, xterm.title)}));
    real.onLoop([&] { sensor.reset(); });
}

TEST_F(SensorsEndToEndTest, OneSecondWithoutInputStartsIdlingAndAKeyEndsIt) {
    RealPlatform real(session().display());
    RealTimeline timeline(real);
    auto sensor = std::make_unique<TRIdleSensor>(&timeline, real.platform());
    session().xdotool({"key", "shift"});
    auto lastInput = std::chrono::steady_clock::now();
    real.onLoop([&] {
        sensor->setMinimumIdleTime(1);
        ASSERT_TRUE(sensor->startRecordingEvents());
    });
    ASSERT_TRUE(timeline.waitForLines(2, 10s));
    auto start = timeline.entries();
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart"}));
    EXPECT_GE(start[0].at - lastInput, 900ms);
    EXPECT_EQ(dynamic_cast<const TRIdleEvent&>(*start[0].event).idleSinceSeconds(), 1);

    // The key reaches the input monitor at once; without it the next poll would come only after
    // 10 seconds, so the wait stops short of that (not stretched for slow machines).
    session().xdotool({"key", "shift"});
    ASSERT_TRUE(waitWithin([&] { return timeline.entries().size() >= 4; }, 8s))
        << ::testing::PrintToString(timeline.lines());
    auto entries = timeline.entries();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 4; ++i) {
        lines.push_back(entries[i].line);
    }
    // "UserIdleEnd" follows the delivery of the idle-end event.
    EXPECT_EQ(lines, (std::vector<std::string>{"idle start", "notice UserIdleStart", "idle end",
                                               "notice UserIdleEnd"}));
    // The end counts the period from the idle start's event (not from the last input, a second
    // before it), in seconds and as a date: bounds from the events' own dates, whatever the load.
    const auto& end = dynamic_cast<const TRIdleEvent&>(*entries[2].event);
    const auto started = entries[0].event->timestamp();
    const double idled = std::chrono::duration<double>(end.timestamp() - started).count();
    EXPECT_LE(end.idleSinceSeconds(), idled);
    EXPECT_GT(end.idleSinceSeconds(), idled - 0.5);
    ASSERT_TRUE(end.idleSinceTimestamp());
    EXPECT_GE(*end.idleSinceTimestamp(), started);
    EXPECT_LT(*end.idleSinceTimestamp(), started + 500ms);

    stop(real, *sensor);
    real.onLoop([&] { sensor.reset(); });
}

TEST_F(SensorsEndToEndTest, IdlingPausesTheFocusSensorAndTheReturnResumesIt) {
    auto front = session().openXterm("TavrinFront", "tavrin-front", "Front window");
    session().activate(front);
    RealPlatform real(session().display());
    RealTimeline timeline(real);
    FocusPolicy policy;
    auto focus = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    focus->setFocusDelegate(&policy);
    auto idle = std::make_unique<TRIdleSensor>(&timeline, real.platform());
    session().xdotool({"key", "shift"});
    // Three seconds: after the return, the resumed focus sensor ticks well before idling could
    // start again.
    real.onLoop([&] {
        idle->setMinimumIdleTime(3);
        ASSERT_TRUE(focus->startRecordingEvents());
        ASSERT_TRUE(idle->startRecordingEvents());
    });
    auto focusLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : timeline.lines()) {
            if (line.rfind("get ", 0) == 0 || line.rfind("lose ", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return focusLines().size() >= 2; }, 15s))
        << ::testing::PrintToString(timeline.lines());
    session().xdotool({"key", "shift"});
    ASSERT_TRUE(waitUntil([&] { return focusLines().size() >= 3; }, 15s))
        << ::testing::PrintToString(timeline.lines());
    stop(real, *idle);
    stop(real, *focus);

    auto lines = timeline.lines();
    auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    auto focusNow = focusLines();
    ASSERT_GE(focusNow.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(focusNow.begin(), focusNow.begin() + 3),
        (std::vector<std::string>{focusLine("get", front, front.title), focusLine("lose", front, front.title),
                                  focusLine("get", front, front.title)}));
    // The lose-focus event comes with the idle start, the get-focus event after "UserIdleEnd".
    auto secondGet =
        std::find(lines.begin() + position(focusNow[0]) + 1, lines.end(), focusNow[2]) - lines.begin();
    EXPECT_LT(position("idle start"), position(focusNow[1]));
    EXPECT_LT(position("notice UserIdleEnd"), secondGet);
    real.onLoop([&] {
        idle.reset();
        focus.reset();
    });
}

// A private bus stands in for the system bus; a connection owning org.freedesktop.login1 plays
// logind and sends PrepareForSleep.
TEST_F(SensorsEndToEndTest, SleepStartsIdlingAndWakeEndsIt) {
    PrivateBus systemBus;
    const auto address = &systemBus.address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    auto real = std::make_unique<RealPlatform>(session().display());
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    RealTimeline timeline(*real);
    auto sensor = std::make_unique<TRIdleSensor>(&timeline, real->platform());
    real->onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); }); // the threshold stays 600

    sd_bus* logind = nullptr;
    ASSERT_GE(sd_bus_new(&logind), 0);
    sd_bus_set_address(logind, address->c_str());
    sd_bus_set_bus_client(logind, 1);
    ASSERT_GE(sd_bus_start(logind), 0);
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
    auto prepareForSleep = [&](bool sleeping) {
        ASSERT_GE(sd_bus_emit_signal(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", int(sleeping)),
                  0);
        sd_bus_flush(logind);
    };

    // Typing until the lid closes: the idle start says the user was away for (almost) nothing,
    // not for the threshold.
    session().xdotool({"key", "shift"});
    prepareForSleep(true);
    ASSERT_TRUE(timeline.waitForLines(2, 10s));
    EXPECT_LT(dynamic_cast<const TRIdleEvent&>(*timeline.entries()[0].event).idleSinceSeconds(), 60);
    // Going to sleep installs no input monitor: a key does not end the period.
    session().xdotool({"key", "shift"});
    std::atomic<bool> drained{false};
    real->loop.loop().asyncAfter(300ms, [&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart"}));

    prepareForSleep(false);
    ASSERT_TRUE(timeline.waitForLines(4, 10s));
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart", "idle end",
                                                          "notice UserIdleEnd"}));

    stop(*real, *sensor);
    real->onLoop([&] { sensor.reset(); });
    sd_bus_flush_close_unref(logind);
}

} // namespace
