/*
 * Works out what the home page, the setup page and the onboarding show from the app's state, and
 * sends the user's choices to the backend. The free functions derive pages, power view and switch
 * rows from the state and texts they are given and keep nothing. HomeModel::refresh runs them on
 * each state or language change and stores the results for its readers. Choices go the other way:
 * a handler starts a flow on the app, the flow calls the backend through runAction, and the stored
 * views change only with the next refresh.
 */
#include "home/home.h"

#include "shell/qml_edge.h"

#include <QClipboard>
#include <QGuiApplication>

namespace sorvil {

namespace {

bool isPhone(const AppState& s) {
    return s.platform() == QLatin1String("android");
}

// The preview flag appears on the filter record once a backend reports one.
template <typename F>
bool previewOf(const F& f) {
    // This has to stay in a template: only there does naming a member that F lacks make the test
    // false instead of stopping the build.
    if constexpr (requires { f.preview; })
        return bool(f.preview);
    else
        return false;
}

}  // namespace

// "filter" is always first and "settings" last, with the others between them as the capabilities
// allow. With links but no screen page the list is filter, links, settings, so the index of a page
// is not fixed and the current page is kept by name.
QStringList homePages(const Capabilities& caps) {
    QStringList pages{QStringLiteral("filter")};
    if (caps.screenPage) pages << QStringLiteral("screen");
    if (caps.links) pages << QStringLiteral("links");
    // "setup" exists as a page but is never offered here.
    pages << QStringLiteral("settings");
    return pages;
}

int shownPageIndex(const QStringList& pages, const QString& current) {
    const int i = int(pages.indexOf(current));
    // A page that is no longer offered falls back to the first one.
    return i < 0 ? 0 : i;
}

QString engineErrorText(const Texts& t, const BackendMessage& m) {
    const QString& c = m.code;
    if (c == QLatin1String("no_pactl")) return t.engineErrorNoPactl();
    if (c == QLatin1String("no_sound_server")) return t.engineErrorNoSoundServer();
    if (c == QLatin1String("no_systemd")) return t.engineErrorNoSystemd();
    if (c == QLatin1String("no_output")) return t.engineErrorNoOutput();
    if (c == QLatin1String("install_failed")) return t.engineErrorInstallFailed(m.text);
    if (c == QLatin1String("start_failed")) return t.engineErrorStartFailed(m.text);
    if (c == QLatin1String("service_failed")) return t.engineErrorServiceFailed(m.text);
    if (c == QLatin1String("model_failed")) return t.stateModelFailed();
    if (c == QLatin1String("autostart_blocked")) return t.engineErrorAutostartBlocked();
    if (c == QLatin1String("autostart_policy")) return t.engineErrorAutostartPolicy();
    // An unknown code still gives the user something to read: its text, or the bare code when the
    // text is empty.
    return t.actionFailed(m.text.isEmpty() ? c : m.text);
}

// At most one problem is reported, and it replaces the latency text. The flag beside the text
// becomes the warning mark in powerView. A problem name not listed here is passed over and the
// normal text is shown.
DetailText filteringDetail(const Texts& t, const AppState& s) {
    const FilterInfo& f = s.filter();
    const QString problem = f.problem.value_or(QString());
    if (problem == QLatin1String("too_slow"))
        return {s.capabilities().links ? t.stateTooSlow() : t.stateTooSlowNoLinks(), true};
    if (problem == QLatin1String("not_muted")) return {t.stateOnNotMuted(), true};
    if (problem == QLatin1String("helper_missing")) return {t.stateOnHelperMissing(), true};
    if (problem == QLatin1String("mute_failing")) return {t.stateOnMuteFailing(), true};
    if (problem == QLatin1String("detector_failed")) return {t.engineDetectorFailed(), true};
    // A latency of 0 gives the text without a delay, and 12 gives the one that names 12. On a
    // phone in simple mode a second line is added.
    QString text = f.latencyMs < 1 ? t.stateOnDetailNoDelay() : t.stateOnDetail(f.latencyMs);
    if (isPhone(s) && s.settings().simpleMode) text += QLatin1Char('\n') + t.simpleOnDetail();
    return {text, false};
}

// Builds the view in two passes: the filter state chooses title, detail and warning, then a
// backend message, if there is one, replaces the detail and forces the warning. The title always
// comes from the state.
PowerView powerView(const Texts& t, const AppState& s) {
    const FilterInfo& f = s.filter();
    PowerView v;
    v.on = isRunning(f.state);
    v.busy = f.state == FilterState::starting;
    switch (f.state) {
        case FilterState::starting:
            v.title = t.stateStarting();
            break;
        case FilterState::filtering: {
            const DetailText d = filteringDetail(t, s);
            v.title = t.stateOnTitle();
            v.detail = d.text;
            v.warn = d.problem;
            break;
        }
        case FilterState::modelFailed:
            v.title = t.stateOnTitle();
            v.detail = t.stateModelFailed();
            v.warn = true;
            break;
        case FilterState::silenced:
            v.title = t.stateSilencedTitle();
            v.detail = t.stateSilenced();
            v.warn = true;
            break;
        case FilterState::stoppedBySystem:
            // The phone shows this state as an ordinary off state with an explanation; elsewhere
            // it gets its own title and a warning.
            if (isPhone(s)) {
                v.title = t.stateOffTitle();
                v.detail = t.stateStoppedBySystem();
            } else {
                v.title = t.notifStoppedTitle();
                v.detail = t.notifStoppedText();
                v.warn = true;
            }
            break;
        case FilterState::stopped:
            v.title = t.stateOffTitle();
            v.detail = t.stateOffDetail();
            break;
        case FilterState::noCapturePermission:
            v.title = t.stateOffTitle();
            v.detail = t.stateCaptureDenied();
            v.warn = true;
            break;
        case FilterState::captureFailed:
            v.title = t.stateOffTitle();
            v.detail = t.stateCaptureFailed();
            v.warn = true;
            break;
    }
    // Has to come after the switch, since it overwrites the detail and the warning set there.
    if (f.message) {
        const BackendMessage& m = *f.message;
        if (m.code == QLatin1String("install_failed") || m.code == QLatin1String("start_failed") ||
            m.code == QLatin1String("service_failed")) {
            // For these three failures the raw message goes into a field of its own. The readable
            // text is built with an empty argument so that the raw message does not appear twice,
            // and the trim below removes any blank that leaves at either end.
            const QString technical = m.text.trimmed();
            if (!technical.isEmpty()) v.technical = technical;
            v.detail = engineErrorText(t, {m.code, QString()});
        } else {
            v.detail = engineErrorText(t, m);
        }
        v.detail = v.detail.trimmed();
        v.warn = true;
    }
    // Depends on the state alone, so a message that replaced the detail does not take the release
    // control away.
    v.releaseSilence = f.state == FilterState::silenced;
    v.preview = previewOf(f);
    return v;
}

std::vector<SwitchRow> filterOptionRows(const Texts& t, const AppState& s) {
    const SorvilSettings& st = s.settings();
    const bool phone = isPhone(s);
    std::vector<SwitchRow> rows;
    // Leaving this row out elsewhere moves the later rows up, so a row is identified by its key
    // and not by its position.
    if (phone)
        rows.push_back({"silence_unfilterable", "switch_silence", t.settingSilenceTitle(),
                        t.settingSilenceBody(), false, st.silenceUnfilterable});
    rows.push_back({"hold_silence", "switch_hold_silence", t.settingHoldSilenceTitle(),
                    phone ? t.settingHoldSilenceBody() : t.settingHoldSilenceBodyDesktop(), false,
                    st.holdSilence});
    rows.push_back({"audio_stereo", "switch_stereo", t.settingStereoTitle(),
                    phone ? t.settingStereoBody() : t.settingStereoBodyDesktop(), false,
                    st.audioStereo});
    if (st.isMan() && s.capabilities().muteSinging) {
        // The missing detector is reported only while the switch is on. With the switch off, the
        // row keeps its usual subtitle and no warning, even without a detector.
        const bool noModel = st.muteWomenSinging && !s.hasDetector();
        rows.push_back({"mute_women_singing", "switch_singing", t.settingSingingTitle(),
                        noModel ? t.settingSingingNoModel() : t.settingSingingBody(), noModel,
                        st.muteWomenSinging});
    }
    return rows;
}

int genderChoiceIndex(const QString& gender) {
    // Any value other than "man", an empty one included, selects the second choice.
    return gender == QLatin1String("man") ? 0 : 1;
}

std::optional<QString> genderOfChoice(int index) {
    if (index == 0) return QStringLiteral("man");
    if (index == 1) return QStringLiteral("woman");
    // An index such as -1 names no choice, and pickGender then sends nothing.
    return std::nullopt;
}

bool setupShowsDone(bool redo, const SorvilSettings& settings) {
    // The done view needs both: no redo asked for and simple mode off. A redo shows the setup
    // again even when simple mode is already off.
    return !redo && !settings.simpleMode;
}

void SetupModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    // Without this, the previous app would go on triggering changed here for as long as it lives.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) connect(app_, &SorvilApp::stateChanged, this, &SetupModel::changed);
    emit changed();
}

