/*
 * Builds the contents of two cards, one for updating the app and one for moving between an old and
 * a new installation, from loosely typed feature maps. updateView and moveView are plain functions
 * of their maps and texts, and share the helpers that read map values and describe a running
 * update. UpdateCardModel::refresh picks one of them by kind_, copies its result into the
 * properties and keeps the buttons in current_. A press is looked up there and its action goes to
 * the backend through run().
 */
#include "features/updates/update_view.h"

#include <QVariantMap>

#include <cmath>

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
std::string u(const QString& s) {
    return s.toStdString();
}

// A missing key and a value of another type both give the fallback, so a malformed map cannot
// break the card.
QString textOf(const ValueMap& m, const char* key, const QString& fallback = {}) {
    const Value* v = m.find(QString::fromLatin1(key));
    return v && v->isText() ? v->toText() : fallback;
}
double numberOf(const ValueMap& m, const char* key) {
    const Value* v = m.find(QString::fromLatin1(key));
    return v && v->isNumber() ? v->toReal() : 0.0;
}
bool trueOf(const ValueMap& m, const char* key) {
    return m.value(QString::fromLatin1(key)).isTrue();
}
// Only an explicit false counts as false.
bool notFalse(const ValueMap& m, const char* key) {
    const Value* v = m.find(QString::fromLatin1(key));
    return !(v && v->isBool() && !v->toBool());
}

// States in which work is under way; the check and install buttons are disabled during them.
// "permission" and "error" are not busy, so the user can try again.
bool isBusy(const QString& state) {
    return state == "checking" || state == "downloading" || state == "preparing" ||
           state == "installing";
}

// Rounds to a whole percent: 0.456 becomes "46%".
QString percent(double progress) {
    return QString::number(std::llround(100.0 * progress)) + QLatin1Char('%');
}

// The lines shared by both cards while an update runs, and the bar under them.
void runningLines(const QString& state, double progress, const l10n::AppLocalizations& c,
                  std::vector<CardLine>& lines, bool& bar, std::optional<double>& value) {
    if (state == "downloading") lines.push_back({q(c.updateDownloading(u(percent(progress))))});
    if (state == "preparing") lines.push_back({q(c.updatePreparing())});
    if (state == "installing") lines.push_back({q(c.updateInstalling())});
    if (state == "permission") lines.push_back({q(c.updatePermission()), true});
    if (state == "error") lines.push_back({q(c.updateFailed()), true});
    // Checking is busy but has no bar, so the bar covers downloading, preparing and installing.
    bar = isBusy(state) && state != "checking";
    // Zero, which numberOf also gives for a missing value, means that no amount is known, and the
    // bar then runs without one.
    value = progress > 0 ? std::optional<double>(progress) : std::nullopt;
}

}  // namespace

