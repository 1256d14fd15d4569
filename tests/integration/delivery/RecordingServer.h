#pragma once
// A loopback HTTP server for the delivery tests and benchmark: answers the reachability probe,
// accepts every event upload with 200 and records, in arrival order, the envelope's "application"
// and "timestamp" members of each one (duplicates included), and answers "/bare" with 200.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tr::test {

// A loopback port nobody listens on right now.
inline int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

class RecordingServer {
public:
    struct Upload {
        std::string path;
        std::string application;
        std::string timestamp;
    };

    explicit RecordingServer(int port) : m_port(port) {
        m_server.set_keep_alive_max_count(1000000);
        m_server.set_tcp_nodelay(true);
        m_server.Get("/Resources/Images/btn_first_highlighted.png",
                     [](const httplib::Request&, httplib::Response& response) {
                         response.status = 200;
                         response.set_content("png", "image/png");
                     });
        m_server.Post(
            R"(/+events/([A-Za-z]+))", [this](const httplib::Request& request, httplib::Response& response) {
                const auto envelope = nlohmann::json::parse(request.body, nullptr, false);
                Upload upload{request.path, "", ""};
                if (envelope.is_object() && envelope.value("application", nlohmann::json()).is_string() &&
                    envelope.value("timestamp", nlohmann::json()).is_string()) {
                    upload.application = envelope["application"].get<std::string>();
                    upload.timestamp = envelope["timestamp"].get<std::string>();
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_uploads.push_back(std::move(upload));
                }
                response.status = 200;
                response.set_content("{}", "application/json");
            });
        m_server.Post("/bare", [](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
            response.set_content("{}", "application/json");
        });
    }
    ~RecordingServer() { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Starts answering on the port; returns once it accepts connections.
    void start() {
        m_thread = std::thread([this] { m_server.listen("127.0.0.1", m_port); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!m_server.is_running()) {
            throw std::runtime_error("the recording server did not start");
        }
    }
    void stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    std::vector<Upload> uploads() const {
        std::lock_guard lock(m_mutex);
        return m_uploads;
    }
    std::size_t uploadCount() const {
        std::lock_guard lock(m_mutex);
        return m_uploads.size();
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_uploads.clear();
    }

private:
    int m_port;
    httplib::Server m_server;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Upload> m_uploads;
};

} // namespace tr::test
