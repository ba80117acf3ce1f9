#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace sorvil::runner {

// SIGTERM and SIGHUP (the end of the session, or a plain stop) arrive here as a signal on the
// event loop, through a pipe the handler writes to. A request to quit the application (what a
// session manager sends when the session ends) is told too, before the application acts on it:
// Qt then closes every window and gives up the quit when one refuses to close.
class SessionEnd : public QObject {
    Q_OBJECT
  public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

  signals:
    void ending();
    // The application is about to quit: no window may refuse to close any more.
    void quitRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sorvil::runner
