/*
 * Reads the loosely typed "fix" map, checking each value's type before using it, and edits one
 * comma-joined list of app names. FixAppsModel works on the list named by its setting key: an edit
 * starts from current(), goes through fixAppsValue and is written whole by store, and the rows
 * follow when the next state arrives. Adding has two halves: add asks the backend and emits pick
 * with the candidates, and the page answers by calling choose with one of them.
 */
#include "features/fix/fix_apps.h"

#include <string_view>

#include "shell/action.h"
#include "state/settings.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

// A missing key and a value of another type both read as false.
bool FixInfo::isTrue(const char* key) const {
    const Value* v = map.find(QLatin1String(key));
    return v && v->isTrue();
}

// A missing or non-integer value reads as 0. The 64-bit value is clamped before the cast, so
// 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int FixInfo::intOf(const char* key) const {
    const Value* v = map.find(QLatin1String(key));
    if (!v || !v->isInt()) return 0;
    return static_cast<int>(std::clamp<std::int64_t>(v->toInt(), INT_MIN, INT_MAX));
}

// No value means that no text reason was given; refresh then falls back to the needs-setup text.
std::optional<QString> FixInfo::blurAppsReason() const {
    const Value* v = map.find(QStringLiteral("blurAppsReason"));
    if (!v || !v->isText()) return std::nullopt;
    return v->toText();
}

QString FixInfo::label(const QString& name) const {
    const Value* labels = map.find(QStringLiteral("labels"));
    if (labels && labels->isMap()) {
        const Value* l = labels->toMap().find(name);
        if (l && l->isText() && !l->toText().isEmpty()) return l->toText();
    }
    return name;
}

// Only the package is required. A bad label or icon is replaced or left out, and the app is still
// offered.
std::optional<FixApp> FixApp::fromMap(const Value& item) {
    if (!item.isMap()) return std::nullopt;
    const ValueMap& m = item.toMap();
    const Value* package = m.find(QStringLiteral("package"));
    if (!package || !package->isText()) return std::nullopt;
    FixApp app;
    app.package = package->toText();
    if (app.package.isEmpty() || app.package.contains(QLatin1Char(','))) return std::nullopt;
    const Value* label = m.find(QStringLiteral("label"));
    // Falling back to the package makes the two equal, which add uses to set showPackage to false.
    app.label =
        label && label->isText() && !label->toText().isEmpty() ? label->toText() : app.package;
    if (const Value* icon = m.find(QStringLiteral("icon")); icon && icon->isList()) {
        QByteArray bytes;
        bool ok = true;
        for (const Value& b : icon->toList()) {
            // One item outside 0 to 255 or of another type drops the whole icon, as a part of the
            // bytes would not make a usable image.
            if (!b.isInt() || b.toInt() < 0 || b.toInt() > 255) {
                ok = false;
                break;
            }
            // The cast keeps the bit pattern: 200 is stored as the byte 0xC8 even where char is
            // signed.
            bytes.push_back(static_cast<char>(b.toInt()));
        }
        if (ok) app.icon = bytes;
    }
    return app;
}

// For the list b, (empty), a, b with c to add and a to remove, the result is "b,c". An empty
// result is an empty string. A comma inside a name is not checked here and would split it in two
// on reading, so callers must reject such names first.
QString fixAppsValue(const QStringList& list, const std::optional<QString>& add,
                     const std::optional<QString>& remove) {
    QStringList names;
    for (const QString& n : list)
        if (!n.isEmpty() && !names.contains(n)) names.push_back(n);
    if (add && !add->isEmpty() && !names.contains(*add)) names.push_back(*add);
    // Runs after the addition, so a name given as both added and removed ends up removed.
    if (remove) names.removeAll(*remove);
    // Sorting makes the stored value depend only on which names are in the list, not on the order
    // they were added.
    std::sort(names.begin(), names.end(), utf16Less);
    return names.join(QLatin1Char(','));
}

FixAppsModel::FixAppsModel(QObject* parent) : QObject(parent) {}

void FixAppsModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &FixAppsModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &FixAppsModel::refresh);
    }
    emit appChanged();
    refresh();
}

void FixAppsModel::setSettingKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    // The settingKey property has appChanged as its notify signal, so this also announces the new
    // key.
    emit appChanged();
    refresh();
}

QStringList FixAppsModel::current() const {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    if (!s) return {};
    // A key other than blur_off_apps reads the filter list, while store writes under the key as
    // given, so the key has to be one of the two list settings.
    return key_ == QLatin1String("blur_off_apps") ? s->settings().blurOffApps
                                                  : s->settings().filterOffApps;
}