void SetupModel::setRedo(bool redo) {
    if (redo == redo_) return;
    redo_ = redo;
    emit changed();
}

bool SetupModel::showsDone() const {
    const SorvilSettings settings =
        app_ && app_->state() ? app_->state()->settings() : SorvilSettings{};
    return setupShowsDone(redo_, settings);
}

HomeModel::HomeModel(QObject* parent) : QObject(parent) {}

void HomeModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &HomeModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &HomeModel::refresh);
        // Only announces: openLicences and showLicences read the screen name from the app
        // directly, so nothing stored has to be worked out again.
        connect(app_, &SorvilApp::licencesScreenChanged, this, &HomeModel::refreshed);
    }
    emit appChanged();
    // Fills the views at once, as the new app may already have a state and need not signal a
    // change soon.
    refresh();
}

void HomeModel::refresh() {
    SorvilApp* app = app_.data();
    const AppState* shownState = shown();
    // The views of the last state stay as they are and nothing is emitted.
    if (!app || !shownState) return;
    const AppState& s = *shownState;
    const Texts& t = app->texts();
    // Both old values must be taken before pages_ is replaced, or the comparison at the end would
    // find no difference.
    const int oldShown = shownIndex();
    const QStringList oldPages = pages_;
    pages_ = homePages(s.capabilities());
    power_ = powerView(t, s);
    filterOptions_.clear();
    for (const SwitchRow& r : filterOptionRows(t, s)) {
        filterOptions_.append(QVariantMap{{"key", r.key},
                                          {"testId", r.testId},
                                          {"title", r.title},
                                          {"subtitle", r.subtitle},
                                          {"warn", r.warn},
                                          {"value", r.value}});
    }
    emit refreshed();
    // The same page can move: with "settings" current, losing the screen page takes filter,
    // screen, links, settings to three entries and the index from 3 to 2. A changed list counts
    // even when the index stays the same. current_ is left alone, so a page that comes back is
    // shown again.
    if (oldPages != pages_ || oldShown != shownIndex()) emit currentPageChanged();
}

