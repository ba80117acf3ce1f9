// sorvil_desktop: the desktop program. One instance per user; a second start shows the running
// one's window (or, with "--tray", leaves it alone) and ends.
//   sorvil_desktop [--tray] [Qt options]
#include <QApplication>

#include <qcoro/qcorotask.h>

#include "args.h"
#include "desktop_backend.h"
#include "desktop_links.h"
#include "features/licences/licences_model.h"
#include "instance.h"
#include "main_window.h"
#include "qt_tray.h"
#include "session_end.h"
#include "shell/app.h"
#include "shell/method_channel.h"
#include "shell/system_prefs.h"
#include "shell/tray_bridge.h"
#include "startup.h"

using namespace sorvil;
using namespace sorvil::runner;

namespace {
// How long a start in the tray waits for a notification area before it shows the window.
constexpr int kTrayWaitMs = 8000;
}  // namespace

int main(int argc, char** argv) {
    const RunnerArgs args = parseArgs(argc, argv);

    // Before anything else: a second start hands over at once, without opening a display.
    InstanceGuard guard;
    const InstanceGuard::Role role = guard.acquire(args.startHidden);
    if (role == InstanceGuard::Role::HandedOver) return 0;

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvil"));
    QApplication::setApplicationVersion(QStringLiteral(SORVIL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("sorvil"));
    // Hiding the window or closing the tray menu never ends the program by accident.
    QApplication::setQuitOnLastWindowClosed(false);
    if (role == InstanceGuard::Role::First && !guard.listen())
        qWarning("sorvil_desktop: cannot listen on %s", qPrintable(guard.socketPath()));
    SessionEnd sessionEnd;

    DesktopOptions options;
    options.appFolder = QCoreApplication::applicationDirPath();
    useLinkSaver(options);
    std::unique_ptr<DesktopBackend> backend =
        QCoro::waitFor(DesktopBackend::open(std::move(options)));
    if (!backend) return 1;
    PortalSystemPrefs prefs;
    auto app = std::make_unique<SorvilApp>(backend.get(), &prefs);
    app->setLicencesScreen(kLicencesScreenUrl);

    // The two ends of the channels between the app and this program.
    Messenger appEnd, runnerEnd;
    Messenger::pair(appEnd, runnerEnd);

    auto window = std::make_unique<MainWindow>(app.get());
    auto trayBackend = std::make_unique<QtTrayBackend>();
    auto tray = std::make_unique<Tray>(trayBackend.get(), &runnerEnd, window.get());
    window->setTray(tray.get());
    auto startup = std::make_unique<Startup>(std::make_shared<NoStartupTask>(), &runnerEnd);
    auto bridge = std::make_unique<TrayBridge>(app.get(), &appEnd);

    QObject::connect(window.get(), &MainWindow::closed, &qapp, &QCoreApplication::quit);
    QObject::connect(&sessionEnd, &SessionEnd::ending, tray.get(), [&] {
        tray->endSession();
        window->closeWindow();
    });
    // A session manager ends the session with a quit request: closing must then end the
    // program rather than hide the window, or Qt would give up the quit.
    QObject::connect(&sessionEnd, &SessionEnd::quitRequested, tray.get(),
                     [&] { tray->endSession(); });
    QObject::connect(&guard, &InstanceGuard::showRequested, window.get(),
                     [&] { window->showWindow(); });

    if (args.startHidden)
        tray->startedHidden(kTrayWaitMs);
    else
        window->showWindow();
    if (guard.takePendingShow()) window->showWindow();

    const int rc = qapp.exec();
    // The icon goes first, then the startup bridge, then the views and the backend.
    bridge.reset();
    tray.reset();
    trayBackend.reset();
    startup.reset();
    window.reset();
    app.reset();
    backend.reset();
    return rc;
}
