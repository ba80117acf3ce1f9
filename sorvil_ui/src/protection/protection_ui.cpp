/*
 * Runs the dialogs of the protection lock as coroutines and feeds the settings card. A flow calls
 * show(), which puts the dialog's texts into the properties and suspends on a slot; pinOk, accept
 * or dismiss end in finish(), which stores the answer and queues the flow's resumption. The flow
 * then sends a "protect." method through call() and turns the returned status into a notice with
 * report(). The card model rebuilds its view from the app's "protect" feature and starts the same
 * flows for its buttons and for a prompt found in that feature. One dialog is open at a time, and
 * flows hold QPointers because the window can go while they are suspended.
 */
#include "protection/protection_ui.h"

#include <nlohmann/json.hpp>

namespace sorvil {
namespace {

using protect_text::q;
using protect_text::Utf8;

std::optional<QDateTime> timeOf(const Value& v) {
    if (!v.isNumber()) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(v.isInt() ? v.toInt()
                                                    : static_cast<std::int64_t>(v.toReal()));
}

// A missing or non-numeric value counts as 0, so callers need no check of their own.
std::int64_t wholeOf(const Value& v) {
    if (v.isInt()) return v.toInt();
    if (v.isReal()) return static_cast<std::int64_t>(v.toReal());
    return 0;
}

void notify(const ActionContext& ctx, const QString& text) {
    if (ctx.notices) ctx.notices->show(text);
}

}  // namespace

// One shown dialog: the flow that waits for it, and its answer once given.
struct ProtectionUi::Slot {
    // Null until the flow really suspends; resumeFinished passes over a slot that has no handle.
    std::coroutine_handle<> handle;
    std::optional<Answer> answer;
    bool done = false;
};

namespace {

struct SlotAwait {
    std::shared_ptr<ProtectionUi::Slot> slot;
    // A handler of dialogChanged may answer the dialog while show() is still emitting. The slot is
    // then done before the co_await, and suspending would wait for a resumption that has already
    // been passed over or finds nothing more to do.
    bool await_ready() const noexcept { return slot->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->handle = h; }
    std::optional<ProtectionUi::Answer> await_resume() { return slot->answer; }
};

}  // namespace

ProtectionUi::ProtectionUi(SorvilApp* app, QObject* parent) : QObject(parent), app_(app) {
    if (app) connect(app, &SorvilApp::languageChanged, this, &ProtectionUi::dialogChanged);
}

ProtectionUi::~ProtectionUi() {
    // Flows that wait for a dialog end here, as if it had been dismissed.
    finish(std::nullopt);
    // finish() has queued this call, but queued calls to a destroyed object are dropped, so it is
    // made directly. The flows' QPointers are still set at this point, as ~QObject clears them
    // later; it is the missing answer that makes the flows return.
    resumeFinished();
}

// The object is a direct child of the owner, which therefore deletes it. When one is found, the
// app argument is not used.
ProtectionUi* ProtectionUi::of(SorvilApp* app, QObject* owner) {
    if (auto* ui = owner->findChild<ProtectionUi*>(QString(), Qt::FindDirectChildrenOnly))
        return ui;
    return new ProtectionUi(app, owner);
}

const Texts& ProtectionUi::texts() const {
    return app_ ? app_->texts() : textsFor(QStringLiteral("en"));
}

QStringList ProtectionUi::pinFieldNames() const {
    QStringList out;
    for (PinField f : fields_)
        out << pinFieldName(f);
    return out;
}

QStringList ProtectionUi::pinLabels() const {
    QStringList out;
    for (PinField f : fields_)
        out << pinFieldLabel(texts(), f);
    return out;
}

QString ProtectionUi::okText() const {
    return q(texts().catalogue().protectOk());
}
QString ProtectionUi::cancelText() const {
    return q(texts().catalogue().linkCancel());
}
QString ProtectionUi::startText() const {
    return q(texts().catalogue().protectWaitStart());
}

QString ProtectionUi::timeText(const QDateTime& t) const {
    const QString language = app_ ? app_->language() : QStringLiteral("en");
    return protectTime(texts(), language, t, now(), systemUses24h());
}

void ProtectionUi::pinOk(const QStringList& texts_) {
    // A late click can arrive when the PIN dialog has already closed or another kind has taken its
    // place.
    if (dialog_ != QLatin1String("pin")) return;
    if (const auto err = pinDialogError(texts(), fields_, texts_)) {
        // The dialog stays open with its slot unanswered. serial_ is not raised, since this is
        // still the same dialog.
        error_ = *err;
        emit dialogChanged();
        return;
    }
    finish(Answer{true, texts_});
}

void ProtectionUi::accept() {
    // A PIN dialog must be answered through pinOk, otherwise the flow would go on with an empty
    // list of PINs.
    if (dialog_.isEmpty() || dialog_ == QLatin1String("pin")) return;
    finish(Answer{true, {}});
}

void ProtectionUi::dismiss() {
    finish(std::nullopt);
}

// Closes the open dialog and hands its answer to the waiting flow; no answer means dismissed.
// Without an open dialog it does nothing, so dismissing twice is harmless.
void ProtectionUi::finish(std::optional<Answer> answer) {
    // Detached before the signal is emitted: a handler that calls back into finish() finds no
    // current slot and returns, so one dialog cannot be answered twice.
    const std::shared_ptr<Slot> slot = std::move(current_);
    current_.reset();
    if (!slot) return;
    dialog_.clear();
    title_.clear();
    message_.clear();
    error_.clear();
    fields_.clear();
    emit dialogChanged();
    slot->answer = std::move(answer);
    slot->done = true;
    finished_.push_back(slot);
    // The flow goes on after the dialog's own handler has returned.
    QMetaObject::invokeMethod(this, &ProtectionUi::resumeFinished, Qt::QueuedConnection);
}

void ProtectionUi::resumeFinished() {
    std::vector<std::shared_ptr<Slot>> ready;
    // A resumed flow may open another dialog at once, and show() can add to finished_ through
    // finish(). Swapping the list out keeps that from changing the vector being walked.
    ready.swap(finished_);
    for (const auto& slot : ready) {
        if (!slot->handle) continue;
        const std::coroutine_handle<> h = slot->handle;
        // Cleared before resuming, because the coroutine may run to its end and destroy its frame
        // inside resume().
        slot->handle = {};
        h.resume();
    }
}

QCoro::Task<std::optional<ProtectionUi::Answer>> ProtectionUi::show(QString kind, QString title,
                                                                    QString message, QString error,
                                                                    QList<PinField> fields) {
    // A newer dialog takes the place of one still open.
    finish(std::nullopt);
    auto slot = std::make_shared<Slot>();
    current_ = slot;
    dialog_ = kind;
    title_ = title;
    message_ = message;
    error_ = error;
    fields_ = fields;
    // Raised before the signal, so the view sees the new number together with the new texts. The
    // same PIN dialog shown again after a wrong PIN thus counts as a new one.
    ++serial_;
    emit dialogChanged();
    // A named awaiter: GCC 12 would destroy a braced temporary of the co_await twice.
    SlotAwait awaiter{slot};
    std::optional<Answer> answer = co_await awaiter;
    co_return answer;
}

// Invokes one backend method for a flow. No value means that the view was gone or that the call
// failed, and a failure has already been put to the user here, so callers just stop. An answer
// that is not a map becomes {"status": "done"}, which lets callers read a status in either case.
QCoro::Task<std::optional<ValueMap>> ProtectionUi::call(ActionContext ctx, QString name,
                                                        ValueMap args) {
    if (ctx.attached && !ctx.attached()) co_return std::nullopt;
    std::optional<BackendException> failure;
    try {
        auto task = ctx.backend->invoke(name, args);
        const Value result = co_await std::move(task);
        co_return result.isMap() ? result.toMap()
                                 : ValueMap{{QStringLiteral("status"), QStringLiteral("done")}};
    } catch (const BackendException& e) {
        failure = e;
    }
    // The backend's detail is preferred, with its code standing in when the detail is empty.
    if (ctx.texts)
        notify(ctx, ctx.texts->actionFailed(failure->detail().isEmpty() ? failure->code()
                                                                        : failure->detail()));
    co_return std::nullopt;
}

// Turns a backend answer into a notice. "locked" takes its time from "lockedUntil", the other
// statuses from "dueAt". An answer without that time, such as {"status": "done"}, shows nothing.
void ProtectionUi::report(const ActionContext& ctx, const ValueMap& answer) {
    const auto& c = texts().catalogue();
    const QString status = answer.value(QStringLiteral("status")).toText();
    if (status == QLatin1String("pin_needed")) {
        notify(ctx, q(c.protectPinTitle()));
        return;
    }
    const bool byLock = status == QLatin1String("locked");
    const auto when =
        timeOf(answer.value(byLock ? QStringLiteral("lockedUntil") : QStringLiteral("dueAt")));
    if (!when) return;
    const Utf8 time(timeText(*when));
    if (status == QLatin1String("pending"))
        notify(ctx, q(c.protectStarted(time)));
    else if (status == QLatin1String("waiting"))
        notify(ctx, q(c.protectAlreadyWaiting(time)));
    else if (byLock)
        notify(ctx, q(c.protectLocked(time)));
}

QCoro::Task<> ProtectionUi::withPin(ActionContext ctx, QString title, QString message,
                                    QList<PinField> fields, Action action) {
    const QPointer<ProtectionUi> self(this);
    QString error;
    // Tested again before each dialog, since the view may have gone while the last attempt was
    // being sent.
    while (self && (!ctx.attached || ctx.attached())) {
        auto dialogTask = show(QStringLiteral("pin"), title, message, error, fields);
        const std::optional<Answer> answer = co_await std::move(dialogTask);
        if (!answer || !self) co_return;
        auto actionTask = action(answer->pins);
        const std::optional<ValueMap> result = co_await std::move(actionTask);
        // No result means the window is gone or call() has already dealt with it; asking again
        // would repeat a request that did not fail because of the PIN.
        if (!result || !self) co_return;
        if (result->value(QStringLiteral("status")).toText() == QLatin1String("pin_wrong")) {
            // The earlier dialog closed when its OK was accepted, so the next turn opens a fresh
            // one with this text. With "triesLeft" 2, the error is built from 2; without the
            // field, from 0.
            error = q(self->texts().catalogue().protectPinWrong(
                wholeOf(result->value(QStringLiteral("triesLeft")))));
            continue;
        }
        self->report(ctx, *result);
        co_return;
    }
}

// Entry point for a refused change. The exception's detail is expected to be a JSON object with at
// least a text "what"; otherwise there is nothing to ask about and a general notice is shown.
QCoro::Task<> ProtectionUi::onProtected(ActionContext ctx, BackendException e) {
    const nlohmann::ordered_json j =
        nlohmann::ordered_json::parse(e.detail().toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("what") || !j["what"].is_string()) {
        notify(ctx, q(texts().catalogue().protectHeldBack()));
        co_return;
    }
    const ValueMap detail = Value::fromJson(j).toMap();
    // Without a text here the flow falls back to the plain wait dialog, which needs no PIN.
    const Value need = detail.value(QStringLiteral("need"));
    auto task = askProtected(ctx, wholeOf(detail.value(QStringLiteral("delayMinutes"))),
                             timeOf(detail.value(QStringLiteral("dueAt"))),
                             need.isText() ? need.toText() : QStringLiteral("wait"),
                             detail.value(QStringLiteral("what")).toText(),
                             detail.value(QStringLiteral("value")));
    co_await std::move(task);
}

// Chooses the dialog by need: "waiting" gives just a notice, "wait" asks whether to start the
// wait, and any other text asks for the PIN. Of those, "pin_wait" also explains the wait, while
// the rest show the name of the change.
QCoro::Task<> ProtectionUi::askProtected(ActionContext ctx, std::int64_t delayMinutes,
                                         std::optional<QDateTime> dueAt, QString need, QString what,
                                         Value value) {
    const QPointer<ProtectionUi> self(this);
    const auto& c = texts().catalogue();
    const QString name = protectWhat(texts(), what, value);
    if (need == QLatin1String("waiting")) {
        if (dueAt) notify(ctx, q(c.protectAlreadyWaiting(Utf8(timeText(*dueAt)))));
        co_return;
    }
    // The end of the wait is reckoned from the moment of asking: at 14:00 with 90 minutes, 5400
    // seconds are added and the text names 15:30.
    const QString waitText =
        q(c.protectWaitBody(Utf8(timeText(now().addSecs(delayMinutes * 60))), Utf8(name)));
    const ValueMap args{{QStringLiteral("what"), what}, {QStringLiteral("value"), value}};

    if (need == QLatin1String("wait")) {
        auto dialogTask = show(QStringLiteral("wait"), q(c.protectWaitTitle()), waitText, {}, {});
        const std::optional<Answer> answer = co_await std::move(dialogTask);
        // The view is checked again after the wait, as it may have gone while the dialog was open.
        if (!answer || !self || (ctx.attached && !ctx.attached())) co_return;
        auto callTask = self->call(ctx, QStringLiteral("protect.request"), args);
        const std::optional<ValueMap> result = co_await std::move(callTask);
        if (result && self) self->report(ctx, *result);
        co_return;
    }
    Action action = [self, ctx, args](QStringList pins) -> QCoro::Task<std::optional<ValueMap>> {
        // withPin calls this once per attempt, so the PIN goes into a copy and args stays as it
        // was. The lambda is a plain function handing back call()'s task, so no suspended frame
        // refers to its captures.
        ValueMap withPinArgs = args;
        withPinArgs.insert(QStringLiteral("pin"), pins.value(0));
        if (!self)
            return []() -> QCoro::Task<std::optional<ValueMap>> { co_return std::nullopt; }();
        return self->call(ctx, QStringLiteral("protect.request"), withPinArgs);
    };
    auto task =
        withPin(ctx, q(c.protectPinTitle()), need == QLatin1String("pin_wait") ? waitText : name,
                {PinField::current}, action);
    co_await std::move(task);
}

QCoro::Task<> ProtectionUi::setPinFlow(ActionContext ctx, bool pinSet) {
    const QPointer<ProtectionUi> self(this);
    const auto& c = texts().catalogue();
    // The order here decides the indexes used below. With a PIN set, the texts are current, new,
    // again, so "pin" is entry 1 and "oldPin" entry 0; without one, "pin" is entry 0. The repeated
    // PIN is not sent.
    const QList<PinField> fields =
        pinSet ? QList<PinField>{PinField::current, PinField::newPin, PinField::again}
               : QList<PinField>{PinField::newPin, PinField::again};
    Action action = [self, ctx, pinSet](QStringList pins) -> QCoro::Task<std::optional<ValueMap>> {
        ValueMap args{{QStringLiteral("pin"), pins.value(pinSet ? 1 : 0)}};
        if (pinSet) args.insert(QStringLiteral("oldPin"), pins.value(0));
        if (!self)
            return []() -> QCoro::Task<std::optional<ValueMap>> { co_return std::nullopt; }();
        return self->call(ctx, QStringLiteral("protect.setPin"), args);
    };
    auto task = withPin(ctx, pinSet ? q(c.protectPinChangeTitle()) : q(c.protectPinNewTitle()),
                        pinSet ? QString() : q(c.protectPinForgot()), fields, action);
    co_await std::move(task);
}

// The same PIN loop with a single field; the dialog's message names the change "pin_clear".
QCoro::Task<> ProtectionUi::removePinFlow(ActionContext ctx) {
    const QPointer<ProtectionUi> self(this);
    Action action = [self, ctx](QStringList pins) -> QCoro::Task<std::optional<ValueMap>> {
        if (!self)
            return []() -> QCoro::Task<std::optional<ValueMap>> { co_return std::nullopt; }();
        return self->call(ctx, QStringLiteral("protect.clearPin"),
                          {{QStringLiteral("pin"), pins.value(0)}});
    };
    auto task = withPin(ctx, q(texts().catalogue().protectPinTitle()),
                        protectWhat(texts(), QStringLiteral("pin_clear"), Value()),
                        {PinField::current}, action);
    co_await std::move(task);
}

QCoro::Task<> ProtectionUi::chooseDelayFlow(ActionContext ctx, std::int64_t current, int choice) {
    const QPointer<ProtectionUi> self(this);
    const QList<int>& choices = protectDelayChoices();
    // The chooser gives -1 when it is dismissed, which ends the flow here.
    if (choice < 0 || choice >= choices.size()) co_return;
    const int minutes = choices[choice];
    if (minutes == current) co_return;
    // A long wait is confirmed first because it also delays later changes. Going from 30 to 240
    // minutes asks, while going from 240 to 30, or from 30 to 60, goes straight to the setting.
    if (minutes > current && minutes >= 240) {
        const auto& c = texts().catalogue();
        auto dialogTask =
            show(QStringLiteral("confirm"), q(c.protectDelayTitle()),
                 q(c.protectDelayLongAsk(Utf8(protectDelayLabel(texts(), minutes)))), {}, {});
        const std::optional<Answer> answer = co_await std::move(dialogTask);
        if (!answer || !self || (ctx.attached && !ctx.attached())) co_return;
    }
    std::function<QCoro::Task<>(SorvilBackend&)> op = [minutes](SorvilBackend& b) {
        // Sent as an ordinary setting through runAction, not as a "protect." method like the other
        // flows.
        return b.setSetting(QStringLiteral("protect_delay_minutes"), Value(minutes));
    };
    auto task = runAction<void>(ctx, std::move(op));
    co_await std::move(task);
}

QCoro::Task<> ProtectionUi::confirmFlow(ActionContext ctx) {
    const QPointer<ProtectionUi> self(this);
    auto task = call(ctx, QStringLiteral("protect.confirm"), {});
    const std::optional<ValueMap> result = co_await std::move(task);
    if (result && self) self->report(ctx, *result);
}

// The answer is dropped, so success shows no notice; call() reports a failure itself.
QCoro::Task<> ProtectionUi::cancelFlow(ActionContext ctx) {
    auto task = call(ctx, QStringLiteral("protect.cancel"), {});
    co_await std::move(task);
}

// ---- the card ----

ProtectionCardModel::ProtectionCardModel(QObject* parent) : QObject(parent) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &ProtectionCardModel::tick);
}