// Null without an app or before it has a state; each reader below turns that into its own
// fallback.
const AppState* HomeModel::shown() const {
    SorvilApp* app = app_.data();
    return app ? app->state().get() : nullptr;
}

QString HomeModel::powerLabel() const {
    SorvilApp* app = app_.data();
    if (!app) return {};
    return power_.on ? app->texts().powerStopCd() : app->texts().powerStartCd();
}

bool HomeModel::showAutostart() const {
    const AppState* s = shown();
    return s && s->capabilities().autostart;
}

bool HomeModel::autostart() const {
    const AppState* s = shown();
    return s && s->filter().autostart;
}

QString HomeModel::genderLabel() const {
    const AppState* s = shown();
    if (!s) return {};
    const Texts& t = app_->texts();
    return t.onboardQuestion() + QStringLiteral(": ") +
           (s->settings().isMan() ? t.genderMan() : t.genderWoman());
}

int HomeModel::genderIndex() const {
    const AppState* s = shown();
    // -1 means nothing is selected yet, which genderChoiceIndex itself never returns.
    return s ? genderChoiceIndex(s->settings().gender) : -1;
}

QString HomeModel::languageLabel() const {
    SorvilApp* app = app_.data();
    if (!app) return {};
    return app->texts().settingLanguageTitle(nativeLanguageName(app->language()));
}

QString HomeModel::versionLine() const {
    const AppState* s = shown();
    return s ? QStringLiteral("Sorvil ") + s->version() : QString();
}

QString HomeModel::diagNote() const {
    SorvilApp* app = app_.data();
    if (!app) return {};
    return phone() ? app->texts().diagNote() : app->texts().diagNoteDesktop();
}

bool HomeModel::linksPanel() const {
    const AppState* s = shown();
    // Unlike the other capability readers, this one says yes while there is no state.
    return !s || s->capabilities().linksPanel;
}

bool HomeModel::showLicences() const {
    return app_ && !app_->licencesScreen().isEmpty();
}

void HomeModel::openLicences() {
    // Checks again for itself, so a call that comes while no licences screen is set does nothing.
    if (showLicences()) app_->pushScreen(app_->licencesScreen());
}

bool HomeModel::phone() const {
    const AppState* s = shown();
    return s && isPhone(*s);
}

void HomeModel::go(const QString& page) {
    // Only pages in the current list can be reached, so "setup" is ignored here.
    if (!pages_.contains(page) || page == current_) return;
    current_ = page;
    emit currentPageChanged();
}

void HomeModel::selectIndex(int index) {
    // Indexes count in the list offered now; -1 and positions past its end are ignored.
    if (index < 0 || index >= pages_.size()) return;
    go(pages_[index]);
}

// Takes its arguments by value because a coroutine can outlive the call that started it. It is
// static and uses no model, so OnboardingModel can send its choice through it too.
QCoro::Task<> HomeModel::set(ActionContext ctx, QString key, Value value) {
    // A named operation: GCC 12 destroys a capturing lambda twice when it is a temporary inside
    // a co_await expression.
    std::function<QCoro::Task<>(SorvilBackend&)> op = [key, value](SorvilBackend& b) {
        return b.setSetting(key, value);
    };
    co_await runAction<void>(ctx, std::move(op));
}

