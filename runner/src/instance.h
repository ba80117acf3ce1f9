#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

namespace sorvil::runner {

// Whether the process at the other end of a local socket runs as `uid`.
bool peerIsUser(int fd, uid_t uid);
// Whether `line` (without its line end) is the one request a running instance takes.
bool isShowRequest(const QByteArray& line);

// One running program per user: a lock file held for the life of the process (the kernel lets
// go of it when the process ends, however it ends) and a socket only this user may open, on
// which a second start asks the running one to show its window.
class InstanceGuard : public QObject {
    Q_OBJECT
  public:
    enum class Role {
        First,       // this process runs the program
        HandedOver,  // another instance runs; it was asked to show itself (or, with "--tray",
                     // left alone): exit 0
        Alone,       // the lock was held but nobody answered: run without the lock
    };

    // `folder` empty: "sorvil" in the user's runtime folder.
    explicit InstanceGuard(QString folder = {}, QObject* parent = nullptr);
    ~InstanceGuard() override;

    // Before the application object exists: takes the lock or hands over.
    Role acquire(bool startHidden);
    // Once the application object exists (first instance only): listens for show requests.
    bool listen();
    // A show request came before anyone listened for `showRequested`.
    bool takePendingShow();

    QString lockPath() const { return folder_ + QStringLiteral("/app.lock"); }
    QString socketPath() const { return folder_ + QStringLiteral("/app.sock"); }

  signals:
    void showRequested();

  private:
    void accept();
    QString folder_;
    int lockFd_ = -1;
    QLocalServer server_;
    bool pendingShow_ = false;
};

}  // namespace sorvil::runner
