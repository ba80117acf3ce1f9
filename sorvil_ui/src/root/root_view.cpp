/*
 * Makes the shell's C++ classes known to QML and builds the window that shows them.
 * createShellView registers the types first, then puts the app object and the protection dialogs'
 * object into the engine's root context, and loads Root.qml last, since its bindings look those
 * names up while loading. The window keeps following the app afterwards: theme and language
 * signals update its colour and title. The view holds a plain pointer to the app, so the app must
 * outlive it.
 */
#include "root/root_view.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml>

#include "features/blur/blur_model.h"
#include "features/fix/fix_apps.h"
#include "features/fix/notes_card.h"
#include "features/licences/licences_model.h"
#include "features/links/links_model.h"
#include "features/singing/singing_option.h"
#include "features/updates/update_view.h"
#include "features/worship/worship_card.h"
#include "home/home.h"
#include "home/power_button.h"
#include "protection/protection_ui.h"
#include "shell/app.h"
#include "shell/widgets.h"

namespace sorvil {

void registerShellTypes() {
    // An unsynchronised flag, so calls belong on one thread. Later windows skip straight past the
    // registration.
    static bool done = false;
    if (done) return;
    done = true;
    // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this
    // comes ahead of any setSource.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const char* uri = "Sorvil";
    qmlRegisterType<HomeModel>(uri, 1, 0, "HomeModel");
    qmlRegisterType<OnboardingModel>(uri, 1, 0, "OnboardingModel");
    qmlRegisterType<SetupModel>(uri, 1, 0, "SetupModel");
    qmlRegisterType<LinksModel>(uri, 1, 0, "LinksModel");
    qmlRegisterType<WorshipCardModel>(uri, 1, 0, "WorshipCardModel");
    qmlRegisterType<BlurModel>(uri, 1, 0, "BlurModel");
    qmlRegisterType<FixAppsModel>(uri, 1, 0, "FixAppsModel");
    qmlRegisterType<FixNotesModel>(uri, 1, 0, "FixNotesModel");
    qmlRegisterType<HandCoverModel>(uri, 1, 0, "HandCoverModel");
    qmlRegisterType<SingingOptionModel>(uri, 1, 0, "SingingOptionModel");
    qmlRegisterType<UpdateCardModel>(uri, 1, 0, "UpdateCardModel");
    qmlRegisterType<LicencesModel>(uri, 1, 0, "LicencesModel");
    qmlRegisterType<PowerDisc>(uri, 1, 0, "PowerDisc");
    qmlRegisterType<ProtectionCardModel>(uri, 1, 0, "ProtectionCardModel");
    qmlRegisterType<SorvilIcon>(uri, 1, 0, "SorvilIcon");
    qmlRegisterType<SorvilSpinner>(uri, 1, 0, "SorvilSpinner");
    // The message QML reports when a view tries to create one of the types below; they can still
    // be named for properties and enums.
    const QString made = QStringLiteral("made by the app");
    qmlRegisterUncreatableType<SorvilApp>(uri, 1, 0, "SorvilApp", made);
    qmlRegisterUncreatableType<ShellTexts>(uri, 1, 0, "ShellTexts", made);
    qmlRegisterUncreatableType<SorvilTheme>(uri, 1, 0, "SorvilTheme", made);
    qmlRegisterUncreatableType<Motion>(uri, 1, 0, "Motion", made);
    qmlRegisterUncreatableType<NoticeHost>(uri, 1, 0, "NoticeHost", made);
    qmlRegisterUncreatableType<ProtectionUi>(uri, 1, 0, "ProtectionUi", made);
    qmlRegisterUncreatableType<WorshipDialogs>(uri, 1, 0, "WorshipDialogs", made);
}

std::unique_ptr<QQuickView> createShellView(SorvilApp* app) {
    registerShellTypes();
    auto view = std::make_unique<QQuickView>();
    view->engine()->rootContext()->setContextProperty(QStringLiteral("sorvil"), app);
    // The protection lock's dialogs belong to this window; refusals "protected" lead to them.
    view->engine()->rootContext()->setContextProperty(QStringLiteral("protection"),
                                                      installProtectionUi(app, view.get()));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(520, 860);
    view->setColor(app->theme()->background());
    // The lambdas capture this raw pointer because the unique_ptr moves out to the caller. With v
    // also as the connection's context, both connections end when the window is destroyed.
    QQuickView* v = view.get();
    QObject::connect(app->theme(), &SorvilTheme::colorsChanged, v,
                     [v, app] { v->setColor(app->theme()->background()); });
    v->setTitle(app->title());
    QObject::connect(app, &SorvilApp::languageChanged, v, [v, app] { v->setTitle(app->title()); });
    view->setSource(QUrl(QStringLiteral("qrc:/sorvil/qml/Root.qml")));
    return view;
}

}  // namespace sorvil
