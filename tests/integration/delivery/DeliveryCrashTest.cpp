// Kill -9 with events buffered and the server down: after a restart with the server up, every
// event arrives once, in recording order. Real processes, real files, real HTTP over loopback.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DunmereProcess.h"
#include "RecordingServer.h"

extern char** environ;

// Debian's cpp-httplib is a shared library built without ThreadSanitizer: the closing of its
// listening socket in Server::stop() and the accept thread are not seen as ordered.
extern "C" const char* __tsan_default_suppressions() {
    return "race:httplib::Server::stop\n";
}

namespace {

using tr::test::RecordingServer;

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int error = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
        if (error != 0) {
            throw std::runtime_error("posix_spawn failed");
        }
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        ::close(m_out);
    }

    // Reads standard output until it holds `text` or `timeout` passed; true when it does.
    bool waitForOutput(const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                return false; // the child ended
            }
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void kill9() { ::kill(m_pid, SIGKILL); }
    // The exit status as waitpid reports it.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }
    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

TEST(DeliveryCrashTest, EventsBufferedWhenKilledArriveOnceEachInOrderAfterTheRestart) {
    constexpr int kCount = 1000;
    const auto folder = std::filesystem::temp_directory_path() / ("tr-crash-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string journal = (folder / "state" / "tavrin-x").string();
    const int port = tr::test::unusedLoopbackPort();
    RecordingServer server(port);

    {
        Child recorder({TR_CRASH_CLIENT, "record", journal, server.url(), std::to_string(kCount)});
        ASSERT_TRUE(
            recorder.waitForOutput("recorded " + std::to_string(kCount) + "\n", std::chrono::seconds(60)))
            << recorder.output();
        recorder.kill9();
        const int status = recorder.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ASSERT_GT(std::filesystem::file_size(std::filesystem::path(journal) / "events.journal"), 0u);

    server.start();
    {
        Child deliverer({TR_CRASH_CLIENT, "deliver", journal, server.url()});
        ASSERT_TRUE(deliverer.waitForOutput("delivered\n", std::chrono::seconds(90))) << deliverer.output();
        const int status = deliverer.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    server.stop();

    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(uploads[i].application, "app " + std::to_string(i)) << "upload " << i;
        ASSERT_EQ(uploads[i].path,
                  i % 2 == 0 ? "/events/applicationDidGetFocus" : "/events/applicationDidLoseFocus");
    }
    // Everything was acknowledged, so the journal was emptied.
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(journal) / "events.journal"), 0u);
    std::filesystem::remove_all(folder);
}

// The same against the real server: the client is killed while it drains, after the server stored
// some events but not all; restarted, it sends the rest, and the server holds each event once, in
// recording order (a copy the killed client had sent but not yet marked as accepted is resent
// and recognised as a copy).
TEST(DeliveryCrashTest, KilledInTheMiddleOfADrainToDunmereEveryEventIsStoredOnceInOrder) {
    constexpr int kCount = 400;
    constexpr int kKillAfter = 150;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tr-crash-dunmere-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string journal = (folder / "state" / "tavrin-x").string();
    dunmere::test::DunmereProcess server({.shareDatabase = true});
    const auto stored = [&](const std::string& sql) {
        return dunmere::test::queryDatabase(server.databaseFile(), sql);
    };

    {
        Child drainer({TR_CRASH_CLIENT, "drain", journal, server.baseUrl(), std::to_string(kCount),
                       std::to_string(kKillAfter)});
        const int status = drainer.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    const int storedBeforeRestart = std::stoi(stored("SELECT count(*) FROM events"));
    ASSERT_GE(storedBeforeRestart, kKillAfter);
    ASSERT_LT(storedBeforeRestart, kCount) << "the drain was over before the kill";

    {
        Child deliverer({TR_CRASH_CLIENT, "deliver", journal, server.baseUrl()});
        ASSERT_TRUE(deliverer.waitForOutput("delivered\n", std::chrono::seconds(90))) << deliverer.output();
        const int status = deliverer.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    ASSERT_EQ(stored("SELECT count(*) FROM events"), std::to_string(kCount));
    std::string expected;
    for (int i = 0; i < kCount; ++i) {
        expected += (i == 0 ? "" : ",") +
                    std::string(i % 2 == 0 ? "applicationDidGetFocus" : "applicationDidLoseFocus") + ":app " +
                    std::to_string(i);
    }
    EXPECT_EQ(stored("SELECT group_concat(type || ':' || application, ',') FROM "
                     "(SELECT type, application FROM events ORDER BY id)"),
              expected);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(journal) / "events.journal"), 0u);
    std::filesystem::remove_all(folder);
}

} // namespace