void ProtectionCardModel::setApp(SorvilApp* app) {
    if (app_ == app) return;
    // Without this, the former app would go on refreshing a card that no longer shows it.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &ProtectionCardModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &ProtectionCardModel::refresh);
    }
    emit appChanged();
    refresh();
}

void ProtectionCardModel::setUi(ProtectionUi* ui) {
    if (ui_ == ui) return;
    ui_ = ui;
    emit appChanged();
    // The card takes its present moment from the ui, so a new one can change the times shown.
    refresh();
}

const Texts& ProtectionCardModel::texts() const {
    return app_ ? app_->texts() : textsFor(QStringLiteral("en"));
}

QString ProtectionCardModel::title() const {
    return q(texts().catalogue().protectTitle());
}
QString ProtectionCardModel::body() const {
    return q(texts().catalogue().protectBody());
}
QString ProtectionCardModel::delayBody() const {
    return q(texts().catalogue().protectDelayBody());
}
QString ProtectionCardModel::pinLabel() const {
    return view_.pinSet ? q(texts().catalogue().protectPinIsSet())
                        : q(texts().catalogue().protectPinNone());
}
QString ProtectionCardModel::pinBody() const {
    return q(texts().catalogue().protectPinBody());
}
QString ProtectionCardModel::delayTitle() const {
    return q(texts().catalogue().protectDelayTitle());
}