QCoro::Task<> HomeModel::startFiltering(ActionContext ctx) {
    co_await runAction<StartResult>(ctx, [](SorvilBackend& b) { return b.startFilter(); });
}

void HomeModel::tapPower() {
    if (!app_) return;
    // Busy counts as on: a press while starting stops.
    if (power_.on) {
        app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
            co_await runAction<void>(ctx, [](SorvilBackend& b) { return b.stopFilter(); });
        });
    } else {
        app_->start(this, [](ActionContext ctx) { return startFiltering(ctx); });
    }
}

void HomeModel::releaseSilenceTapped() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        // The silence is released by the same backend call that stops the filter.
        co_await runAction<void>(ctx, [](SorvilBackend& b) { return b.stopFilter(); });
    });
}

void HomeModel::setSwitch(const QString& key, bool value) {
    if (!app_) return;
    // Nothing is changed locally: the row keeps its old value until a new state arrives.
    app_->start(this, [key, value](ActionContext ctx) { return set(ctx, key, Value(value)); });
}

void HomeModel::setAutostart(bool value) {
    if (!app_) return;
    app_->start(this, [value](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [value](SorvilBackend& b) {
            return b.setAutostart(value);
        };
        co_await runAction<void>(ctx, std::move(op));
    });
}

void HomeModel::setSetting(const QString& key, const QVariant& value) {
    if (!app_) return;
    // Converted before the flow starts, so the flow carries a Value and no QML type.
    const Value v = valueFromQml(value);
    app_->start(this, [key, v](ActionContext ctx) { return set(ctx, key, v); });
}

void HomeModel::startFilteringTapped() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) { return startFiltering(ctx); });
}

void HomeModel::openLinkScreen() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        co_await runAction<void>(ctx, [](SorvilBackend& b) { return b.openLinkScreen(); });
    });
}

void HomeModel::pickGender(int index) {
    const std::optional<QString> gender = genderOfChoice(index);
    if (!app_ || !gender) return;
    // Sent even when it equals the stored value.
    const QString g = *gender;
    app_->start(this, [g](ActionContext ctx) -> QCoro::Task<> {
        // Checked when the flow runs, before anything is sent.
        if (!ctx.attached()) co_return;
        co_await set(ctx, QStringLiteral("gender"), Value(g));
    });
}

void HomeModel::openDiagnostics() {
    if (!app_) return;
    // The model can be destroyed while the report is being fetched. The guarded pointer then reads
    // as null, which is why it is tested after the wait and before the signal.
    QPointer<HomeModel> self(this);
    app_->start(this, [self](ActionContext ctx) -> QCoro::Task<> {
        auto report = co_await runAction<QString>(
            ctx, [](SorvilBackend& b) { return b.diagnosticsReport(); });
        if (!report || !self) co_return;
        emit self->diagnosticsReady(*report);
    });
}

void HomeModel::copyReport(const QString& report) {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(report);
    // The dialog closes even when there is no clipboard or no app; only the notice needs the app.
    emit closeDiagnostics();
    if (SorvilApp* app = app_.data()) app->notices()->show(app->texts().copied());
}

void HomeModel::shareReport() {
    // Closes the dialog before the backend is asked, so it does not stay open during the wait or
    // after a failure.
    emit closeDiagnostics();
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        co_await runAction<void>(ctx, [](SorvilBackend& b) { return b.shareText(); });
    });
}

void HomeModel::sendReport() {
    emit closeDiagnostics();
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        co_await runAction<void>(ctx, [](SorvilBackend& b) { return b.sendToSupport(); });
    });
}

void OnboardingModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        // One signal serves app, state and language changes, because body depends on all three.
        connect(app_, &SorvilApp::stateChanged, this, &OnboardingModel::appChanged);
        connect(app_, &SorvilApp::languageChanged, this, &OnboardingModel::appChanged);
    }
    emit appChanged();
}

QString OnboardingModel::body() const {
    SorvilApp* app = app_.data();
    if (!app) return {};
    const AppState* s = app->state().get();
    // Before a state exists the platform is unknown and the desktop text is used.
    const bool phone = s && s->platform() == QLatin1String("android");
    return phone ? app->texts().onboardBody() : app->texts().onboardBodyDesktop();
}

void OnboardingModel::choose(const QString& gender) {
    if (!app_) return;
    app_->start(this, [gender](ActionContext ctx) -> QCoro::Task<> {
        // The text goes out as it was given, without the index mapping that pickGender uses.
        co_await HomeModel::set(ctx, QStringLiteral("gender"), Value(gender));
    });
}

}  // namespace sorvil
