#include "instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace sorvil::runner {

namespace {

constexpr qsizetype kMaxRequest = 256;

QString defaultFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base + QStringLiteral("/sorvil");
}

// Connects to the running instance and, unless `startHidden`, sends the show request; false
// when nobody accepted the connection.
bool sendShow(const QString& path, bool startHidden) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::size_t(p.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    if (ok && !startHidden) {
        static const char line[] = "show\n";
        ok = ::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL) == ssize_t(sizeof(line) - 1);
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool peerIsUser(int fd, uid_t uid) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == uid;
}

bool isShowRequest(const QByteArray& line) {
    return line == "show";
}

InstanceGuard::InstanceGuard(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceGuard::accept);
}

InstanceGuard::~InstanceGuard() {
    server_.close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

InstanceGuard::Role InstanceGuard::acquire(bool startHidden) {
    const QByteArray dir = QFile::encodeName(folder_);
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return Role::Alone;
    // The folder must be this user's own and closed to others: the socket inside it is the
    // way into the running program.
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return Role::Alone;
    if ((st.st_mode & 077) != 0) ::chmod(dir.constData(), 0700);

    const QByteArray lock = QFile::encodeName(lockPath());
    lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return Role::Alone;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Role::First;
    ::close(lockFd_);
    lockFd_ = -1;

    // Another instance holds the lock. It may still be starting (no socket yet) or ending.
    // A start in the tray only makes sure that someone answers; it asks for nothing, but a
    // program that never answers must not leave the user with none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (sendShow(socketPath(), startHidden)) return Role::HandedOver;
        if (std::chrono::steady_clock::now() > until) return Role::Alone;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // It may have ended meanwhile: then this process is the first after all.
        lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Role::First;
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool InstanceGuard::listen() {
    if (lockFd_ < 0) return false;
    // Holding the lock, a socket left by a crashed instance is ours to replace.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(socketPath());
}

bool InstanceGuard::takePendingShow() {
    const bool p = pendingShow_;
    pendingShow_ = false;
    return p;
}

void InstanceGuard::accept() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        if (!peerIsUser(int(s->socketDescriptor()), ::getuid())) {
            s->abort();
            s->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> sock(s);
        // A client that says nothing useful is dropped after a while.
        QTimer::singleShot(3000, s, [sock] {
            if (sock) sock->abort();
        });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, sock] {
            if (!sock) return;
            if (!sock->canReadLine()) {
                if (sock->bytesAvailable() > kMaxRequest) sock->abort();
                return;
            }
            QByteArray line = sock->readLine(kMaxRequest + 1);
            if (line.endsWith('\n')) line.chop(1);
            const bool show = isShowRequest(line);
            sock->abort();
            sock->deleteLater();
            if (!show) return;
            if (receivers(SIGNAL(showRequested())) > 0)
                emit showRequested();
            else
                pendingShow_ = true;
        });
    }
}

}  // namespace sorvil::runner