QStringList ProtectionCardModel::delayOptions() const {
    QStringList out;
    for (int m : protectDelayChoices())
        out << protectDelayLabel(texts(), m);
    return out;
}

int ProtectionCardModel::delayIndex() const {
    // Gives -1 when the delay in force is not one of the choices, so no row is selected.
    return int(protectDelayChoices().indexOf(int(info_.delayMinutes)));
}

QStringList ProtectionCardModel::labels() const {
    const auto& c = texts().catalogue();
    return {q(c.change()), q(c.protectPinRemove()), q(c.protectPinSet()), q(c.protectConfirm()),
            q(c.protectCancelChange())};
}

// Rebuilds everything the card shows from the app's current state, or from an empty feature when
// there is no app or state. It runs on each state or language change and on each tick.
void ProtectionCardModel::refresh() {
    const AppState* s = app_ ? app_->state().get() : nullptr;
    info_ = ProtectInfo::from(s ? s->feature(QStringLiteral("protect")) : ValueMap());
    const QDateTime now = ui_ ? ui_->now() : QDateTime::currentDateTime();
    view_ = protectCardView(texts(), app_ ? app_->language() : QStringLiteral("en"), info_,
                            s ? s->platform() : QString(), now, systemUses24h());
    if (view_.pendingShown) {
        // What a pending change shows depends on the clock, so it must be redrawn even when no
        // state arrives. An active timer is left alone, because starting it again would put off
        // the next tick.
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
    }
    handlePrompt(info_);
    emit refreshed();
}

