#include "platform/qt/QtSingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "core/TRLog.h"
#include "platform/posix/Fd.h"

namespace tr::qt_platform {

namespace {

const std::string kDomain = "Other";

// The one message a later start sends.
const QByteArray kActivateMessage = "activate\n";
// A peer is read at most this many bytes...
constexpr qint64 kMaxMessageBytes = 64;
// ...within this time, and at most this many peers are served at once; the rest are dropped.
constexpr int kPeerTimeoutMs = 3000;
constexpr std::size_t kMaxPeers = 16;
// Starts waiting to be accepted at one moment.
constexpr int kBacklog = 32;
// How long a start waits for the lock another start holds, and for a running instance to accept
// and take the message.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr int kConnectWaitMs = 3000;

std::string text(const QString& s) {
    return s.toStdString();
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// The folder of the socket and its lock: $XDG_RUNTIME_DIR when set to an absolute path, else
// "<temp>/<name>-<uid>", made 0700 and owned by the user. Empty with `error` set when the
// fallback folder is not the user's own.
QString socketFolder(const QString& name, std::string& error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        return QDir::cleanPath(runtime);
    }
    const uid_t uid = ::getuid();
    const QString folder = QDir::cleanPath(QDir::tempPath()) + "/" + name + "-" + QString::number(uid);
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + text(folder) + ": " + errnoText(errno);
        return {};
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        error = "cannot read " + text(folder) + ": " + errnoText(errno);
        return {};
    }
    // Someone else's folder (or a link) in the shared temporary folder would let them answer for
    // us or read what we send.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        error = text(folder) + " is not a folder owned by this user";
        return {};
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        error = "cannot restrict " + text(folder) + " to this user: " + errnoText(errno);
        return {};
    }
    TRLog(kDomain, kTRLogInfo, "XDG_RUNTIME_DIR is not set; the single-instance socket is in %@",
          text(folder));
    return folder;
}

