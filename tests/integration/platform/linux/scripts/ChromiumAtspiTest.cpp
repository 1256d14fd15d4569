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