namespace {

using CardFlow = std::function<QCoro::Task<>(ActionContext, ProtectionUi*)>;

// The flow is taken by value so that the function object, with all it has captured, lives in this
// frame until the task it returned has finished.
QCoro::Task<> runCardFlow(CardFlow flow, QPointer<ProtectionUi> ui, ActionContext ctx) {
    if (!ui) co_return;
    auto task = flow(ctx, ui.data());
    co_await std::move(task);
}

// Tells the backend that the prompt was shown, then asks as for a refused change. A
// BackendException from that first call is ignored, since the user should still get the dialog. A
// prompt without texts for "need" and "what" is treated as a "wait" for "stop".
QCoro::Task<> promptFlow(ActionContext ctx, ProtectionUi* ui, ValueMap prompt) {
    const QPointer<ProtectionUi> self(ui);
    auto shown = ctx.backend->invoke(QStringLiteral("protect.promptShown"), {});
    try {
        co_await std::move(shown);
    } catch (const BackendException&) {
    }
    if (!self) co_return;
    const Value need = prompt.value(QStringLiteral("need"));
    const Value what = prompt.value(QStringLiteral("what"));
    auto task = self->askProtected(ctx, wholeOf(prompt.value(QStringLiteral("delayMinutes"))),
                                   timeOf(prompt.value(QStringLiteral("dueAt"))),
                                   need.isText() ? need.toText() : QStringLiteral("wait"),
                                   what.isText() ? what.toText() : QStringLiteral("stop"), Value());
    co_await std::move(task);
}

}  // namespace

