#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace sorvil::runner {

// SIGTERM and SIGHUP (the end of the session, or a plain stop) arrive here as a signal on the
// event loop, through a pipe the handler writes to.
class SessionEnd : public QObject {
    Q_OBJECT
  public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

  signals:
    void ending();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sorvil::runner
