#pragma once
// Who listens for TCP connections on this machine's loopback address. Every local account may
// listen on a free loopback port, so a server found at the local address is not necessarily ours:
// the kernel knows which account made each listening socket.
#include <sys/types.h>

#include <string>

namespace tr {

class LocalListeners {
public:
    struct Owner {
        enum class Kind {
            Nobody,       // no socket listens there
            ThisAccount,  // every listener that takes such a connection is this account's
            OtherAccount, // at least one is another account's (`uid`)
            Unknown,      // the kernel could not be asked (`problem` says why)
        };
        Kind kind = Kind::Nobody;
        uid_t uid = 0;
        std::string problem;
    };

    virtual ~LocalListeners() = default;
    // The owner of the listening sockets that would take a connection to `host` (a loopback
    // address: 127.0.0.0/8, ::1, or "localhost") at `port`. Any thread.
    virtual Owner ownerOf(const std::string& host, int port) = 0;

    // Whether `host` names this machine's loopback: "localhost", 127.x.y.z or ::1 (without brackets).
    static bool isLoopbackHost(const std::string& host);
};

} // namespace tr
