/*
 * Turns the app state into plain values that a QML page can bind to, and turns the page's presses
 * into backend calls. A press does not touch the values shown: they change when the app signals a
 * new state or language and refresh runs again. Which status and which controls apply is decided
 * by the blur_view functions, whose results are cached here.
 */
#include "features/blur/blur_model.h"

#include <string_view>

#include "state/state_names.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Handed to turnOnBlur as its last step, so that sequence does not need to know how filtering is
// started. The StartResult is not used.
QCoro::Task<> startFilteringFlow(ActionContext ctx) {
    std::function<QCoro::Task<StartResult>(SorvilBackend&)> op = [](SorvilBackend& b) {
        return b.startFilter();
    };
    auto task = runAction<StartResult>(ctx, std::move(op));
    co_await std::move(task);
}

}  // namespace

BlurModel::BlurModel(QObject* parent) : QObject(parent) {}

void BlurModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    // Without this the old app's signals would go on calling refresh on this model.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &BlurModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &BlurModel::refresh);
    }
    emit appChanged();
    refresh();
}

void BlurModel::refresh() {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    // With no app or no state yet, the last values stay and refreshed is not emitted.
    if (!s) return;
    const Texts& texts = app_->texts();
    const auto& t = texts.catalogue();
    const bool desktop = names::desktopBlur(s->capabilities());
    active_ = blurActive(*s);
    busy_ = blurBusy(*s);
    body_ = desktop ? q(t.blurBodyDesktop()) : q(t.blurBody());
    powerLabel_ = active_ ? q(t.blurStopCd()) : q(t.blurStartCd());
    title_ = active_ ? q(t.blurOnTitle()) : q(t.blurOffTitle());
    status_ = blurStateLine(texts, *s);
    showSetup_ = blurNeedsSetup(*s);
    card_ = blurCardView(texts, *s);
    strictOptions_ = {q(t.blurStrict0()), q(t.blurStrict1()), q(t.blurStrict2())};
    labels_ = {
        {"blurWhatTitle", q(t.blurWhatTitle())},
        {"blurWomenTitle", q(t.blurWomenTitle())},
        {"blurWomenBody", q(t.blurWomenBody())},
        {"blurNudityTitle", q(t.blurNudityTitle())},
        {"blurNudityBody", q(t.blurNudityBody())},
        {"blurFailTitle", q(t.blurFailTitle())},
        {"blurFailOldAndroid", q(t.blurFailOldAndroid())},
        {"blurStrictHelp", q(t.blurStrictHelp())},
        {"blurStrictTitle", q(t.blurStrictTitle())},
        {"blurSetupManual", q(t.blurSetupManual())},
        {"change", q(t.change())},
    };
    emit refreshed();
}

void BlurModel::tapPower() {
    if (!app_ || !app_->state()) return;
    // On a phone, a blur that is switched on while the filter is stopped is not active, so the
    // press goes on to turnOnBlur. There blur_on is already true, and with the overlay allowed
    // only the filter is left to start.
    if (blurActive(*app_->state())) {
        set(QStringLiteral("blur_on"), Value(false));
        return;
    }
    const AppStatePtr s = app_->state();
    // The state captured here is the one at the press; turnOnBlur works from it to the end.
    app_->start(this, [s](ActionContext ctx) { return turnOnBlur(ctx, s, startFilteringFlow); });
}

void BlurModel::setOption(const QString& key, bool value) {
    // Other keys, blur_on among them, are ignored, so QML cannot write an arbitrary setting
    // through this method.
    if (key != QLatin1String("blur_women") && key != QLatin1String("blur_nudity") &&
        key != QLatin1String("blur_fail_cover"))
        return;
    set(key, Value(value));
}

void BlurModel::setStrictness(int level) {
    // A level out of range is dropped, not clamped as blurCardView does for display.
    if (level < 0 || level > 2) return;
    set(QStringLiteral("blur_strictness"), Value(level));
}

void BlurModel::openOverlaySettings() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.openOverlaySettings();
        };
        auto task = runAction<void>(ctx, std::move(op));
        co_await std::move(task);
    });
}

void BlurModel::set(const QString& key, Value value) {
    if (!app_) return;
    app_->start(this, [key, value](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [key, value](SorvilBackend& b) {
            return b.setSetting(key, value);
        };
        auto task = runAction<void>(ctx, std::move(op));
        co_await std::move(task);
    });
}

}  // namespace sorvil
