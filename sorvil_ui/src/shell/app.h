#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

#include <functional>
#include <memory>

#include "shell/action.h"
#include "shell/motion.h"
#include "shell/notice_host.h"
#include "shell/shell_texts.h"
#include "shell/system_prefs.h"
#include "shell/theme.h"
#include "state/backend.h"

namespace sorvil {

// What every view below the app reaches: the backend and the state being shown.
struct SorvilScope {
    SorvilBackend* backend = nullptr;
    AppStatePtr state;
};

// The 18 interface languages in alphabetical order, as the app announces them.
const QStringList& supportedLanguages();
// Right-to-left interface languages. The layout follows the texts shown (`SorvilApp::rtl`).
bool isRtlLanguage(const QString& code);
// The own-language name of a code, or the code itself when it is not one of the 18.
QString nativeLanguageName(const QString& code);
// The row marked in the language chooser, -1 for a code outside the table.
int languageChoiceIndex(const QString& code);

// The application object: follows the backend's states and the desktop's preferences, and holds
// what the whole interface shares (theme, motion, texts, the notice host).
class SorvilApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasState READ hasState NOTIFY stateChanged)
    Q_PROPERTY(bool showHome READ showHome NOTIFY stateChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(bool rtl READ rtl NOTIFY languageChanged)
    Q_PROPERTY(QString title READ title NOTIFY languageChanged)
    Q_PROPERTY(QString platform READ platform NOTIFY stateChanged)
    Q_PROPERTY(sorvil::ShellTexts* texts READ shellTexts NOTIFY languageChanged)
    Q_PROPERTY(SorvilTheme* theme READ theme CONSTANT)
    Q_PROPERTY(Motion* motion READ motion CONSTANT)
    Q_PROPERTY(sorvil::NoticeHost* notices READ notices CONSTANT)
    Q_PROPERTY(QStringList languageNames READ languageNames CONSTANT)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY languageChanged)
    Q_PROPERTY(QString languageName READ languageName NOTIFY languageChanged)
    Q_PROPERTY(bool simpleMode READ simpleMode NOTIFY stateChanged)
    Q_PROPERTY(QString licencesScreen READ licencesScreen NOTIFY licencesScreenChanged)

  public:
    using ProtectedHook = std::function<QCoro::Task<>(ActionContext, BackendException)>;

    SorvilApp(SorvilBackend* backend, SystemPrefs* prefs, QObject* parent = nullptr);
    ~SorvilApp() override;

    SorvilScope scope() const { return {backend_, state_}; }
    const AppStatePtr& state() const { return state_; }
    SorvilBackend* backend() const { return backend_; }

    bool hasState() const { return state_ != nullptr; }
    bool showHome() const;
    QString language() const { return language_; }
    // The direction of the texts shown, which are English for a language without its own.
    bool rtl() const { return textsRtl(texts()); }
    QString title() const { return texts().appName(); }
    QString platform() const;
    const Texts& texts() const { return textsFor(language_); }
    ShellTexts* shellTexts() const { return shellTexts_.get(); }
    SorvilTheme* theme() { return &theme_; }
    Motion* motion() { return &motion_; }
    NoticeHost* notices() { return &notices_; }
    QStringList languageNames() const;
    int languageIndex() const { return languageChoiceIndex(language_); }
    QString languageName() const { return nativeLanguageName(language_); }

    // The context for an action started by `view`: attached while `view` lives.
    ActionContext actionContext(QObject* view);
    // Starts a flow for `view` on the event loop, guarded at its edge.
    void start(QObject* view, std::function<QCoro::Task<>(ActionContext)> flow);

    // What a refusal "protected" leads to; the protection lock installs its dialogs here.
    void setProtectedHook(ProtectedHook hook) { protectedHook_ = std::move(hook); }

    // The language chooser's answer: a row of the table, or -1 when dismissed.
    Q_INVOKABLE void pickLanguage(int index, QObject* view);
    // Screens shown on top of the root view (the licences screen, for one), by QML address;
    // the window's screen stack follows.
    Q_INVOKABLE void pushScreen(const QString& url) { emit screenPushed(url); }
    Q_INVOKABLE void popScreen() { emit screenPopped(); }
    // A progress bar's value for a view: undefined or null runs without a value, anything else
    // is limited to 0..1.
    Q_INVOKABLE QVariant progressValue(const QVariant& value) const;
    // The licences screen's QML address, set by whoever provides that screen; empty until then,
    // and the settings page offers no licences button.
    QString licencesScreen() const { return licencesScreen_; }
    void setLicencesScreen(const QString& url);
    // The current state's simple mode (off before the first state).
    bool simpleMode() const;

  signals:
    void stateChanged();
    void languageChanged();
    void screenPushed(const QString& url);
    void screenPopped();
    void licencesScreenChanged();

  private:
    void setState(AppStatePtr state);
    void applyLanguage(const QString& code);

    SorvilBackend* backend_;
    SystemPrefs* prefs_;
    Motion motion_;
    SorvilTheme theme_;
    NoticeHost notices_;
    AppStatePtr state_;
    QString language_ = QStringLiteral("ar");
    std::unique_ptr<ShellTexts> shellTexts_;
    std::unique_ptr<QTranslator> qtTranslator_;
    Subscription subscription_;
    ProtectedHook protectedHook_;
    QString licencesScreen_;
};

}  // namespace sorvil
