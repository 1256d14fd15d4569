// Runs the staged tavrin-x from a copy of its bundle in a temporary tree, with its own XDG
// folders, and a start script at "<bundle parent>/Orvella/Dunmere/startDunmere.sh" that records
// what it is sent.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using tr::test::waitUntil;

class ShellIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tavrin-shell-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        bundle = root / "lib" / "Tavrin X";
        dunmere = root / "lib" / "Orvella" / "Dunmere";
        fs::create_directories(bundle);
        fs::create_directories(dunmere);
        fs::create_directories(root / "config" / "tavrin-x");
        // A runtime folder of its own: the single-instance socket of a client running elsewhere is
        // not reached. A short path, as a socket's path has at most 107 bytes.
        char runtimeTemplate[] = "/tmp/tr-run-XXXXXX";
        runtime = ::mkdtemp(runtimeTemplate);
        // A copy, not a link: the bundle is wherever the running executable really is.
        fs::copy_file(TR_TAVRIN_X, bundle / "tavrin-x");
        fs::permissions(bundle / "tavrin-x", fs::perms::owner_all);
    }

    void TearDown() override {
        if (app > 0) {
            ::kill(app, SIGKILL);
            ::waitpid(app, nullptr, 0);
        }
        if (auto pid = serverPid(); pid > 0) {
            ::kill(pid, SIGKILL);
        }
        fs::remove_all(root);
        fs::remove_all(runtime);
    }

    // The start script: records its pid, then `body`.
    void writeStartScript(const std::string& body) {
        std::ofstream(dunmere / "startDunmere.sh")
            << "#!/bin/sh\necho $$ > '" << (root / "server.pid").string() << "'\n"
            << body;
    }

    // Starts the copied program with its output in `out` and `argument` (if any); its pid.
    pid_t launch(const fs::path& out, const char* argument = nullptr) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // A process group of its own, as a shell gives a job: a test can signal the whole group
            // the way a terminal's Ctrl-C does.
            ::setpgid(0, 0);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
            ::setenv("HOME", root.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            std::string exe = (bundle / "tavrin-x").string();
            ::execl(exe.c_str(), exe.c_str(), argument, nullptr);
            ::_exit(127);
        }
        return pid;
    }

    void start() {
        // The child truncates the file only once it runs: remove an earlier run's output first, so
        // that its "started" line is not taken for this one's.
        fs::remove(root / "out.txt");
        app = launch(root / "out.txt");
        ASSERT_GT(app, 0);
        // Standard error is written at once; the log file is complete once the program ended.
        ASSERT_TRUE(waitUntil([&] { return output().find("Tavrin X started.") != std::string::npos; }))
            << output();
    }

    // Waits for the program to end; its wait status.
    int finish(std::chrono::milliseconds limit = 30s) {
        int status = -1;
        bool ended = waitUntil(
            [&] {
                pid_t r = ::waitpid(app, &status, WNOHANG);
                return r == app;
            },
            limit);
        EXPECT_TRUE(ended) << "tavrin-x did not end";
        if (ended) {
            app = 0;
        }
        return status;
    }

    std::string output() const { return readFile(root / "out.txt"); }
    std::string log() const { return readFile(root / "state" / "tavrin-x" / "tavrin-x.log"); }
    pid_t serverPid() const {
        std::string text = readFile(root / "server.pid");
        return text.empty() ? 0 : std::stoi(text);
    }

    fs::path root, bundle, dunmere, runtime;
    pid_t app = 0;
};