// An exclusive flock on a lock file, held while the object lives; the file itself stays.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Waits at most `wait` for the lock. On failure returns false with `error` set.
    bool acquire(const QString& path, std::chrono::milliseconds wait, std::string& error) {
        const QByteArray encoded = QFile::encodeName(path);
        // Close-on-exec: a child started meanwhile must not hold on to the lock.
        m_fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            error = "cannot open " + text(path) + ": " + errnoText(errno);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = "cannot lock " + text(path) + ": " + errnoText(errno);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error = "another start has held " + text(path) + " for too long";
                break;
            }
            // Another start holds it for the few milliseconds of its check and listen.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        release();
        return false;
    }

    void release() {
        if (m_fd >= 0) {
            ::close(m_fd); // also releases the lock
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// A Unix stream socket made for the given path. False with `error` set when the path does not fit.
bool socketAddress(const QString& path, sockaddr_un& address, std::string& error) {
    const QByteArray encoded = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        error = text(path) + " is too long for a local socket";
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return true;
}

using linux_platform::Fd;

} // namespace

struct QtSingleInstance::State {
    QString name;
    QString socketPath;
    QString lockPath;
    std::function<void()> handler;
    bool pendingActivation = false; // requests came before a handler was set
    // Parent of the listening socket's notifier and of the peers' notifiers and timers.
    // Destroyed before the rest of the state.
    std::unique_ptr<QObject> context;
    // The listening socket, once this is the first instance.
    int listenFd = -1;

    QtSingleInstance::Claim fail(const std::string& reason) {
        TRLog(kDomain, kTRLogError, "Cannot check for another running instance of %@: %@", text(name),
              reason);
        return QtSingleInstance::Claim::Failed;
    }

    // Sends the activation message to a running instance. True when it was connected and the
    // whole message went out; `refused` tells that nothing listens on the socket.
    bool askRunningInstance(bool& refused, std::string& error) {
        refused = false;
        sockaddr_un address;
        if (!socketAddress(socketPath, address, error)) {
            return false;
        }
        Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) {
            error = "cannot make a local socket: " + errnoText(errno);
            return false;
        }
        // A running instance that does not accept (stopped, its queue full) is waited for this
        // long, when connecting and when sending.
        const timeval wait{kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int code = errno;
            refused = code == ENOENT || code == ECONNREFUSED;
            error = "cannot connect to " + text(socketPath) + ": " + errnoText(code);
            return false;
        }
        const char* bytes = kActivateMessage.constData();
        qsizetype left = kActivateMessage.size();
        while (left > 0) {
            const ssize_t sent = ::send(socket.get(), bytes, static_cast<std::size_t>(left), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                const int code = errno;
                // It went away in the middle: whatever listened there is gone.
                refused = code == EPIPE || code == ECONNRESET;
                error = "cannot send to " + text(socketPath) + ": " + errnoText(code);
                return false;
            }
            bytes += sent;
            left -= sent;
        }
        return true;
    }

    // Listens on the socket path, readable and writable by the user only.
    bool listen(std::string& error) {
        sockaddr_un address;
        if (!socketAddress(socketPath, address, error)) {
            return false;
        }
        Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.get() < 0) {
            error = "cannot make a local socket: " + errnoText(errno);
            return false;
        }
        const QByteArray path = QFile::encodeName(socketPath);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error = "cannot listen on " + text(socketPath) + ": " + errnoText(errno);
            return false;
        }
        // The folder is the user's own already; this keeps the socket so when it is moved.
        if (::chmod(path.constData(), 0700) != 0 || ::listen(socket.get(), kBacklog) != 0) {
            error = "cannot listen on " + text(socketPath) + ": " + errnoText(errno);
            ::unlink(path.constData());
            return false;
        }
        listenFd = socket.release();
        auto* notifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, context.get());
        QObject::connect(notifier, &QSocketNotifier::activated, context.get(), [this] { acceptPeers(); });
        return true;
    }

    // Stops listening and removes the socket file.
    void close() {
        if (listenFd < 0) {
            return;
        }
        context.reset(); // the notifiers and timers
        for (auto& [fd, peer] : m_peers) {
            ::close(fd);
        }
        m_peers.clear();
        ::close(listenFd);
        listenFd = -1;
        ::unlink(QFile::encodeName(socketPath).constData());
    }

    void acceptPeers() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return; // EAGAIN: none waiting; anything else: try again at the next one
            }
            if (m_peers.size() >= kMaxPeers) {
                TRLog(kDomain, kTRLogInfo,
                      "Dropped a connection to the single-instance socket: too many open");
                ::close(fd);
                continue;
            }
            Peer& peer = m_peers[fd];
            peer.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context.get());
            QObject::connect(peer.notifier, &QSocketNotifier::activated, context.get(),
                             [this, fd] { readPeer(fd); });
            peer.timer = new QTimer(context.get());
            peer.timer->setSingleShot(true);
            QObject::connect(peer.timer, &QTimer::timeout, context.get(), [this, fd] {
                TRLog(kDomain, kTRLogInfo, "Dropped a connection to the single-instance socket: no message");
                drop(fd);
            });
            peer.timer->start(kPeerTimeoutMs);
        }
    }

    // Reads what a peer sent so far: one line, at most kMaxMessageBytes long.
    void readPeer(int fd) {
        auto it = m_peers.find(fd);
        if (it == m_peers.end()) {
            return;
        }
        QByteArray& received = it->second.received;
        char buffer[kMaxMessageBytes];
        const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(kMaxMessageBytes - received.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            drop(fd); // hung up before the end of its line, or failed
            return;
        }
        received.append(buffer, n);
        const auto newline = received.indexOf('\n');
        if (newline < 0 && received.size() < kMaxMessageBytes) {
            return; // more to come
        }
        if (received.left(newline + 1) == kActivateMessage) {
            TRLog(kDomain, kTRLogInfo, "Another start of %@ asked this instance to come to the front",
                  text(name));
            activate();
        } else {
            TRLog(kDomain, kTRLogInfo,
                  "Ignored a message on the single-instance socket that is not \"activate\"");
        }
        drop(fd);
    }

    // Ends a peer's connection. Its notifier and timer go from the event loop: this may run inside
    // one of their signals.
    void drop(int fd) {
        auto it = m_peers.find(fd);
        if (it == m_peers.end()) {
            return;
        }
        Peer peer = it->second;
        m_peers.erase(it);
        peer.notifier->setEnabled(false);
        peer.notifier->disconnect(context.get());
        peer.notifier->deleteLater();
        peer.timer->stop();
        peer.timer->disconnect(context.get());
        peer.timer->deleteLater();
        ::close(fd);
    }

    // Runs the handler from the event loop, never inside a socket's signal; without a handler
    // yet, once the handler is set.
    void activate() {
        QMetaObject::invokeMethod(
            context.get(), [this] { runHandler(); }, Qt::QueuedConnection);
    }

    void runHandler() {
        if (!handler) {
            pendingActivation = true;
            return;
        }
        auto run = handler; // the handler may replace itself
        run();
    }

