#include "shell/tray_bridge.h"

#include "shell/app.h"

namespace sorvil {

bool trayFilterOn(FilterState s) {
    return s == FilterState::starting || s == FilterState::filtering ||
           s == FilterState::modelFailed;
}

ValueMap trayMenuMap(const AppState& state, const CatalogueTexts& texts, bool rtl) {
    const auto q = [](std::string_view s) {
        return Value(QString::fromUtf8(s.data(), qsizetype(s.size())));
    };
    const l10n::AppLocalizations& c = texts.catalogue();
    return ValueMap{{QStringLiteral("tooltip"), q(c.appName())},
                    {QStringLiteral("open"), q(c.trayOpen())},
                    {QStringLiteral("start"), q(c.powerStartCd())},
                    {QStringLiteral("stop"), q(c.powerStopCd())},
                    {QStringLiteral("quit"), q(c.trayQuit())},
                    {QStringLiteral("on"), Value(trayFilterOn(state.filter().state))},
                    {QStringLiteral("rtl"), Value(rtl)}};
}

TrayBridge::TrayBridge(SorvilApp* app, Messenger* messenger, QObject* parent)
    : QObject(parent), app_(app), messenger_(messenger) {
    // The handler for the menu's choices is in place before the first menu goes out.
    QPointer<TrayBridge> self(this);
    messenger_->setMethodCallHandler(kTrayChannel, [self](MethodCall call, MethodResult result) {
        if (!self) {
            result.success();
            return;
        }
        self->handle(std::move(call), std::move(result));
    });
    connect(app_, &SorvilApp::stateChanged, this, &TrayBridge::rebuild);
    connect(app_, &SorvilApp::languageChanged, this, &TrayBridge::rebuild);
    rebuild();
}

TrayBridge::~TrayBridge() {
    if (messenger_) messenger_->setMethodCallHandler(kTrayChannel, {});
}

void TrayBridge::rebuild() {
    const AppStatePtr state = app_->state();
    if (!state || !state->capabilities().tray || !messenger_) return;
    ValueMap menu = trayMenuMap(*state, app_->texts(), app_->rtl());
    // Compared with the last menu sent, never an older one: a menu that changed and changed
    // back while the first change was on its way must be sent again.
    if (sent_ && *sent_ == menu && taken_ != Taken::no) return;
    sent_ = menu;
    taken_ = Taken::pending;
    const quint64 serial = ++serial_;
    QPointer<TrayBridge> self(this);
    messenger_->invokeMethod(
        kTrayChannel, MethodCall{QStringLiteral("update"), Value(menu)},
        [self, serial](MethodReply reply) {
            // Errors are not shown; a menu the tray did not take is sent
            // again next time. The answer to an older send means nothing
            // once a later menu is on its way.
            if (!self || serial != self->serial_) return;
            self->taken_ = reply.kind == MethodReply::Kind::success ? Taken::yes : Taken::no;
        });
}

void TrayBridge::handle(MethodCall call, MethodResult result) {
    if (call.method != QStringLiteral("action") || !call.arguments.isText()) {
        result.success();
        return;
    }
    const QString what = call.arguments.toText();
    const AppStatePtr state = app_->state();
    const bool on = state && trayFilterOn(state->filter().state);
    if (what == QStringLiteral("start") && state && !on) {
        app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
            std::function<QCoro::Task<StartResult>(SorvilBackend&)> op = [](SorvilBackend& b) {
                return b.startFilter();
            };
            auto t = runAction<StartResult>(ctx, std::move(op));
            co_await std::move(t);
        });
    } else if (what == QStringLiteral("stop") && on) {
        app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
            std::function<QCoro::Task<void>(SorvilBackend&)> op = [](SorvilBackend& b) {
                return b.stopFilter();
            };
            auto t = runAction<void>(ctx, std::move(op));
            co_await std::move(t);
        });
    }
    result.success();
}

}  // namespace sorvil
