/*
 * Connects the backend's states and the desktop's preferences to what the interface shows. A new
 * state enters through setState, which switches the language when the code differs and then
 * announces the state; applyLanguage rebuilds the theme's language, texts, layout direction and Qt
 * translator together. Changes go the other way through start, which gives a flow its context and
 * guards it. Picking a language only asks the backend: the interface switches when a state with
 * the new code comes back.
 */
#include "shell/app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cmath>

#include "shell/widgets.h"

namespace sorvil {

// Written out separately from appLanguages(), which the name, index and chooser functions read, so
// a new language has to be entered in both.
const QStringList& supportedLanguages() {
    static const QStringList codes = {"ar", "bn", "de", "en", "es", "fa", "fr", "ha", "id",
                                      "it", "ms", "nl", "ru", "so", "sw", "tr", "ur", "uz"};
    return codes;
}

// Compares the bare lower-case code exactly: "ar" matches, "ar_EG" does not.
bool isRtlLanguage(const QString& code) {
    return code == QLatin1String("ar") || code == QLatin1String("fa") ||
           code == QLatin1String("ur");
}

QString nativeLanguageName(const QString& code) {
    for (const AppLanguage& l : appLanguages())
        if (l.code == code) return l.nativeName;
    return code;
}

// The index counts rows of appLanguages(), the same order languageNames lists and pickLanguage
// accepts; these three must keep walking one table.
int languageChoiceIndex(const QString& code) {
    const auto& langs = appLanguages();
    for (std::size_t i = 0; i < langs.size(); ++i)
        if (langs[i].code == code) return int(i);
    return -1;
}

SorvilApp::SorvilApp(SorvilBackend* backend, SystemPrefs* prefs, QObject* parent)
    : QObject(parent), backend_(backend), prefs_(prefs), theme_(&motion_) {
    // Until a state arrives nothing tells the language; the interface starts in Arabic.
    applyLanguage(language_);
    // Preferences may be null, leaving theme and motion at their defaults; the backend may not.
    // Current values are read first because the signals report only later changes.
    if (prefs_) {
        motion_.setReduced(prefs_->reducedMotion());
        theme_.setDark(prefs_->dark());
        connect(prefs_, &SystemPrefs::reducedMotionChanged, this,
                [this] { motion_.setReduced(prefs_->reducedMotion()); });
        connect(prefs_, &SystemPrefs::darkChanged, this,
                [this] { theme_.setDark(prefs_->dark()); });
    }
    // A protected change without the protection lock's dialogs: say that it is held back.
    protectedHook_ = [](ActionContext ctx, BackendException) -> QCoro::Task<> {
        if (ctx.notices && ctx.texts) ctx.notices->show(ctx.texts->protectHeldBack());
        co_return;
    };
    // Subscribed last, so that texts, theme and hook are ready for whatever state arrives.
    subscription_ = backend_->states().listen(this, [this](const AppStatePtr& s) { setState(s); });
}

SorvilApp::~SorvilApp() {
    // Cancelled before any member is destroyed, so no state reaches a half-destroyed app.
    subscription_.cancel();
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
}

bool SorvilApp::showHome() const {
    return state_ && !state_->settings().gender.isEmpty();
}

QString SorvilApp::platform() const {
    return state_ ? state_->platform() : QString();
}

QStringList SorvilApp::languageNames() const {
    QStringList names;
    for (const AppLanguage& l : appLanguages())
        names << l.nativeName;
    return names;
}

void SorvilApp::setState(AppStatePtr state) {
    // Every new state object rebuilds, even when equal to the last one.
    if (!state) return;
    state_ = std::move(state);
    // Language goes first: handlers of stateChanged then already read the new texts. A first state
    // in "ar" matches the starting language and skips this.
    if (state_->language() != language_) applyLanguage(state_->language());
    emit stateChanged();
}

void SorvilApp::applyLanguage(const QString& code) {
    language_ = code;
    theme_.setLanguage(code);
    // Must follow the assignment to language_, which texts() and rtl() read. The previous
    // ShellTexts is destroyed here, so pointers to it must be fetched again on languageChanged.
    shellTexts_ = std::make_unique<ShellTexts>(texts(), code);
    QLocale::setDefault(QLocale(code));
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setLayoutDirection(rtl() ? Qt::RightToLeft : Qt::LeftToRight);
    // Qt's own texts of its standard controls; English (built in) where Qt has none.
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_ = std::make_unique<QTranslator>();
    if (qtTranslator_->load(QLocale(code), QStringLiteral("qt"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslator_.get());
    else
        qtTranslator_.reset();
    emit languageChanged();
}

ActionContext SorvilApp::actionContext(QObject* view) {
    ActionContext ctx;
    ctx.backend = backend_;
    ctx.notices = &notices_;
    ctx.texts = &texts();
    // Becomes null when the view is destroyed, which turns attached() false; a null view counts as
    // detached from the start.
    QPointer<QObject> guard(view);
    ctx.attached = [guard] { return !guard.isNull(); };
    // Copied, so setProtectedHook affects only contexts made later. The base context is captured
    // before onProtected is assigned, so a second "protected" refusal within the hook ends in a
    // notice instead of calling the hook again.
    ProtectedHook hook = protectedHook_;
    // The hook gets the context as it was when the action began.
    ctx.onProtected = [hook, base = ctx](BackendException e) { return hook(base, std::move(e)); };
    return ctx;
}

void SorvilApp::start(QObject* view, std::function<QCoro::Task<>(ActionContext)> flow) {
    ActionContext ctx = actionContext(view);
    // The task is not awaited. A QCoro task begins at once and runs on detached, with guardFlow's
    // frame keeping the closure alive.
    guardFlow(ctx.notices, ctx.texts, [ctx, flow]() { return flow(ctx); });
}

QVariant SorvilApp::progressValue(const QVariant& value) const {
    std::optional<double> v;
    if (value.isValid() && !value.isNull()) {
        bool ok = false;
        const double d = value.toDouble(&ok);
        // Text such as "abc" becomes NaN rather than no value, while "0.5" converts to 0.5.
        v = ok ? d : std::nan("");
    }
    // Qualified because this method hides the free function of the same name.
    const std::optional<double> shown = sorvil::progressValue(v);
    return shown ? QVariant(*shown) : QVariant();
}

void SorvilApp::setLicencesScreen(const QString& url) {
    if (url == licencesScreen_) return;
    licencesScreen_ = url;
    emit licencesScreenChanged();
}

bool SorvilApp::simpleMode() const {
    return state_ && state_->settings().simpleMode;
}

void SorvilApp::pickLanguage(int index, QObject* view) {
    const auto& langs = appLanguages();
    if (index < 0 || index >= int(langs.size())) return;
    const QString code = langs[std::size_t(index)].code;
    // Nothing is sent before the first state or for the language already set.
    if (!state_ || code == state_->language()) return;
    start(view, [code](ActionContext ctx) -> QCoro::Task<> {
        if (!ctx.attached()) co_return;
        std::function<QCoro::Task<>(SorvilBackend&)> op = [code](SorvilBackend& b) {
            return b.setLanguage(code);
        };
        co_await runAction<void>(ctx, std::move(op));
    });
}

}  // namespace sorvil
