#pragma once
// sway's IPC wire format (the i3 one): "i3-ipc", a 32-bit payload length and a 32-bit message
// type in the machine's byte order, then the JSON payload. Replies carry the request's type;
// events carry the event number with the high bit set.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tr::linux_platform::sway_ipc {

enum MessageType : std::uint32_t {
    kRunCommand = 0,
    kGetWorkspaces = 1,
    kSubscribe = 2,
    kGetOutputs = 3,
    kGetTree = 4,
    kGetVersion = 7,
};
inline constexpr std::uint32_t kEventBit = 0x80000000u;
inline constexpr std::uint32_t kWorkspaceEvent = kEventBit | 0;
inline constexpr std::uint32_t kOutputEvent = kEventBit | 1;
inline constexpr std::uint32_t kWindowEvent = kEventBit | 3;
// A payload larger than this is taken as a corrupt stream, not a tree.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

// One framed message ready to write.
std::string encode(std::uint32_t type, std::string_view payload);

// Cuts a byte stream into messages. Bytes may come in any pieces; a message is given out once
// it is whole. A stream that does not start with the magic, or announces an absurd length, is
// corrupt: next() gives nothing from then on and error() says why.
class Reader {
public:
    void append(const char* data, std::size_t size);
    std::optional<Message> next();
    const std::string& error() const { return m_error; }
    bool corrupt() const { return !m_error.empty(); }
    std::size_t buffered() const { return m_buffer.size(); }

private:
    std::string m_buffer;
    std::string m_error;
};

// A connected, close-on-exec stream socket to `path`; -1 on failure (errno set).
int connectSocket(const std::string& path);
// Writes all of `data`, waiting up to `timeout` for room. False on error or timeout.
bool writeAll(int fd, std::string_view data, std::chrono::milliseconds timeout);
// Reads until `reader` holds a whole message of type `type` (events before it are dropped) or
// the time runs out. Nothing on timeout, end of stream, error or a corrupt stream; `why` says
// which.
std::optional<Message> readMessage(int fd, Reader& reader, std::uint32_t type,
                                   std::chrono::milliseconds timeout, std::string& why);

} // namespace tr::linux_platform::sway_ipc
