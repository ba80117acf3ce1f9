/*
 * Turns SIGTERM, SIGHUP and the application's quit event into Qt signals. The signal handler
 * writes one byte to a pipe; a notifier on the read end drains it and emits ending from the event
 * loop. The pipe is global because a handler gets no object, so two instances must not live at
 * once.
 */
#include "session_end.h"

#include <QCoreApplication>
#include <QEvent>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace sorvil::runner {

namespace {
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}
}  // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the drain loop stops
    // once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof(buf)) > 0) {
        }
        emit ending();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        emit quitRequested();
    return QObject::eventFilter(watched, event);
}

SessionEnd::~SessionEnd() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    // Default handling returns before the pipe is closed, since the handler writes to it.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    notifier_.reset();
    if (g_pipe[0] >= 0) ::close(g_pipe[0]);
    if (g_pipe[1] >= 0) ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace sorvil::runner
