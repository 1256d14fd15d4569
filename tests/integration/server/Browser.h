#pragma once
// A real headless Chromium driven over WebDriver (chromedriver from Debian), for the web app's tests.
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DunmereProcess.h"
#include "Wait.h"

extern char** environ;

namespace dunmere::test {

inline const std::filesystem::path kChromium = "/usr/bin/chromium";
inline const std::filesystem::path kChromeDriver = "/usr/bin/chromedriver";

// chromedriver on a free port, with a session of headless Chromium in UTC; `language` is the one
// the browser asks pages for first ("" for Chromium's own); `chromiumArgs` go to Chromium besides.
class Browser {
public:
    explicit Browser(const std::string& language = "", const std::vector<std::string>& chromiumArgs = {})
        : m_port(freePort()), m_driver("127.0.0.1", m_port) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (!std::string_view(*e).starts_with("TZ=")) {
                env.emplace_back(*e);
            }
        }
        env.emplace_back("TZ=UTC");
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = kChromeDriver.string();
        std::string portArg = "--port=" + std::to_string(m_port);
        char* argv[] = {program.data(), portArg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            throw std::runtime_error("cannot start chromedriver");
        }
        m_driver.set_read_timeout(std::chrono::seconds(60));
        tr::test::waitUntil([&] {
            auto res = m_driver.Get("/status");
            return res && res->status == 200;
        });
        nlohmann::json args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1400,1000",
                     "--user-data-dir=" + m_profile.path().string()};
        for (const std::string& arg : chromiumArgs) {
            args.push_back(arg);
        }
        if (!language.empty()) {
            args.push_back("--lang=" + language);
            args.push_back("--accept-lang=" + language);
        }
        nlohmann::json caps = {{"capabilities",
                      {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", kChromium.string()}, {"args", args}}}}}}}};
        nlohmann::json answer = command("POST", "/session", caps);
        m_session = answer["sessionId"].get<std::string>();
    }
    ~Browser() {
        if (!m_session.empty()) {
            m_driver.Delete("/session/" + m_session);
        }
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
        auto res =
            method == "GET" ? m_driver.Get(path) : m_driver.Post(path, body.dump(), "application/json");
        if (!res) {
            throw std::runtime_error("no answer from chromedriver for " + path);
        }
        nlohmann::json answer = nlohmann::json::parse(res->body);
        if (res->status != 200) {
            throw std::runtime_error("chromedriver: " + res->body);
        }
        return answer.contains("sessionId") ? answer : answer["value"];
    }
    nlohmann::json session(const std::string& method, const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
        return command(method, "/session/" + m_session + path, body);
    }
    void open(const std::string& url) { session("POST", "/url", {{"url", url}}); }
    nlohmann::json run(const std::string& script) {
        return session("POST", "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
    }
    // Polls a script until it answers true (the page loads its data asynchronously).
    bool waitFor(const std::string& condition) {
        return tr::test::waitUntil([&] { return run("return !!(" + condition + ");") == true; });
    }
    std::string element(const std::string& css) {
        nlohmann::json found = session("POST", "/element", {{"using", "css selector"}, {"value", css}});
        return found.begin().value().get<std::string>();
    }
    void type(const std::string& css, const std::string& text) {
        session("POST", "/element/" + element(css) + "/value", {{"text", text}});
    }
    void click(const std::string& css) { session("POST", "/element/" + element(css) + "/click"); }

private:
    TempDir m_profile;
    int m_port;
    pid_t m_pid = -1;
    httplib::Client m_driver;
    std::string m_session;
};

} // namespace dunmere::test
