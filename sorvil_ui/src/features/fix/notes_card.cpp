/*
 * Builds the contents of two cards, one for notes about mistakes and one for covers placed by
 * hand, and sends their actions to the backend. The free functions compute each card's view from
 * the "fix" map; the models cache that view in refresh and rerun it on a new state or language.
 * Actions run as coroutines that may finish after the card has gone, so what they do after a wait
 * is guarded by checks on the model or the action context. Viewing and deleting notes pass through
 * the page: the model emits a signal and the page opens the report or the question.
 */
#include "features/fix/notes_card.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string_view>

#include "shell/action.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A place other than "filter" is treated as the screen.
bool isFilter(const QString& where) {
    return where == QLatin1String("filter");
}

// The value under `key` is an int above 0 (a real or a text is not a count).
bool positiveInt(const FixInfo& fix, const char* key) {
    const Value* v = fix.map.find(QLatin1String(key));
    return v && v->isInt() && v->toInt() > 0;
}

}  // namespace

// With showCount set and 0 notes, the count text is shown but the buttons are not, since there is
// nothing to show or delete. With showCount unset both are hidden, however many notes there are.
NotesCardView notesCardView(const FixInfo& fix, const QString& where, bool showCount,
                            const l10n::AppLocalizations& t) {
    NotesCardView v;
    v.shown = fix.notesShown();
    v.missedLabel = isFilter(where) ? q(t.fixMissedSound()) : q(t.fixMissedScreen());
    v.wrongLabel = isFilter(where) ? q(t.fixWrongSound()) : q(t.fixWrongScreen());
    v.countShown = showCount;
    if (showCount) v.countText = QString::fromStdString(t.fixNotesCount(fix.notes()));
    v.buttonsShown = showCount && positiveInt(fix, "notes");
    return v;
}

// Keeps the count from appearing on both cards: with a screen page it is shown there and not on
// the filter card. Without a screen page the filter card shows it.
bool notesCountShown(const QString& where, const Capabilities& capabilities) {
    return !isFilter(where) || !capabilities.screenPage;
}

HandCoverView handCoverView(const FixInfo& fix, const l10n::AppLocalizations& t) {
    HandCoverView v;
    v.shown = fix.handCover();
    v.notRunning = !fix.blurRunning();
    v.coverEnabled = fix.blurRunning();
    // Does not depend on the blur running, so covers can be removed while it is stopped. The label
    // stays empty when the button is hidden.
    v.removeShown = positiveInt(fix, "handCovers");
    if (v.removeShown) v.removeLabel = QString::fromStdString(t.fixRemoveCovers(fix.handCovers()));
    return v;
}

// ---- notes card ----

FixNotesModel::FixNotesModel(QObject* parent) : QObject(parent) {}

void FixNotesModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    // Drops the old app's connections, or its signals would keep refreshing this card.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &FixNotesModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &FixNotesModel::refresh);
    }
    emit appChanged();
    refresh();
}

void FixNotesModel::setWhere(const QString& where) {
    if (where == where_) return;
    where_ = where;
    // The where property shares this notify signal with app; refresh then rebuilds the labels,
    // which differ between sound and screen.
    emit appChanged();
    refresh();
}

void FixNotesModel::refresh() {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    // Without a state the last view stays and refreshed is not emitted.
    if (!s) return;
    const auto& t = app_->texts().catalogue();
    view_ = notesCardView(FixInfo::of(*s), where_, notesCountShown(where_, s->capabilities()), t);
    phone_ = s->platform() == QLatin1String("android");
    labels_ = {
        {"title", q(t.fixNoteTitle())},
        {"body", q(t.fixNoteBody())},
        {"missed", view_.missedLabel},
        {"wrong", view_.wrongLabel},
        {"show", q(t.fixNotesShow())},
        {"delete", q(t.fixNotesDelete())},
        {"deleteAsk", q(t.fixNotesDeleteAsk())},
        {"cancel", q(t.fixCancel())},
        {"reportTitle", q(t.fixNotesTitle())},
        {"close", q(t.guideClose())},
        {"copy", q(t.copy())},
        {"share", q(t.linkShare())},
        {"send", q(t.sendToSupport())},
    };
    emit refreshed();
}

void FixNotesModel::note(const QString& kind) {
    // The kind comes from QML and is sent on to the backend, so only the two known kinds are let
    // through.
    if (!app_ || (kind != QLatin1String("missed") && kind != QLatin1String("wrong"))) return;
    const QString where = where_;
    // The notice goes to the window's notice host taken now, so it still shows when the card has
    // gone meanwhile. A failure to store the note, whatever its kind, ends as "That did not
    // work: ..." at the flow's edge and never goes unseen.
    app_->start(this, [kind, where](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [kind, where](SorvilBackend& b) {
            ValueMap args;
            args.insert(QStringLiteral("kind"), kind);
            args.insert(QStringLiteral("where"), where);
            return b.invoke(QStringLiteral("fix.note"), std::move(args));
        };
        auto task = runAction<Value>(ctx, std::move(op));
        const std::optional<Value> count = co_await std::move(task);
        // The answer is expected to be a number, which goes into the notice. Without one, or
        // without a notice host or texts, the flow ends with no notice.
        if (!count || !count->isInt() || !ctx.notices || !ctx.texts) co_return;
        ctx.notices->show(QString::fromStdString(ctx.texts->catalogue().fixNoted(count->toInt())));
    });
}