QString updateSizeText(double bytes) {
    // One megabyte is 1048576 bytes here: 1572864 gives "1.5 MB" and 10485760 gives "10 MB".
    const double mb = bytes / 1048576.0;
    if (mb >= 10) return QString::number(std::llround(mb)) + QStringLiteral(" MB");
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

UpdateView updateView(const ValueMap& m, const CatalogueTexts& texts, const QString& lang) {
    UpdateView v;
    // Anything but an explicit true under "supported" leaves the default view, which is hidden.
    if (!trueOf(m, "supported")) return v;
    const l10n::AppLocalizations& c = texts.catalogue();
    v.shown = true;
    v.autoOn = trueOf(m, "auto");
    const QString state = textOf(m, "state", QStringLiteral("idle"));
    const QString current = textOf(m, "current");
    const Value* latestV = m.find(QStringLiteral("latest"));
    const bool hasLatest = latestV && latestV->isText();
    const bool busy = isBusy(state);
    static const QStringList newsStates{"available",  "downloading", "preparing", "ready",
                                        "installing", "permission",  "error"};
    // News needs both a version text under "latest" and a state that speaks of an update. With
    // "idle" or "checking", a version left in the map is not announced.
    const bool news = hasLatest && newsStates.contains(state);
    // A missing "canInstall" counts as permission to install; an explicit false turns the install
    // button into a link to the page.
    const bool installable = news && notFalse(m, "canInstall");

    if (state == "checking") v.lines.push_back({q(c.updateChecking())});
    if (state == "none") v.lines.push_back({q(c.updateNone(u(current)))});
    if (news) {
        v.lines.push_back({q(c.updateAvailable(u(latestV->toText()), u(current)))});
        const Value notes = m.value(QStringLiteral("notes"));
        if (notes.isMap()) {
            // The notes are keyed by language; a missing or empty note falls back to English, and
            // without that no line is added.
            QString note = textOf(notes.toMap(), lang.toUtf8().constData());
            if (note.isEmpty()) note = textOf(notes.toMap(), "en");
            if (!note.isEmpty()) v.lines.push_back({note});
        }
        // The size matters only where the card can install. A patch line names both the patch's
        // size and the full one.
        if (installable && m.contains(QStringLiteral("download"))) {
            const QString download = updateSizeText(numberOf(m, "download"));
            v.lines.push_back(
                {trueOf(m, "patch")
                     ? q(c.updateSizePatch(u(download), u(updateSizeText(numberOf(m, "full")))))
                     : q(c.updateSizeFull(u(download)))});
        }
    }
    const double progress = numberOf(m, "progress");
    runningLines(state, progress, c, v.lines, v.bar, v.progress);
    // A failed check is mentioned only when there is no update to report and no new check is
    // running.
    if (textOf(m, "error") == "network" && !news && state != "checking")
        v.lines.push_back({q(c.updateCheckFailed()), true});
    v.stopsFilterNote = installable;
    const bool error = state == "error";
    if (installable)
        v.buttons.push_back({"update_now", q(c.updateNow()), "filled", !busy, "update.start"});
    // The buttons follow from installable and error. An installable update in state "available"
    // gives just update_now; the same update in state "error" gives all three, so that the user
    // can retry, check again or open the page. Without news and without an error, only
    // update_check remains.
    if (!installable || error)
        v.buttons.push_back(
            {"update_check", q(c.updateCheck()), "outlined", !busy, "update.check"});
    if ((news && !installable) || error)
        v.buttons.push_back(
            {"update_page", q(c.updateOpenPage()), "text", true, "update.openPage"});
    return v;
}

MoveView moveView(const ValueMap& move, const ValueMap& update, const CatalogueTexts& texts) {
    MoveView v;
    if (!trueOf(move, "supported")) return v;
    const l10n::AppLocalizations& c = texts.catalogue();
    v.shown = true;
    // In the new app the card only offers to remove the old one, so the update map is not
    // consulted.
    if (textOf(move, "kind") == "new") {
        v.title = q(c.moveNewTitle());
        v.body = q(c.moveNewBody());
        if (trueOf(move, "imported")) v.lines.push_back({q(c.moveNewImported())});
        v.buttons.push_back(
            {"move_remove_old", q(c.moveRemoveOld()), "tonal", true, "move.removeOld"});
        return v;
    }
    const bool newInstalled = trueOf(move, "newInstalled");
    v.title = q(c.moveOldTitle());
    v.body = newInstalled ? q(c.moveOldInstalled()) : q(c.moveOldBody());
    const QString state = textOf(update, "state", QStringLiteral("idle"));
    const bool busy = isBusy(state);
    // Once the new app is installed, the progress of the update no longer matters, and the bar
    // stays off.
    if (!newInstalled)
        runningLines(state, numberOf(update, "progress"), c, v.lines, v.bar, v.progress);
    static const QStringList installStates{"available",   "ready",     "permission", "error",
                                           "downloading", "preparing", "installing"};
    // Unlike updateView, this does not ask for a "latest" text: the state alone decides whether
    // installing is offered.
    const bool canInstall = trueOf(update, "supported") && notFalse(update, "canInstall");
    if (newInstalled) {
        v.buttons.push_back({"move_open_new", q(c.moveOpenNew()), "filled", true, "move.openNew"});
        v.buttons.push_back(
            {"move_remove_this", q(c.moveRemoveThis()), "outlined", true, "move.removeOld"});
    } else if (canInstall && installStates.contains(state)) {
        v.buttons.push_back({"move_install", q(c.moveInstall()), "filled", !busy, "update.start"});
    } else {
        // Also reached while checking, when move_check is shown but disabled.
        v.buttons.push_back({"move_check", q(c.updateCheck()), "outlined", !busy, "update.check"});
        v.buttons.push_back({"move_page", q(c.updateOpenPage()), "text", true, "update.openPage"});
    }
    return v;
}

// ---- the cards' model ----

void UpdateCardModel::setApp(SorvilApp* app) {
    if (app_ == app) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &UpdateCardModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &UpdateCardModel::refresh);
    }
    emit appChanged();
    refresh();
}

