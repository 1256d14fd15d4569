// "UrlFromBrowser" reads the address of the page Debian's Chromium shows, over AT-SPI: a private
// session bus with the accessibility bus and registry, accessibility switched on, and pages
// served on loopback. Also what the look-ups do when the browser shows a new page, and when it
// stops answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "PrivateSession.h"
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
        std::ofstream(m_dir / "site" / "second.html")
            << "<html><head><title>Second Page</title></head><body><h1>Again</h1></body></html>";
        m_session = std::make_unique<XSession>();
        // The session bus with the accessibility bus and registry, switched on.
        m_desktop = std::make_unique<PrivateSession>(PrivateSession::Options{.accessibility = true});
        m_env = m_desktop->environment(m_session->environment());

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
        if (m_chromium) {
            // A test that failed while the browser was stopped.
            ::kill(m_chromium->pid(), SIGCONT);
            if (m_front.processIdentifier > 0) {
                ::kill(m_front.processIdentifier, SIGCONT);
            }
        }
        m_chromium.reset();
        m_application.reset();
        m_session.reset();
        m_http.reset();
        m_desktop.reset();
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    std::unique_ptr<XSession> m_session;
    std::unique_ptr<PrivateSession> m_desktop;
    std::unique_ptr<TestProcess> m_http;
    std::map<std::string, std::string> m_env;
    std::string m_url;

    // Starts Chromium on the first page and waits until it is the active window with that page.
    void startChromium() {
        auto env = m_env;
        env["ACCESSIBILITY_ENABLED"] = "1";
        m_chromium =
            m_session->start({"chromium", "--no-sandbox", "--user-data-dir=" + (m_dir / "profile").string(),
                              "--force-renderer-accessibility", "--no-first-run",
                              "--no-default-browser-check", "--disable-gpu", "--password-store=basic", m_url},
                             env);
        // Chromium opens and closes helper windows while it starts; search until its window stays.
        ASSERT_TRUE(waitUntil(
            [&] {
                auto found = runCommand({"xdotool", "search", "--onlyvisible", "--class", "chromium"},
                                        m_session->environment());
                m_windowId = found.output.substr(0, found.output.find('\n'));
                return found.status == 0 && !m_windowId.empty() &&
                       runCommand({"xdotool", "windowactivate", "--sync", m_windowId},
                                  m_session->environment())
                               .status == 0;
            },
            std::chrono::seconds(30)));
        m_windows = std::make_shared<X11Windows>(X11Connection::open(m_session->display().c_str()), nullptr);
        ASSERT_TRUE(waitUntil(
            [&] {
                auto front = m_windows->activeWindow();
                return front && front->title.find("Tavrin Page") != std::string::npos;
            },
            std::chrono::seconds(30)));
        auto front = m_windows->activeWindow();
        ASSERT_TRUE(front);
        m_front = *front;
    }

    std::string urlFromBrowser(LuaScriptRunner& runner) {
        TRError error;
        return runner
            .runHandler(std::string(TR_SCRIPTS_DIR) + "/UrlFromBrowser.lua", "getactiveurl",
                        {m_front.displayName}, error)
            .value_or("<error: " + error.localizedDescription + ">");
    }

    // Starts `argv` and waits until a window of `windowClass` whose title holds `title` is the
    // active one.
    void startApplication(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& windowClass, const std::string& title) {
        m_application = m_session->start(argv, env);
        m_windows = std::make_shared<X11Windows>(X11Connection::open(m_session->display().c_str()), nullptr);
        ASSERT_TRUE(waitUntil(
            [&] {
                auto found = runCommand({"xdotool", "search", "--onlyvisible", "--class", windowClass},
                                        m_session->environment());
                auto lines = found.output;
                if (found.status != 0 || lines.empty()) {
                    return false;
                }
                lines.pop_back();
                m_windowId = lines.substr(lines.rfind('\n') + 1);
                runCommand({"xdotool", "windowactivate", "--sync", m_windowId}, m_session->environment());
                auto front = m_windows->activeWindow();
                return front && front->title.find(title) != std::string::npos;
            },
            std::chrono::seconds(60)));
        m_front = *m_windows->activeWindow();
    }

    std::string activeFile(LuaScriptRunner& runner) {
        TRError error;
        return runner
            .runHandler(std::string(TR_SCRIPTS_DIR) + "/ActiveFile.lua", "getactivefile",
                        {m_front.displayName}, error)
            .value_or("<error: " + error.localizedDescription + ">");
    }

    // Types `url` into the browser's address bar, until its window title holds `title` (a browser
    // busy starting may miss the first keys).
    bool navigate(const std::string& url, const std::string& title) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_session->xdotool({"windowactivate", "--sync", m_windowId});
            m_session->xdotool({"key", "--window", m_windowId, "ctrl+l"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            m_session->xdotool({"type", "--delay", "20", "--window", m_windowId, url});
            m_session->xdotool({"key", "--window", m_windowId, "Return"});
            if (waitUntil([&] {
                    auto front = m_windows->activeWindow();
                    return front && front->title.find(title) != std::string::npos;
                })) {
                return true;
            }
        }
        return false;
    }

    // Ticks a second apart, as the focus sensor runs them: the first tick whose
    // front window title holds `title`, and the first whose `read` gives `expected` (-1: none).
    std::pair<int, int> ticksUntil(const std::function<std::string()>& read, const std::string& title,
                                   const std::string& expected) {
        int titleTick = -1, valueTick = -1;
        for (int tick = 0; tick < 30 && valueTick < 0; ++tick) {
            auto front = m_windows->activeWindow();
            auto value = read();
            if (titleTick < 0 && front && front->title.find(title) != std::string::npos) {
                titleTick = tick;
            }
            if (value == expected) {
                valueTick = tick;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return {titleTick, valueTick};
    }

    // Whether the browser answers again, once it caught up with what piled up while it was
    // stopped: asked by a client of its own, so that the one under test keeps its pauses.
    bool answersAgain(pid_t pid) {
        return waitUntil(
            [&] {
                auto attributes = patientAtspi()->documentAttributes(pid, "catching up");
                return attributes && attributes->count("URI") && (*attributes)["URI"] == m_url;
            },
            std::chrono::seconds(40));
    }

    // These tests are about when an address is asked for, not about how long an answer may take:
    // a budget that a loaded machine meets, so that no look-up runs out of it and pauses.
    static std::shared_ptr<AtspiClient> patientAtspi() {
        AtspiClient::Options options;
        options.budget = std::chrono::milliseconds(1500);
        return std::make_shared<AtspiClient>(std::string(), options);
    }

    std::shared_ptr<TestProcess> m_application;
    std::shared_ptr<TestProcess> m_chromium;
    std::string m_windowId;
    std::shared_ptr<X11Windows> m_windows;
    WindowFacts m_front;
};

TEST_F(ChromiumAtspiTest, UrlFromBrowserReturnsTheAddressOfTheShownPage) {
    ASSERT_NO_FATAL_FAILURE(startChromium());
    EXPECT_EQ(m_front.className, "Chromium");

    LuaScriptRunner runner(m_windows, patientAtspi());
    std::string url;
    waitUntil([&] { return (url = urlFromBrowser(runner)) == m_url; }, std::chrono::seconds(40));
    EXPECT_EQ(url, m_url);
}

// The answer is remembered while the title stays, but a new page (new title) is read at once:
// the address changes no later than the tick after the title does, as when every tick asked.
TEST_F(ChromiumAtspiTest, ANewPageIsReadByTheTickAfterItsTitleShows) {
    ASSERT_NO_FATAL_FAILURE(startChromium());
    LuaScriptRunner runner(m_windows, patientAtspi());
    ASSERT_TRUE(waitUntil([&] { return urlFromBrowser(runner) == m_url; }, std::chrono::seconds(40)));
    // A few ticks on the same page, so that the answer is remembered with a pause.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(urlFromBrowser(runner), m_url);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    ASSERT_TRUE(navigate(m_url + "second.html", "Second Page")) << "the browser did not show the second page";
    auto [titleTick, urlTick] =
        ticksUntil([&] { return urlFromBrowser(runner); }, "Second Page", m_url + "second.html");
    ASSERT_GE(urlTick, 0) << "the second page's address was never read";
    EXPECT_LE(urlTick, titleTick + 1);
}

// The same for Firefox ESR, whose address "ActiveFile" reads ("DocURL").
TEST_F(ChromiumAtspiTest, FirefoxsNewPageIsReadByTheTickAfterItsTitleShows) {
    auto profile = m_dir / "firefox";
    fs::create_directories(profile);
    std::ofstream(profile / "user.js")
        << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"app.update.enabled\", false);\n"
           "user_pref(\"accessibility.force_disabled\", -1);\n";
    auto env = m_env;
    env["GNOME_ACCESSIBILITY"] = "1";
    env["ACCESSIBILITY_ENABLED"] = "1";
    ASSERT_NO_FATAL_FAILURE(startApplication(
        {"firefox-esr", "--no-remote", "--profile", profile.string(), m_url}, env, "firefox", "Tavrin Page"));
    LuaScriptRunner runner(m_windows, patientAtspi());
    ASSERT_TRUE(waitUntil([&] { return activeFile(runner) == m_url; }, std::chrono::seconds(40)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(activeFile(runner), m_url);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(navigate(m_url + "second.html", "Second Page")) << "the browser did not show the second page";
    auto [titleTick, urlTick] =
        ticksUntil([&] { return activeFile(runner); }, "Second Page", m_url + "second.html");
    ASSERT_GE(urlTick, 0) << "the second page's address was never read";
    EXPECT_LE(urlTick, titleTick + 1);
}

// Mousepad, accessible too, opens a second file: its path is read by the tick its title shows.
TEST_F(ChromiumAtspiTest, MousepadsSecondFileIsReadByTheTickItsTitleShows) {
    auto first = m_dir / "first.txt", second = m_dir / "second.txt";
    std::ofstream(first) << "one\n";
    std::ofstream(second) << "two\n";
    // Mousepad names the whole path in its title with this setting.
    auto config = m_dir / "mousepad-config";
    fs::create_directories(config / "glib-2.0" / "settings");
    std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
        << "[org/xfce/mousepad/preferences/window]\npath-in-title=true\n";
    auto env = m_env;
    env["GNOME_ACCESSIBILITY"] = "1";
    env["XDG_CONFIG_HOME"] = config.string();
    env["GSETTINGS_BACKEND"] = "keyfile";
    ASSERT_NO_FATAL_FAILURE(startApplication({"mousepad", first.string()}, env, "mousepad", first.string()));
    LuaScriptRunner runner(m_windows, patientAtspi());
    ASSERT_TRUE(waitUntil([&] { return activeFile(runner) == first.string(); }, std::chrono::seconds(20)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(activeFile(runner), first.string());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The running Mousepad opens it, in a new tab.
    auto opener = m_session->start({"mousepad", second.string()}, env);
    auto [titleTick, pathTick] =
        ticksUntil([&] { return activeFile(runner); }, second.string(), second.string());
    ASSERT_GE(titleTick, 0) << "Mousepad did not show the second file";
    EXPECT_LE(pathTick, titleTick); // the title is read once more by the script itself
}

// A browser that stops answering (SIGSTOP) costs a look-up no more than its budget, gives no
// document for a window not seen before, and is then left alone for a pause that doubles while it
// stays silent. Time here is a clock of the test's own, so the pauses are exact. The budget is a
// generous one: a browser that answers again must get its answer in within it on a loaded machine
// under the sanitizers too (the shipped budget's cost is measured by bench/shell/atspi-cost.sh).
TEST_F(ChromiumAtspiTest, ABrowserThatDoesNotAnswerIsLeftAloneWithGrowingPauses) {
    ASSERT_NO_FATAL_FAILURE(startChromium());
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    AtspiClient::Options options;
    options.budget = std::chrono::milliseconds(1500);
    options.now = [now] { return *now; };
    AtspiClient client({}, options);
    const pid_t pid = m_front.processIdentifier;
    // Each look-up for a title not asked before: nothing remembered can answer in its place.
    int window = 0;
    auto lookUp = [&] {
        auto attributes = client.documentAttributes(pid, "window " + std::to_string(++window));
        return attributes && attributes->count("URI") ? (*attributes)["URI"] : std::string();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            *now += AtspiClient::kLongestQuiet; // past any pause a slow answer brought
            return lookUp() == m_url;
        },
        std::chrono::seconds(40)));

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lookUp(), "");
    auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    RecordProperty("look-up of a stopped browser, ms", std::to_string(waited.count()));
    // Still silent when asked again after the first pause: the next pause is twice as long.
    *now += AtspiClient::kFirstQuiet;
    EXPECT_EQ(lookUp(), "");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(answersAgain(pid));

    // It answers again, but is not asked before the second pause is over.
    *now += 2 * AtspiClient::kFirstQuiet - std::chrono::milliseconds(1);
    EXPECT_EQ(lookUp(), "");
    *now += std::chrono::milliseconds(1);
    EXPECT_EQ(lookUp(), m_url);
    // An answer ends the pauses.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(lookUp(), "");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(answersAgain(pid));
    *now += AtspiClient::kFirstQuiet;
    EXPECT_EQ(lookUp(), m_url);
}

// While the title stays, the remembered address serves, also while the browser does not answer:
// the same page is not reported as a change. The budget is the generous one of the test above: with
// the shipped one, a browser slowed by a loaded machine under the sanitizers may never answer in time.
TEST_F(ChromiumAtspiTest, TheSameWindowKeepsItsAddressWhileTheBrowserDoesNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(startChromium());
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    AtspiClient::Options options;
    options.budget = std::chrono::milliseconds(1500);
    options.now = [now] { return *now; };
    AtspiClient client({}, options);
    const pid_t pid = m_front.processIdentifier;
    auto lookUp = [&] {
        auto attributes = client.documentAttributes(pid, m_front.title);
        return attributes && attributes->count("URI") ? (*attributes)["URI"] : std::string();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            *now += AtspiClient::kLongestRecheck;
            return lookUp() == m_url;
        },
        std::chrono::seconds(40)));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    *now += AtspiClient::kLongestRecheck; // the remembered answer is due to be checked
    EXPECT_EQ(lookUp(), m_url);
    *now += AtspiClient::kLongestQuiet;
    EXPECT_EQ(lookUp(), m_url);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
}

} // namespace