TEST_F(ShellIntegrationTest, QuitSendsCloseToTheServerAndWaitsForItToExit) {
    fs::path received = root / "received";
    fs::path finished = root / "finished";
    writeStartScript("head -c 6 > '" + received.string() + "'\nsleep 1\necho done > '" + finished.string() +
                     "'\n");
    start();
    ASSERT_TRUE(waitUntil([&] { return serverPid() > 0; }));

    ::kill(app, SIGTERM);
    int status = finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The program ended only after the server had finished.
    EXPECT_TRUE(fs::exists(finished));
    EXPECT_EQ(readFile(received), "close\n");
    std::string text = log();
    EXPECT_NE(text.find("[Other] [info] Starting Dunmere..."), std::string::npos);
    EXPECT_EQ(text.find("Dunmere runner path"), std::string::npos) << "no path to a file that is not there";
    EXPECT_NE(text.find("[Other] [info] Stopping Dunmere..."), std::string::npos);
    EXPECT_NE(text.find("[Other] [info] Dunmere stopped."), std::string::npos);
    // Without a display it ran offscreen, said so, and made no tray icon.
    EXPECT_NE(text.find("[User Interface] [error] No display (neither DISPLAY nor WAYLAND_DISPLAY is set)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("No system tray is available"), std::string::npos);
}

TEST_F(ShellIntegrationTest, CtrlCInATerminalReachesOnlyTheClientWhichThenClosesTheServer) {
    fs::path received = root / "received";
    fs::path interrupted = root / "interrupted";
    writeStartScript("trap 'echo interrupted > \"" + interrupted.string() + "\"' INT\nhead -c 6 > '" +
                     received.string() + "'\n");
    start();
    ASSERT_TRUE(waitUntil([&] { return serverPid() > 0; }));

    // The terminal sends SIGINT to every process of the foreground job.
    ::kill(-app, SIGINT);
    int status = finish(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(received), "close\n");
    EXPECT_FALSE(fs::exists(interrupted)) << "the server got the terminal's SIGINT";
    EXPECT_NE(log().find("[Other] [info] Dunmere stopped."), std::string::npos) << log();
}

TEST_F(ShellIntegrationTest, AnotherServerAddressStartsNoProcess) {
    std::ofstream(root / "config" / "tavrin-x" / "defaults.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ServerAddress</key>"
           "<string>http://127.0.0.1:8182/</string><key>firstStart</key><true/></dict></plist>\n";
    writeStartScript("sleep 30\n");
    start();
    ::kill(app, SIGINT);
    int status = finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(root / "server.pid"));
    EXPECT_EQ(log().find("Dunmere"), std::string::npos);
}

TEST_F(ShellIntegrationTest, AbortKillsTheServerAndEndsByTheSignal) {
    fs::path trapped = root / "trapped";
    // Any catchable signal would leave a trace; only SIGKILL ends it without one.
    writeStartScript("trap 'echo trapped > \"" + trapped.string() +
                     "\"; exit 1' TERM INT HUP\nsleep 30 & wait\n");
    start();
    ASSERT_TRUE(waitUntil([&] { return serverPid() > 0; }));
    pid_t server = serverPid();

    ::kill(app, SIGABRT);
    int status = finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_TRUE(waitUntil([&] { return ::kill(server, 0) != 0; }, 5s)) << "the server survived";
    EXPECT_FALSE(fs::exists(trapped));
    std::string text = log();
    EXPECT_NE(text.find("[Other] [error] KILLED BY SIGNAL: 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other] [error] I won't go alone!1!!!1! Killing Dunmere as well.\n"),
              std::string::npos);
}

TEST_F(ShellIntegrationTest, GarbageDefaultsFileIsKeptAsideAndLogged) {
    fs::path defaults = root / "config" / "tavrin-x" / "defaults.plist";
    std::ofstream(defaults) << "this is not a property list \x01\x02";
    writeStartScript("head -c 6 > /dev/null\n");
    start();
    ::kill(app, SIGTERM);
    finish();

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(defaults.parent_path())) {
        if (entry.path().filename().string().rfind("defaults.plist.broken-", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "this is not a property list \x01\x02");
    EXPECT_NE(
        log().find("[Other] [error] The user defaults file " + defaults.string() + " could not be read"),
        std::string::npos)
        << log();
    // A fresh file with the defaults, readable only by the user, in a private folder.
    EXPECT_NE(readFile(defaults).find("<string>http://127.0.0.1:8182</string>"), std::string::npos);
    EXPECT_EQ(fs::status(defaults).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace

TEST_F(ShellIntegrationTest, ASecondStartHandsOverToTheRunningClientAndAStartAfterAKillIsNotBlocked) {
    writeStartScript("cat > /dev/null\n");
    start();

    // A second start reaches the running client, which comes to the front, and ends with 0 without
    // starting a server or sensors of its own.
    fs::path secondOut = root / "second.txt";
    pid_t second = launch(secondOut);
    ASSERT_GT(second, 0);
    int status = -1;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(second, &status, WNOHANG) == second; }))
        << readFile(secondOut);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(secondOut);
    EXPECT_NE(readFile(secondOut).find("tavrin-x is already running: asked it to come to the front"),
              std::string::npos)
        << readFile(secondOut);
    EXPECT_EQ(readFile(secondOut).find("Tavrin X started."), std::string::npos);
    EXPECT_TRUE(waitUntil([&] {
        return output().find("Another start of tavrin-x asked this instance to come to the front") !=
               std::string::npos;
    })) << output();

    // Killed outright, the client leaves its socket behind; the next start is not blocked by it.
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    app = 0;
    if (auto pid = serverPid(); pid > 0) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(fs::exists(runtime / "tavrin-x.socket"));
    start();
    EXPECT_NE(output().find("This is the running instance of tavrin-x"), std::string::npos) << output();
}

TEST_F(ShellIntegrationTest, HelpAndVersionAnswerOnTheTerminalWithoutReachingTheRunningClient) {
    writeStartScript("cat > /dev/null\n");
    start();
    struct Case {
        const char* argument;
        const char* answer;
        int status;
    };
    for (const Case& c : {Case{"--help", "Usage: tavrin-x", 0}, Case{"--version", "Tavrin X ", 0},
                          Case{"--no-such-option", "unknown option '--no-such-option'", 2}}) {
        SCOPED_TRACE(c.argument);
        fs::path out = root / "answer.txt";
        pid_t pid = launch(out, c.argument);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << readFile(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << readFile(out);
        EXPECT_NE(readFile(out).find(c.answer), std::string::npos) << readFile(out);
        EXPECT_EQ(readFile(out).find("already running"), std::string::npos) << readFile(out);
    }
    // The running client was never asked to come to the front.
    EXPECT_EQ(output().find("Another start of tavrin-x"), std::string::npos) << output();
}
