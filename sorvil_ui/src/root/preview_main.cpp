// Opens the root view over an in-memory backend, for development and screenshots:
//   sorvil_preview [--dark] [--reduced-motion] [--lang CODE] [--gender man|woman]
//                  [--page NAME] [--screenshot FILE.png]
// With -platform offscreen it renders without a display. With --desktop the view runs over the
// real desktop backend instead: the user's settings and the sound filter in engine/ beside
// this program (--lang and --gender are then taken from the settings file).
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "desktop_backend.h"
#include "desktop_links.h"
#include "features/licences/licences_model.h"
#include "home/home.h"
#include "protection/protection_setup.h"
#include "root/root_view.h"
#include "shell/app.h"
#include "state/memory_backend.h"

using namespace sorvil;

int main(int argc, char** argv) {
    QGuiApplication qapp(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOptions({{"dark", "Dark theme."},
                    {"reduced-motion", "No animations."},
                    {"lang", "Interface language.", "code", "en"},
                    {"gender", "Skip onboarding with this gender.", "gender"},
                    {"page", "Home page to show.", "name", "filter"},
                    {"screenshot", "Write a PNG and quit.", "file"},
                    {"desktop", "Use the real desktop backend and sound filter."}});
    cli.process(qapp);

    AppState::Fields fields;
    fields.version = QStringLiteral("0.1.0");
    fields.language = cli.value("lang");
    fields.settings.gender = cli.value("gender");
    fields.capabilities.muteSinging = true;
    fields.capabilities.autostart = true;
    std::unique_ptr<MemoryBackend> backend;
    if (cli.isSet("desktop")) {
        DesktopOptions options;
        useLinkSaver(options);
        backend = QCoro::waitFor(DesktopBackend::open(std::move(options)));
    } else {
        backend = std::make_unique<MemoryBackend>(AppState::create(fields));
        // The whole protection lock, its store kept in memory.
        installProtection(*backend);
    }
    // The desktop's own light or dark and reduced motion, unless the command line chooses.
    std::unique_ptr<SystemPrefs> prefs;
    if (cli.isSet("dark") || cli.isSet("reduced-motion") || cli.isSet("screenshot")) {
        auto fake = std::make_unique<FakeSystemPrefs>();
        fake->setDark(cli.isSet("dark"));
        fake->setReducedMotion(cli.isSet("reduced-motion") || cli.isSet("screenshot"));
        prefs = std::move(fake);
    } else {
        prefs = std::make_unique<PortalSystemPrefs>();
    }
    SorvilApp app(backend.get(), prefs.get());
    app.setLicencesScreen(kLicencesScreenUrl);
    auto view = createShellView(&app);
    view->show();

    const QString page = cli.value("page");
    QTimer::singleShot(200, [&] {
        if (auto* home = view->rootObject()->findChild<HomeModel*>()) home->go(page);
    });
    if (cli.isSet("screenshot")) {
        QTimer::singleShot(800, [&] {
            view->grabWindow().save(cli.value("screenshot"));
            qapp.quit();
        });
    }
    return qapp.exec();
}