void FixNotesModel::showNotes() {
    if (!app_) return;
    // Numbers each request so that only the newest may open the report. After two quick presses
    // the serial is 2, and the answer to request 1 is dropped whichever arrives first.
    const int serial = ++showSerial_;
    const QPointer<FixNotesModel> self(this);
    app_->start(this, [self, serial](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.invoke(QStringLiteral("fix.notes"), ValueMap{});
        };
        auto task = runAction<Value>(ctx, std::move(op));
        const std::optional<Value> text = co_await std::move(task);
        // The model is tested first because the lines below read its serial and emit its signal.
        if (!self || !text || !text->isText() || !ctx.attached()) co_return;
        if (serial != self->showSerial_) co_return;
        emit self->report(text->toText());
    });
}

void FixNotesModel::copy(const QString& text) {
    // Writes to the ordinary clipboard, not to the mouse selection that some desktops keep apart
    // from it.
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(text, QClipboard::Clipboard);
    emit closeReport();
    // The pointer is read after closeReport has been emitted, since a handler of that signal may
    // have changed the app.
    if (SorvilApp* app = app_.data()) app->notices()->show(app->texts().copied());
}

void FixNotesModel::share() {
    // Emitted before the app is tested, so the report closes even when there is nothing to share
    // through. The same holds for sendToSupport.
    emit closeReport();
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [](SorvilBackend& b) {
            // No text is passed along: the backend call takes no argument, so what is shared does
            // not come from the open report.
            return b.shareText();
        };
        auto task = runAction<void>(ctx, std::move(op));
        co_await std::move(task);
    });
}

void FixNotesModel::sendToSupport() {
    emit closeReport();
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.sendToSupport();
        };
        auto task = runAction<void>(ctx, std::move(op));
        co_await std::move(task);
    });
}

// Deletes nothing itself. The page asks the user on this signal and calls deleteNotes after a yes.
void FixNotesModel::askDelete() {
    emit confirmDelete();
}

void FixNotesModel::deleteNotes() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        // Tested before the backend is called, because deleting cannot be taken back by dropping a
        // late answer.
        if (!ctx.attached()) co_return;
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.invoke(QStringLiteral("fix.clearNotes"), ValueMap{});
        };
        auto task = runAction<Value>(ctx, std::move(op));
        // The answer is not used; the count on the card changes when a new state reaches refresh.
        co_await std::move(task);
    });
}

// ---- hand-cover card ----

HandCoverModel::HandCoverModel(QObject* parent) : QObject(parent) {}

void HandCoverModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &HandCoverModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &HandCoverModel::refresh);
    }
    emit appChanged();
    refresh();
}

void HandCoverModel::refresh() {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    if (!s) return;
    const auto& t = app_->texts().catalogue();
    view_ = handCoverView(FixInfo::of(*s), t);
    labels_ = {
        {"title", q(t.fixHandTitle())},
        {"body", q(t.fixHandBody())},
        {"notRunning", q(t.fixHandNotRunning())},
        {"cover", q(t.fixCoverArea())},
    };
    emit refreshed();
}

void HandCoverModel::coverArea() {
    // The flag is as old as the last refresh, so the blur may have stopped since. The answer
    // handled below covers that case.
    if (!app_ || !view_.coverEnabled) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.invoke(QStringLiteral("fix.coverArea"), ValueMap{});
        };
        auto task = runAction<Value>(ctx, std::move(op));
        const std::optional<Value> result = co_await std::move(task);
        // Only the text "blur_off" leads to a notice; other answers end the flow silently.
        if (!result || !result->isText() || result->toText() != QLatin1String("blur_off"))
            co_return;
        if (!ctx.attached() || !ctx.notices || !ctx.texts) co_return;
        // Uses the same text that the card carries as its notRunning label.
        ctx.notices->show(q(ctx.texts->catalogue().fixHandNotRunning()));
    });
}

// Needs only an app, not a running blur, in line with removeShown in handCoverView.
void HandCoverModel::removeCovers() {
    if (!app_) return;
    app_->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<Value>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.invoke(QStringLiteral("fix.removeCovers"), ValueMap{});
        };
        auto task = runAction<Value>(ctx, std::move(op));
        co_await std::move(task);
    });
}

}  // namespace sorvil