private:
    struct Peer {
        QByteArray received; // what it sent so far
        QSocketNotifier* notifier = nullptr;
        QTimer* timer = nullptr;
    };
    // The connected peers by their socket.
    std::map<int, Peer> m_peers;
};

QtSingleInstance::QtSingleInstance(QString name) : m_state(std::make_unique<State>()) {
    m_state->name = std::move(name);
    m_state->context = std::make_unique<QObject>();
}

QtSingleInstance::~QtSingleInstance() {
    LockFile lock;
    if (m_state->listenFd >= 0) {
        // Closing removes the socket file. Under the lock, so a start that just found this server
        // gone and listens anew never loses its fresh socket to this removal.
        std::string error;
        lock.acquire(m_state->lockPath, std::chrono::seconds(2), error);
        m_state->close();
    }
    m_state->context.reset();
}

QtSingleInstance::Claim QtSingleInstance::claim() {
    State& s = *m_state;
    if (s.listenFd >= 0) {
        return Claim::First;
    }
    if (!QCoreApplication::instance()) {
        return s.fail("the application object does not exist yet");
    }
    std::string error;
    const QString folder = socketFolder(s.name, error);
    if (folder.isEmpty()) {
        return s.fail(error);
    }
    s.socketPath = folder + "/" + s.name + ".socket";
    s.lockPath = folder + "/" + s.name + ".lock";

    LockFile lock;
    if (!lock.acquire(s.lockPath, kLockWait, error)) {
        return s.fail(error);
    }
    bool refused = false;
    if (s.askRunningInstance(refused, error)) {
        TRLog(kDomain, kTRLogInfo, "%@ is already running: asked it to come to the front", text(s.name));
        return Claim::AnotherIsRunning;
    }
    if (!refused) {
        // Something holds the socket but does not take the message (stopped, or overloaded):
        // taking its place would make two instances.
        return s.fail("the running instance does not answer on " + text(s.socketPath) + ": " + error);
    }
    // No live server answers there: what is left is the socket of a run that was killed.
    if (::unlink(QFile::encodeName(s.socketPath).constData()) == 0) {
        TRLog(kDomain, kTRLogInfo, "Removed the stale single-instance socket %@", text(s.socketPath));
    }
    if (!s.listen(error)) {
        return s.fail(error);
    }
    TRLog(kDomain, kTRLogInfo, "This is the running instance of %@; later starts reach it on %@",
          text(s.name), text(s.socketPath));
    return Claim::First;
}

void QtSingleInstance::setActivationHandler(std::function<void()> handler) {
    State& s = *m_state;
    s.handler = std::move(handler);
    if (s.pendingActivation && s.handler) {
        s.pendingActivation = false;
        QMetaObject::invokeMethod(
            s.context.get(), [&s] { s.runHandler(); }, Qt::QueuedConnection);
    }
}

} // namespace tr::qt_platform
