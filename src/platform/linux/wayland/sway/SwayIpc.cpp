#include "platform/linux/wayland/sway/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tr::linux_platform::sway_ipc {

namespace {
constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = kMagic.size() + 8;

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

std::string encode(std::uint32_t type, std::string_view payload) {
    std::string out(kMagic);
    auto length = static_cast<std::uint32_t>(payload.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(payload);
    return out;
}

void Reader::append(const char* data, std::size_t size) {
    if (!corrupt()) {
        m_buffer.append(data, size);
    }
}

std::optional<Message> Reader::next() {
    if (corrupt()) {
        return std::nullopt;
    }
    std::size_t magicPart = std::min(m_buffer.size(), kMagic.size());
    if (m_buffer.compare(0, magicPart, kMagic.substr(0, magicPart)) != 0) {
        m_error = "a message does not start with \"i3-ipc\"";
        m_buffer.clear();
        return std::nullopt;
    }
    if (m_buffer.size() < kHeaderSize) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, m_buffer.data() + kMagic.size(), 4);
    std::memcpy(&type, m_buffer.data() + kMagic.size() + 4, 4);
    if (length > kMaxPayload) {
        m_error = "a message announces " + std::to_string(length) + " bytes";
        m_buffer.clear();
        return std::nullopt;
    }
    if (m_buffer.size() < kHeaderSize + length) {
        return std::nullopt;
    }
    Message message{type, m_buffer.substr(kHeaderSize, length)};
    m_buffer.erase(0, kHeaderSize + length);
    return message;
}

int connectSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

std::optional<Message> readMessage(int fd, Reader& reader, std::uint32_t type,
                                   std::chrono::milliseconds timeout, std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[16384];
    for (;;) {
        while (auto message = reader.next()) {
            if (message->type == type) {
                return message;
            }
        }
        if (reader.corrupt()) {
            why = reader.error();
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            why = ready == 0 ? (reader.buffered() ? "the answer stopped short" : "no answer in time")
                             : std::string(std::strerror(errno));
            return std::nullopt;
        }
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            why = n == 0 ? (reader.buffered() ? "the connection closed in the middle of an answer"
                                              : "the connection closed")
                         : std::string(std::strerror(errno));
            return std::nullopt;
        }
        reader.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace tr::linux_platform::sway_ipc