void ProtectionCardModel::run(CardFlow flow) {
    if (!app_ || !ui_) return;
    const QPointer<ProtectionUi> ui = ui_;
    app_->start(this, [flow, ui](ActionContext ctx) { return runCardFlow(flow, ui, ctx); });
}

// Starts the dialog for a prompt once. refresh() meets the same prompt on every tick and state
// change, so its id is remembered, and it is remembered before the timer fires, so that a refresh
// in between does not schedule a second dialog.
void ProtectionCardModel::handlePrompt(const ProtectInfo& info) {
    if (!info.prompt) return;
    const QString id = info.prompt->value(QStringLiteral("id")).dump();
    if (promptSeen_ && id == lastPrompt_) return;
    promptSeen_ = true;
    lastPrompt_ = id;
    // Copied, because info_ may have been replaced by the time the timer fires.
    const ValueMap prompt = *info.prompt;
    // After the present frame, so that the card is on screen before its dialog.
    QTimer::singleShot(0, this, [this, prompt] {
        run([prompt](ActionContext ctx, ProtectionUi* ui) { return promptFlow(ctx, ui, prompt); });
    });
}

void ProtectionCardModel::pickDelay(int index) {
    // The delay shown at the time of the click is what the choice is compared with, even if the
    // state changes before the flow runs.
    const std::int64_t current = info_.delayMinutes;
    run([current, index](ActionContext ctx, ProtectionUi* ui) {
        return ui->chooseDelayFlow(ctx, current, index);
    });
}

