#include "store/postgres/Backup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/WrittenAside.h"

extern char** environ;

namespace dunmere::postgres {

namespace {

struct ToolResult {
    bool started = false;
    int status = -1; // the exit code; -1 when it ended by a signal
    std::string said; // what it wrote to standard error, on one line
};

// Runs a PostgreSQL client program found in PATH with `args` (never through a shell), standard
// output thrown away, until it ends.
ToolResult runTool(std::vector<std::string> args) {
    ToolResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.said = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.said = std::strerror(spawned);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (result.said.size() < 4096) {
            result.said.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!result.said.empty() && (result.said.back() == '\n' || result.said.back() == ' ')) {
        result.said.pop_back();
    }
    for (char& c : result.said) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return result;
}

std::string dumpInto(const std::string& url, const std::string& part) {
    // --no-owner and --no-privileges: the copy restores into a database of any account.
    const ToolResult dump = runTool({"pg_dump", "--format=custom", "--no-owner", "--no-privileges",
                                     "--file=" + part, "--dbname=" + url});
    if (!dump.started || dump.status == 127) {
        return "pg_dump cannot be run (" + (dump.said.empty() ? "not found" : dump.said) +
               "): install Debian's postgresql-client";
    }
    if (dump.status != 0) {
        return "pg_dump failed: " + (dump.said.empty() ? "exit status " + std::to_string(dump.status) : dump.said);
    }
    // The copy's table of contents is read once whole before it takes the target's place.
    const ToolResult list = runTool({"pg_restore", "--list", part});
    if (list.status != 0) {
        return "the copy does not read back (pg_restore --list): " + list.said;
    }
    return {};
}

} // namespace

std::string backUp(const std::string& url, const std::string& target) {
    return writeAside(target, [&](const std::string& part) { return dumpInto(url, part); });
}

} // namespace dunmere::postgres