void FixAppsModel::refresh() {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    if (!s) return;
    const auto& t = app_->texts().catalogue();
    const FixInfo fix = FixInfo::of(*s);
    const bool blur = key_ == QLatin1String("blur_off_apps");
    desktop_ = s->platform() != QLatin1String("android");
    if (blur) {
        // The blur card is shown when the key exists, even if its value is false. With blurApps
        // false and the reason "helper_mode" the card appears, explains the helper mode and does
        // not allow adding. The filter card is shown only when its value is true.
        shown_ = fix.blurAppsShown();
        reason_.clear();
        if (!fix.blurApps())
            reason_ = fix.blurAppsReason() == QStringLiteral("helper_mode")
                          ? q(t.fixBlurAppsHelperMode())
                          : q(t.fixBlurAppsNeedsSetup());
    } else {
        shown_ = fix.filterApps();
        reason_.clear();
    }
    // The reason text doubles as the flag: adding is allowed exactly when there is nothing to
    // explain.
    canAdd_ = reason_.isEmpty();
    rows_.clear();
    for (const QString& name : current()) {
        const QString label = fix.label(name);
        rows_.push_back(QVariantMap{
            {"name", name},
            {"label", label},
            {"removeTip", QString::fromStdString(t.fixRemoveApp(label.toStdString()))}});
    }
    labels_ = {
        {"title", blur ? q(t.fixBlurAppsTitle()) : q(t.fixFilterAppsTitle())},
        {"body", blur ? q(t.fixBlurAppsBody()) : q(t.fixFilterAppsBody())},
        {"fixNoApps", q(t.fixNoApps())},
        {"fixAddApp", q(t.fixAddApp())},
        {"fixPickTitle", q(t.fixPickTitle())},
        {"fixPickPlayingDesktop", q(t.fixPickPlayingDesktop())},
        {"fixPickEmpty", q(t.fixPickEmpty())},
        {"fixCancel", q(t.fixCancel())},
    };
    emit refreshed();
}

// Not tied to canAdd_, so names can still be taken off a list that cannot be added to.
void FixAppsModel::remove(const QString& name) {
    store(fixAppsValue(current(), std::nullopt, name));
}

void FixAppsModel::add() {
    if (!app_ || !canAdd_) return;
    const QString key = key_;
    // The model may be destroyed while the backend is answering, so the coroutine holds a QPointer
    // and tests it before touching the model again.
    const QPointer<FixAppsModel> self(this);
    app_->start(this, [key, self](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [key](SorvilBackend& b) {
            return b.invoke(QStringLiteral("fix.apps"), ValueMap{{QStringLiteral("list"), key}});
        };
        auto task = runAction<Value>(ctx, std::move(op));
        const std::optional<Value> result = co_await std::move(task);
        if (!self || !result || !result->isList() || (ctx.attached && !ctx.attached())) co_return;
        // Read after the wait, so an app that was listed in the meantime is not offered.
        const QStringList listed = self->current();
        QVariantList candidates;
        for (const Value& item : result->toList()) {
            const std::optional<FixApp> a = FixApp::fromMap(item);
            if (!a || listed.contains(a->package)) continue;
            // The icon's bytes reach the picker as a data address.
            const QString icon = a->icon ? QStringLiteral("data:image/png;base64,") +
                                               QString::fromLatin1(a->icon->toBase64())
                                         : QString();
            candidates.push_back(QVariantMap{{"package", a->package},
                                             {"label", a->label},
                                             {"showPackage", a->label != a->package},
                                             {"icon", icon}});
        }
        // Emitted for an empty list too, so the page can say that there is nothing to pick.
        emit self->pick(candidates);
    });
}

void FixAppsModel::choose(const QString& package) {
    // The list as it stands now, not as it was when the picker opened: a removal made while the
    // picker was open stays removed.
    if (package.isEmpty() || package.contains(QLatin1Char(','))) return;
    store(fixAppsValue(current(), package));
}

void FixAppsModel::store(const QString& value) {
    if (!app_) return;
    // Copied now, so a later change of the setting key does not redirect this write to the other
    // list.
    const QString key = key_;
    app_->start(this, [key, value](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [key, value](SorvilBackend& b) {
            return b.setSetting(key, Value(value));
        };
        auto task = runAction<void>(ctx, std::move(op));
        co_await std::move(task);
    });
}

}  // namespace sorvil