void ProtectionCardModel::setPin() {
    // Fixed at the click, so the fields asked for and the arguments sent agree with each other
    // throughout the flow.
    const bool pinSet = info_.pinSet;
    run([pinSet](ActionContext ctx, ProtectionUi* ui) { return ui->setPinFlow(ctx, pinSet); });
}

void ProtectionCardModel::removePin() {
    run([](ActionContext ctx, ProtectionUi* ui) { return ui->removePinFlow(ctx); });
}

void ProtectionCardModel::confirm() {
    run([](ActionContext ctx, ProtectionUi* ui) { return ui->confirmFlow(ctx); });
}

void ProtectionCardModel::cancel() {
    run([](ActionContext ctx, ProtectionUi* ui) { return ui->cancelFlow(ctx); });
}

// ---- wiring ----

namespace {

// When the window's object is gone no dialog can be shown, so the refusal becomes a plain notice,
// provided the context has both notices and texts.
QCoro::Task<> forwardProtected(QPointer<ProtectionUi> ui, ActionContext ctx, BackendException e) {
    if (!ui) {
        if (ctx.notices && ctx.texts) ctx.notices->show(ctx.texts->protectHeldBack());
        co_return;
    }
    auto task = ui->onProtected(ctx, e);
    co_await std::move(task);
}

}  // namespace

ProtectionUi* installProtectionUi(SorvilApp* app, QObject* owner) {
    ProtectionUi* ui = ProtectionUi::of(app, owner);
    // The hook stays with the app, which may outlive the owner and its ProtectionUi, so it must
    // not hold a bare pointer.
    const QPointer<ProtectionUi> guard(ui);
    app->setProtectedHook([guard](ActionContext ctx, BackendException e) {
        return forwardProtected(guard, std::move(ctx), std::move(e));
    });
    return ui;
}

}  // namespace sorvil
