#pragma once
// A file descriptor owned by one object: closed when the object ends, unless released first.
#include <unistd.h>

#include <utility>

namespace tr::linux_platform {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    // Hands the descriptor over to the caller, who closes it from now on.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace tr::linux_platform
