// The focus and idle sensors on KDE Plasma through the program's own choice of backend: a real
// headless KWin (KWinSession) under a private session bus, the workspace, idle monitor and window
// capture that chooseDesktopBackend picks there (our KWin script from the bundle's resources), the
// shipped Lua scripts reading windows through the chosen window directory, a native Wayland
// window (kwin_test_window) and an XWayland window (xterm).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ChosenPlatform.h"
#include "KWinSession.h"
#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"

using namespace tr;
using namespace tr::test;
using namespace std::chrono_literals;

namespace {

class KWinSensorsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kwinBinary().empty()) {
            GTEST_SKIP()
                << "kwin_wayland is not installed (Debian package kwin-wayland, in scripts/deps/kwin.list)";
        }
        if (!qtWaylandInstalled()) {
            GTEST_SKIP() << "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland, in "
                            "scripts/deps/kwin.list)";
        }
        // The session sets DBUS_SESSION_BUS_ADDRESS; the program finds KWin's Wayland socket too.
        // DISPLAY stays unset: a test that wants XWayland's X11 side connects to it itself.
        m_session = std::make_unique<KWinSession>();
        ::setenv("WAYLAND_DISPLAY", m_session->waylandSocket().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("SWAYSOCK");
        // The applications' desktop entries, in a data folder of their own.
        m_data = m_session->folder() / "entries";
        std::filesystem::create_directories(m_data / "applications");
        std::ofstream(m_data / "applications" / "org.example.Alpha.desktop")
            << "[Desktop Entry]\nType=Application\nName=Alpha App\nExec=kwin_test_window\n";
    }
    void TearDown() override {
        if (HasFailure() && m_session) {
            std::cerr << "--- kwin log ---\n" << m_session->log() << "\n";
        }
        m_session.reset();
        ::unsetenv("WAYLAND_DISPLAY");
    }

    std::unique_ptr<KWinSession> m_session;
    std::filesystem::path m_data;
};

TEST_F(KWinSensorsEndToEndTest, FocusMovesBetweenNativeAndXWaylandWindowsWithNamesPidsTitlesAndAScreenshot) {
    auto a = std::to_string(m_session->openNative("Alpha document", "org.example.Alpha", "#3050a0"));
    // As in a Plasma session, the program also reaches XWayland.
    auto xwayland = linux_platform::X11Connection::open(m_session->xDisplay().c_str());
    ASSERT_TRUE(xwayland);
    ChosenPlatform real(m_data, xwayland);
    EXPECT_EQ(real.backend.description,
              "KWin, idle time from Wayland idle notification, screenshots from the desktop");
    EXPECT_EQ(real.backend.notice, "");
    ASSERT_TRUE(waitUntil([&] { return real.inFront(std::stoi(a)); }, kWait));

    Timeline timeline(real);
    RecordEverything policy;
    policy.screenshotsOf = {"TavrinXterm"};
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));

    // An XWayland window takes the focus as it maps; KWin gives it back to the native one.
    auto b = std::to_string(m_session->openXterm("TavrinXterm", "Beta notes", "#a03050"));
    ASSERT_TRUE(timeline.waitForLines(3, kWait)) << ::testing::PrintToString(timeline.lines());
    // The window list leads with the front window, named as the workspace names it: the XWayland
    // window by its X11 class (KWin reports it in lower case).
    auto onScreen = real.backend.windowCapture->onScreenWindows();
    ASSERT_GE(onScreen.size(), 2u);
    EXPECT_EQ(onScreen[0].ownerName, "TavrinXterm");
    EXPECT_EQ(onScreen[1].ownerName, "Alpha App");
    m_session->activate("Alpha document");
    ASSERT_TRUE(timeline.waitForLines(5, kWait)) << ::testing::PrintToString(timeline.lines());
    EXPECT_TRUE(real.stop(*sensor));

    EXPECT_EQ(
        timeline.lines(),
        (std::vector<std::string>{
            "get Alpha App pid " + a + " 'Alpha document'", "lose Alpha App pid " + a + " 'Alpha document'",
            "get TavrinXterm pid " + b + " 'Beta notes'", "lose TavrinXterm pid " + b + " 'Beta notes'",
            "get Alpha App pid " + a + " 'Alpha document'",
            "lose Alpha App pid " + a + " 'Alpha document'", // on stopping
        }));
    // Only the XWayland window's get-focus event carries a screenshot, through KWin's screenshot
    // interface: the window at half size, as JPEG.
    auto events = timeline.events();
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& screenshot = dynamic_cast<const TRFocusEvent&>(*events[i]).screenshot();
        if (i != 2) {
            EXPECT_FALSE(screenshot);
            continue;
        }
        ASSERT_TRUE(screenshot) << "no screenshot of the front window";
        EXPECT_NEAR(screenshot->widthInPixel(), onScreen[0].width * 0.5, 1);
        EXPECT_NEAR(screenshot->heightInPixel(), onScreen[0].height * 0.5, 1);
        EXPECT_EQ(screenshot->imageFormat(), "jpg");
        EXPECT_EQ(screenshot->pixelDataBase64Encoded().substr(0, 4), "/9j/"); // FF D8 FF: a JPEG
    }
    real.onLoop([&] { sensor.reset(); });
}

// KWin's idle notification (ext-idle-notify-v1) starts the idle period once nobody has touched
// the virtual seat; a pointer move through KWin's fake input protocol ends it at once (the input
// monitor, not the next poll). The headless seat has no devices: fake input is what reaches it.
TEST_F(KWinSensorsEndToEndTest, IdleStartsWithoutInputAndThePointerEndsIt) {
#ifdef TR_KWIN_FAKE_INPUT
    // KWin offers fake input only to programs whose desktop entry asks for it by their path.
    m_session->stopKWin();
    m_session->installDesktopEntry(
        "tavrin-fake-input.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake input\nExec=" TR_KWIN_FAKE_INPUT
        "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    m_session->startKWin();
#endif
    ChosenPlatform real(m_data);
    ASSERT_NE(real.backend.description.find("idle time from Wayland idle notification"), std::string::npos)
        << real.backend.description;
    auto monitor = std::dynamic_pointer_cast<linux_platform::WaylandIdleMonitor>(real.backend.idleMonitor);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->protocolName(), "ext-idle-notify-v1");

    Timeline timeline(real);
    auto sensor = std::make_unique<TRIdleSensor>(&timeline, real.platform());
    real.onLoop([&] {
        sensor->setMinimumIdleTime(1);
        ASSERT_TRUE(sensor->startRecordingEvents());
    });
    ASSERT_TRUE(timeline.waitForLines(2, 15s)) << ::testing::PrintToString(timeline.lines());
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart"}));

#ifdef TR_KWIN_FAKE_INPUT
    // The user keeps moving; the period ends well before the next poll (10 seconds) could end it.
    ASSERT_TRUE(waitUntil(
        [&] { return runCommand({TR_KWIN_FAKE_INPUT}).status == 0 && timeline.lines().size() >= 4; }, 8s))
        << ::testing::PrintToString(timeline.lines());
    auto lines = timeline.lines();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string>{"idle start", "notice UserIdleStart", "idle end", "notice UserIdleEnd"}));
#endif
    EXPECT_TRUE(real.stop(*sensor));
    real.onLoop([&] { sensor.reset(); });
}

} // namespace