void UpdateCardModel::setKind(const QString& k) {
    if (kind_ == k) return;
    kind_ = k;
    refresh();
}

QString UpdateCardModel::autoTitle() const {
    return app_ ? q(app_->texts().catalogue().updateAuto()) : QString();
}

QString UpdateCardModel::autoBody() const {
    return app_ ? q(app_->texts().catalogue().updateAutoBody()) : QString();
}

void UpdateCardModel::refresh() {
    // Everything is reset first, so that a lost app or state, or a change of kind, leaves nothing
    // of the previous card. The move card relies on this for autoOn_ and note_, which it does not
    // set.
    shown_ = false;
    autoOn_ = false;
    lines_.clear();
    buttons_.clear();
    current_.clear();
    bar_ = false;
    progress_ = -1;
    note_.clear();
    title_.clear();
    body_.clear();
    if (app_ && app_->state()) {
        const AppState& s = *app_->state();
        const ValueMap update = s.feature(QStringLiteral("update"));
        const CatalogueTexts& t = app_->texts();
        std::vector<CardLine> lines;
        std::optional<double> progress;
        if (kind_ == QStringLiteral("move")) {
            MoveView v = moveView(s.feature(QStringLiteral("move")), update, t);
            shown_ = v.shown;
            title_ = v.title;
            body_ = v.body;
            lines = std::move(v.lines);
            bar_ = v.bar;
            progress = v.progress;
            // current_ keeps the full buttons, while the list given to QML below leaves out their
            // actions; press() finds the action again by key.
            current_ = std::move(v.buttons);
        } else {
            UpdateView v = updateView(update, t, app_->language());
            shown_ = v.shown;
            title_ = q(t.catalogue().updateTitle());
            autoOn_ = v.autoOn;
            lines = std::move(v.lines);
            bar_ = v.bar;
            progress = v.progress;
            if (v.stopsFilterNote) note_ = q(t.catalogue().updateStopsFilter());
            current_ = std::move(v.buttons);
        }
        // A plain double property cannot be empty, so -1 stands for no value.
        progress_ = progress.value_or(-1);
        for (const CardLine& l : lines)
            lines_.push_back(QVariantMap{{"text", l.text}, {"error", l.error}});
        for (const CardButton& b : current_)
            buttons_.push_back(QVariantMap{
                {"key", b.key}, {"label", b.label}, {"style", b.style}, {"enabled", b.enabled}});
    }
    emit changed();
}

// The key is looked up among the buttons of the last refresh; an unknown key or a disabled button
// does nothing.
void UpdateCardModel::press(const QString& key) {
    for (const CardButton& b : current_)
        if (b.key == key && b.enabled) run(b.action, {});
}

// autoOn_ is not touched here: it changes when the new state arrives and refresh() reads it.
void UpdateCardModel::setAuto(bool on) {
    run(QStringLiteral("update.setAuto"), ValueMap{{QStringLiteral("on"), Value(on)}});
}

void UpdateCardModel::run(QString method, ValueMap args) {
    if (!app_) return;
    app_->start(this, [method, args](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [method, args](SorvilBackend& b) {
            return b.invoke(method, args);
        };
        // The result is not used, since the card shows the outcome through the next state change.
        auto t = runAction<Value>(ctx, std::move(op));
        co_await std::move(t);
    });
}

}  // namespace sorvil
