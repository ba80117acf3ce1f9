/*
 * Keeps the tray icon in step with the texts and state the app sends, and turns clicks and menu
 * choices into window calls or actions sent back. The icon waits for the first update that carries
 * a map; it is then added at once or, without a notification area, when the backend reports one or
 * another update comes. closeHides depends on both steps, so until then closing the window ends
 * the program. Once quitting_ is set it stays set.
 */
#include "tray.h"

#include "shell/tray_bridge.h"

namespace sorvil::runner {

QString trayTip(const QString& tooltip) {
    constexpr qsizetype kMax = 127;
    if (tooltip.size() <= kMax) return tooltip;
    qsizetype n = kMax;
    // With 126 letters before a two-unit character, unit 127 is that character's first half, so
    // the cut moves back to 126.
    if (tooltip.at(n - 1).isHighSurrogate()) --n;
    return tooltip.left(n);
}

Tray::Tray(TrayBackend* backend, Messenger* messenger, TrayWindow* window, QObject* parent)
    : QObject(parent), backend_(backend), messenger_(messenger), window_(window) {
    backend_->onActivate = [this] { window_->showWindow(); };
    backend_->onMenuChoice = [this](int id) { choose(id); };
    // A notification area that appears later (at login it often comes after the program)
    // takes the icon, whether or not an earlier try failed.
    backend_->onHostAppeared = [this] {
        if (labelsReceived_ && !iconAdded_) addIcon();
    };
    messenger_->setMethodCallHandler(kTrayChannel, [this](MethodCall call, MethodResult result) {
        handle(std::move(call), std::move(result));
    });
    hiddenFallback_.setSingleShot(true);
    connect(&hiddenFallback_, &QTimer::timeout, this, [this] {
        // Without an icon a hidden program could not be reached at all.
        if (!iconAdded_) window_->showWindow();
    });
}

Tray::~Tray() {
    if (messenger_) messenger_->setMethodCallHandler(kTrayChannel, {});
    if (iconAdded_) backend_->remove();
    // The backend must outlive this object, and its callbacks capture this, so they are emptied
    // here.
    backend_->onActivate = {};
    backend_->onMenuChoice = {};
    backend_->onHostAppeared = {};
}

void Tray::endSession() {
    quitting_ = true;
}

void Tray::startedHidden(int ms) {
    hiddenFallback_.start(ms);
}

TrayMenu Tray::menu() const {
    TrayMenu m;
    m.rtl = rtl_;
    m.items.push_back({1, open_, true});
    m.items.push_back({});
    m.items.push_back(filteringOn_ ? TrayMenuItem{3, stop_, false}
                                   : TrayMenuItem{2, start_, false});
    m.items.push_back({});
    m.items.push_back({4, quit_, false});
    return m;
}

void Tray::handle(MethodCall call, MethodResult result) {
    if (call.method != QStringLiteral("update")) {
        result.notImplemented();
        return;
    }
    // Anything but a map is acknowledged without effect; labelsReceived_ stays as it was, so this
    // cannot bring up the icon.
    if (!call.arguments.isMap()) {
        result.success();
        return;
    }
    const ValueMap& map = call.arguments.toMap();
    const auto text = [&map](const char* key, QString& into) {
        if (const Value* v = map.find(QString::fromLatin1(key)); v && v->isText())
            into = v->toText();
    };
    text("tooltip", tooltip_);
    text("open", open_);
    text("start", start_);
    text("stop", stop_);
    text("quit", quit_);
    // Unlike the texts, a mistyped flag does not keep its old value: the text "true" reads as
    // false.
    filteringOn_ = map.value(QStringLiteral("on")).isTrue();
    rtl_ = map.value(QStringLiteral("rtl")).isTrue();
    labelsReceived_ = true;
    if (iconAdded_) {
        backend_->setTooltip(trayTip(tooltip_));
        backend_->setMenu(menu());
    } else {
        addIcon();
    }
    result.success();
}

void Tray::addIcon() {
    iconAdded_ = backend_->add(trayTip(tooltip_), menu());
}

void Tray::choose(int id) {
    switch (id) {
        case 1:
            window_->showWindow();
            break;
        case 2:
            sendAction(QStringLiteral("start"));
            break;
        case 3:
            // Shown first, so that a protection dialog the stop may lead to can be seen.
            window_->showWindow();
            sendAction(QStringLiteral("stop"));
            break;
        case 4:
            // Set before the close, because the window's close event asks closeHides and would
            // otherwise just hide the window.
            quitting_ = true;
            window_->closeWindow();
            break;
        default:
            break;
    }
}

void Tray::sendAction(const QString& what) {
    if (messenger_)
        messenger_->invokeMethod(kTrayChannel, MethodCall{QStringLiteral("action"), Value(what)});
}

}  // namespace sorvil::runner
