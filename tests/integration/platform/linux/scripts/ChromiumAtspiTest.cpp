// "UrlFromBrowser" reads the address of the page Debian's Chromium shows, over AT-SPI: a private
// session bus with the accessibility bus and registry, accessibility switched on, and a page
// served on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "XSession.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/x11/X11Windows.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

namespace fs = std::filesystem;

class ChromiumAtspiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tavrin-chromium-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "site");
        std::ofstream(m_dir / "site" / "index.html")
            << "<html><head><title>Tavrin Page</title></head><body><h1>Hello</h1></body></html>";
        m_session = std::make_unique<XSession>();

        int fd = -1;
        m_bus = std::make_unique<TestProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"},
            std::map<std::string, std::string>{}, &fd, 3);
        auto address = readLine(fd, std::chrono::seconds(10));
        ::close(fd);
        ASSERT_TRUE(address);
        m_env = m_session->environment();
        m_env["DBUS_SESSION_BUS_ADDRESS"] = *address;
        m_env["HOME"] = m_dir.string(); // the accessibility bus socket lives under $HOME/.cache
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

        // The accessibility bus, its registry, and the switch that tells applications to join.
        m_session->start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, m_env);
        ASSERT_TRUE(waitUntil([&] {
            return runCommand({"dbus-send", "--bus=" + *address, "--print-reply", "--dest=org.a11y.Bus",
                               "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
                       .status == 0;
        }));
        m_session->start({"/usr/libexec/at-spi2-registryd"}, m_env);
        ASSERT_EQ(runCommand({"dbus-send", "--bus=" + *address, "--print-reply", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                              "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"})
                      .status,
                  0);

        int httpFd = -1;
        m_http = std::make_unique<TestProcess>(
            std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                     "--directory", (m_dir / "site").string()},
            std::map<std::string, std::string>{}, &httpFd, 1);
        auto line = readLine(httpFd, std::chrono::seconds(10));
        ::close(httpFd);
        ASSERT_TRUE(line);
        auto at = line->find(" port ");
        ASSERT_NE(at, std::string::npos);
        m_url = "http://127.0.0.1:" + std::to_string(std::stoi(line->substr(at + 6))) + "/";
    }
    void TearDown() override {
        m_session.reset();
        m_http.reset();
        m_bus.reset();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    std::unique_ptr<XSession> m_session;
    std::unique_ptr<TestProcess> m_bus;
    std::unique_ptr<TestProcess> m_http;
    std::map<std::string, std::string> m_env;
    std::string m_url;
};

TEST_F(ChromiumAtspiTest, UrlFromBrowserReturnsTheAddressOfTheShownPage) {
    auto env = m_env;
    env["ACCESSIBILITY_ENABLED"] = "1";
    auto chromium =
        m_session->start({"chromium", "--no-sandbox", "--user-data-dir=" + (m_dir / "profile").string(),
                          "--force-renderer-accessibility", "--no-first-run", "--no-default-browser-check",
                          "--disable-gpu", "--password-store=basic", m_url},
                         env);
    // Chromium opens and closes helper windows while it starts; search until its window stays.
    std::string id;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = runCommand({"xdotool", "search", "--onlyvisible", "--class", "chromium"},
                                    m_session->environment());
            id = found.output.substr(0, found.output.find('\n'));
            return found.status == 0 && !id.empty() &&
                   runCommand({"xdotool", "windowactivate", "--sync", id}, m_session->environment()).status ==
                       0;
        },
        std::chrono::seconds(30)));

    auto windows = std::make_shared<X11Windows>(X11Connection::open(m_session->display().c_str()), nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            auto front = windows->activeWindow();
            return front && front->title.find("Tavrin Page") != std::string::npos;
        },
        std::chrono::seconds(30)));
    auto front = windows->activeWindow();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->className, "Chromium");

    LuaScriptRunner runner(windows, std::make_shared<AtspiClient>());
    std::string url;
    waitUntil(
        [&] {
            StringDictionary error;
            url = runner
                      .runHandler(std::string(TR_SCRIPTS_DIR) + "/UrlFromBrowser.lua", "getactiveurl",
                                  {front->displayName}, error)
                      .value_or("<error: " + (error.count("info") ? error["info"] : "") + ">");
            return url == m_url;
        },
        std::chrono::seconds(40));
    EXPECT_EQ(url, m_url);
}

} // namespace
