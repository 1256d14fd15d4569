// "UrlFromBrowser" reads the address of the page Debian's Chromium shows, over AT-SPI: a private
// session bus with the accessibility bus and registry, accessibility switched on, and pages
// served on loopback. Also what the look-ups do when the browser shows a new page, and when it
// stops answering.
#include "AccessibleDesktop.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

namespace fs = std::filesystem;

using ChromiumAtspiTest = AccessibleDesktopTest;

// The questions put to the applications' objects on the accessibility bus (method calls on their
// objects and properties), as dbus-monitor sees them.
class BusQuestions {
public:
    explicit BusQuestions(const std::map<std::string, std::string>& env) {
        m_address = runCommand({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                               env)
                        .output;
        std::erase_if(m_address, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        m_monitor = std::make_unique<TestProcess>(
            std::vector<std::string>{"dbus-monitor", "--address", m_address, "type='method_call'"},
            std::map<std::string, std::string>{}, &m_fd, 1);
    }
    ~BusQuestions() { ::close(m_fd); }
    // How many questions `what` asked.
    int asked(const std::function<void()>& what) {
        EXPECT_TRUE(markSeen("/tavrin/start", nullptr)) << "the monitor shows no calls";
        what();
        int questions = 0;
        EXPECT_TRUE(markSeen("/tavrin/end", &questions)) << "the monitor stopped showing calls";
        return questions;
    }

private:
    // Pings the registry at `path` until the monitor shows the ping, counting the questions before.
    bool markSeen(const std::string& path, int* questions) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            runCommand({"dbus-send", "--bus=" + m_address, "--print-reply", "--reply-timeout=2000",
                        "--dest=org.a11y.atspi.Registry", path, "org.freedesktop.DBus.Peer.Ping"});
            while (auto line = readLine(m_fd, std::chrono::milliseconds(500))) {
                if (line->find("path=" + path + ";") != std::string::npos) {
                    return true;
                }
                if (questions && line->starts_with("method call") &&
                    (line->find("interface=org.a11y.atspi.") != std::string::npos ||
                     line->find("interface=org.freedesktop.DBus.Properties") != std::string::npos)) {
                    ++*questions;
                }
            }
        }
        return false;
    }

    std::string m_address;
    int m_fd = -1;
    std::unique_ptr<TestProcess> m_monitor;
};

std::string addressIn(const std::optional<StringDictionary>& attributes) {
    for (const char* key : {"URI", "DocURL"}) {
        if (attributes && attributes->count(key)) {
            return attributes->at(key);
        }
    }
    return "";
}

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
    ASSERT_NO_FATAL_FAILURE(startFirefox({m_url}, "Tavrin Page"));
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
// stays silent; a window with a new title waits only a short pause. Time here is a clock of the
// test's own, so the pauses are exact. The budget is a generous one: a browser that answers again
// must get its answer in within it on a loaded machine under the sanitizers too (the shipped
// budget's cost is measured by bench/shell/atspi-cost.sh).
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
    auto lookUp = [&](const std::string& title) {
        auto attributes = client.documentAttributes(pid, title);
        return attributes && attributes->count("URI") ? (*attributes)["URI"] : std::string();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            *now += AtspiClient::kLongestQuiet; // past any pause a slow answer brought
            return lookUp("window " + std::to_string(++window)) == m_url;
        },
        std::chrono::seconds(40)));

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    const std::string stopped = "window " + std::to_string(++window);
    EXPECT_EQ(lookUp(stopped), "");
    auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    RecordProperty("look-up of a stopped browser, ms", std::to_string(waited.count()));
    // Still silent when asked again after the first pause: the next pause is twice as long.
    *now += AtspiClient::kFirstQuiet;
    EXPECT_EQ(lookUp(stopped), "");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(answersAgain(pid));

    // It answers again, but the same window is not asked before the second pause is over, and a new
    // title not before its short pause is.
    *now += AtspiClient::kNewTitleQuiet - AtspiClient::kEarly - std::chrono::milliseconds(1);
    EXPECT_EQ(lookUp("a new page"), "");
    *now += 2 * AtspiClient::kFirstQuiet - AtspiClient::kNewTitleQuiet;
    EXPECT_EQ(lookUp(stopped), "");
    *now += std::chrono::milliseconds(1);
    EXPECT_EQ(lookUp(stopped), m_url);

    // An answer ends the pauses; a new title is asked after the short pause, however long the
    // silence had made the pause for the old one.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const std::string again = "window " + std::to_string(++window);
    EXPECT_EQ(lookUp(again), "");
    *now += AtspiClient::kFirstQuiet;
    EXPECT_EQ(lookUp(again), "");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(answersAgain(pid));
    *now += AtspiClient::kNewTitleQuiet;
    EXPECT_EQ(lookUp("window " + std::to_string(++window)), m_url);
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

// A look-up asks a browser a few questions, however its window is built: the window names the
// document of the tab in front. A client that knows nothing yet pays that much, before and after a
// tab switch; a walk of the browser's objects took four questions for each it visited, a few
// hundred in all, which a loaded machine did not answer within the look-up's budget. (In the
// moment of a switch the window may name a document not yet shown: that look-up walks.)
TEST_F(ChromiumAtspiTest, ALookUpAsksTheBrowserAFewQuestionsAlsoAfterATabSwitch) {
    const std::string second = m_url + "second.html";
    for (const std::string browser : {"Chromium", "Firefox ESR"}) {
        SCOPED_TRACE(browser);
        if (browser == "Chromium") {
            ASSERT_NO_FATAL_FAILURE(startChromium({second}));
        } else {
            ASSERT_NO_FATAL_FAILURE(startFirefox({m_url, second}, "Page"));
        }
        const pid_t pid = m_front.processIdentifier;
        std::string shown = m_front.title.find("Second") != std::string::npos ? second : m_url;
        BusQuestions questions(m_env);
        for (const char* when : {"first look-up", "after Ctrl+Tab"}) {
            SCOPED_TRACE(when);
            if (std::string(when) == "after Ctrl+Tab") {
                shown = shown == m_url ? second : m_url;
                const std::string title = shown == m_url ? "Tavrin Page" : "Second Page";
                m_session->xdotool({"key", "--window", m_windowId, "ctrl+Tab"});
                ASSERT_TRUE(waitUntil([&] {
                    auto front = m_windows->activeWindow();
                    return front && front->title.find(title) != std::string::npos;
                }));
            }
            // The browser has built its tree for the page and shows it.
            ASSERT_TRUE(waitUntil([&] { return addressIn(patientAtspi()->documentAttributes(pid)) == shown; },
                                  std::chrono::seconds(40)));
            // A client of its own each time: nothing remembered from a look-up before.
            std::string address;
            int asked =
                questions.asked([&] { address = addressIn(patientAtspi()->documentAttributes(pid)); });
            RecordProperty(browser + ", " + when + ": questions", std::to_string(asked));
            EXPECT_EQ(address, shown);
            EXPECT_LE(asked, 16);
        }
        ::kill(pid, SIGTERM);
        m_chromium.reset();
        m_application.reset();
    }
}

} // namespace
