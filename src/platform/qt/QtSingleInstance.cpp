#include "platform/qt/QtSingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "core/TRLog.h"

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

} // namespace

struct QtSingleInstance::State {
    QString name;
    QString socketPath;
    QString lockPath;
    std::function<void()> handler;
    bool pendingActivation = false; // requests came before a handler was set
    // Parent of the server and of the connected peers; the server exists once this is the first
    // instance. Destroyed before the rest of the state.
    std::unique_ptr<QObject> context;
    QLocalServer* server = nullptr;

    QtSingleInstance::Claim fail(const std::string& reason) {
        TRLog(kDomain, kTRLogError, "Cannot check for another running instance of %@: %@", text(name),
              reason);
        return QtSingleInstance::Claim::Failed;
    }

    // Sends the activation message to a running instance. True when it was connected and the
    // whole message went out; `refused` tells that nothing listens on the socket.
    bool askRunningInstance(bool& refused, std::string& error) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(kConnectWaitMs)) {
            const auto code = socket.error();
            refused =
                code == QLocalSocket::ServerNotFoundError || code == QLocalSocket::ConnectionRefusedError;
            error = text(socket.errorString());
            return false;
        }
        socket.write(kActivateMessage);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(kConnectWaitMs)) {
                // It went away in the middle: whatever listened there is gone.
                refused = socket.state() != QLocalSocket::ConnectedState;
                error = text(socket.errorString());
                return false;
            }
        }
        socket.disconnectFromServer();
        return true;
    }

    void acceptPeers() {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            if (m_received.size() >= kMaxPeers) {
                TRLog(kDomain, kTRLogInfo,
                      "Dropped a connection to the single-instance socket: too many open");
                peer->abort();
                peer->deleteLater();
                continue;
            }
            m_received[peer] = {};
            peer->setReadBufferSize(kMaxMessageBytes);
            auto* timer = new QTimer(peer);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, peer, [this, peer] {
                if (m_received.count(peer)) {
                    TRLog(kDomain, kTRLogInfo,
                          "Dropped a connection to the single-instance socket: no message");
                    drop(peer);
                }
            });
            timer->start(kPeerTimeoutMs);
            QObject::connect(peer, &QLocalSocket::readyRead, context.get(), [this, peer] { readPeer(peer); });
            QObject::connect(peer, &QLocalSocket::disconnected, context.get(), [this, peer] { drop(peer); });
        }
    }

    // Reads what a peer sent so far: one line, at most kMaxMessageBytes long.
    void readPeer(QLocalSocket* peer) {
        auto it = m_received.find(peer);
        if (it == m_received.end()) {
            return;
        }
        QByteArray& received = it->second;
        received += peer->read(kMaxMessageBytes - received.size());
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
        drop(peer);
    }

    // Ends a peer's connection; it is deleted from the event loop.
    void drop(QLocalSocket* peer) {
        if (m_received.erase(peer) == 0) {
            return;
        }
        peer->disconnect(context.get()); // none of its signals reach us any more
        peer->abort();
        peer->deleteLater();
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
    // The connected peers and what each sent so far.
    std::map<QLocalSocket*, QByteArray> m_received;
};

QtSingleInstance::QtSingleInstance(QString name) : m_state(std::make_unique<State>()) {
    m_state->name = std::move(name);
    m_state->context = std::make_unique<QObject>();
}

QtSingleInstance::~QtSingleInstance() {
    LockFile lock;
    if (m_state->server) {
        // Closing removes the socket file. Under the lock, so a start that just found this server
        // gone and listens anew never loses its fresh socket to this removal.
        std::string error;
        lock.acquire(m_state->lockPath, std::chrono::seconds(2), error);
        m_state->server->close();
    }
    m_state->context.reset();
}

QtSingleInstance::Claim QtSingleInstance::claim() {
    State& s = *m_state;
    if (s.server) {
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
    if (QFile::exists(s.socketPath) && QLocalServer::removeServer(s.socketPath)) {
        TRLog(kDomain, kTRLogInfo, "Removed the stale single-instance socket %@", text(s.socketPath));
    }
    auto* server = new QLocalServer(s.context.get());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(s.socketPath)) {
        const std::string reason =
            "cannot listen on " + text(s.socketPath) + ": " + text(server->errorString());
        delete server;
        return s.fail(reason);
    }
    s.server = server;
    QObject::connect(server, &QLocalServer::newConnection, s.context.get(), [&s] { s.acceptPeers(); });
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
