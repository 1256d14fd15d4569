#pragma once
// A private desktop with accessibility on, for the scripts against real applications: Xvfb with
// openbox, a private session bus with the accessibility bus and registry, accessibility switched
// on, and pages served on loopback from a folder of the test's own.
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

namespace tr::test {

namespace fs = std::filesystem;
using linux_platform::AtspiClient;
using linux_platform::LuaScriptRunner;
using linux_platform::WindowFacts;
using linux_platform::X11Connection;
using linux_platform::X11Windows;

class AccessibleDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tavrin-a11y-" + std::to_string(::getpid()));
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

    // Starts Chromium on the first page (and `morePages` in tabs behind it) and waits until it is
    // the active window with that page. Chromium gets the flags our package's /etc/chromium.d file
    // adds, as Debian's start script reads them: nothing else turns its accessibility on.
    void startChromium(const std::vector<std::string>& morePages = {}) {
        auto env = m_env;
        std::string command = ". '" + std::string(TR_PACKAGING_DIR) +
                              "/chromium/tavrin-x' && exec chromium $CHROMIUM_FLAGS --no-sandbox "
                              "--user-data-dir=\"$0\" --no-first-run --no-default-browser-check --disable-gpu "
                              "--password-store=basic \"$@\"";
        std::vector<std::string> argv{"sh", "-c", command, (m_dir / "profile").string(), m_url};
        argv.insert(argv.end(), morePages.begin(), morePages.end());
        m_chromium = m_session->start(argv, env);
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

    // Starts Firefox ESR with a profile that asks nothing at start, on `pages` (each in a tab), and
    // waits until its window, with a title holding `title`, is the active one.
    void startFirefox(const std::vector<std::string>& pages, const std::string& title) {
        auto profile = m_dir / "firefox";
        fs::create_directories(profile);
        std::ofstream(profile / "user.js")
            << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
               "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
               "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
               "user_pref(\"app.update.enabled\", false);\n"
               "user_pref(\"browser.tabs.warnOnClose\", false);\n"
               "user_pref(\"accessibility.force_disabled\", -1);\n";
        auto env = m_env;
        env["GNOME_ACCESSIBILITY"] = "1";
        env["ACCESSIBILITY_ENABLED"] = "1";
        std::vector<std::string> argv{"firefox-esr", "--no-remote", "--profile", profile.string()};
        argv.insert(argv.end(), pages.begin(), pages.end());
        startApplication(argv, env, "firefox", title);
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

} // namespace tr::test
