/*
 * Puts the lock's decisions between the backend and the changes it makes. Direct changes go
 * through checkSetting and checkStop, which throw a refusal describing what is needed; "protect."
 * calls go through runOp, which asks the core, awaits the change it allows and then publishes.
 * Both paths share one Impl, held strongly by the gate and weakly by the handlers. A checkSetting
 * that uses up a waiting entry leaves it in Impl, where a later settingFailed for the same key
 * picks it up.
 */
#include "protection/protection_gate.h"

#include <exception>

namespace sorvil {

struct ProtectionGate::Impl {
    std::unique_ptr<ProtectionCore> core;
    Apply apply;
    Publish publishFeature;
    // The pending entry the last checkSetting used up or dropped, with its key; null when none.
    Json released;
    QString releasedKey;

    void publishNow() {
        // An empty callback is allowed; the lock then works without announcing its state.
        if (publishFeature) publishFeature();
    }
};

namespace {

using Op = std::function<ProtectOutcome(ProtectionCore&)>;

BackendException badArgs(const QString& detail) {
    return BackendException(QStringLiteral("bad_args"), detail);
}

// An optional text argument: absent and null give none; any other type is refused by its name.
std::optional<QString> textArg(const ValueMap& args, const QString& name) {
    const Value* v = args.find(name);
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isText()) throw badArgs(name);
    return v->toText();
}

// Runs one core operation, carries out the change it allows, publishes, and answers the
// outcome's map.
QCoro::Task<Value> runOp(std::weak_ptr<ProtectionGate::Impl> weak, Op op) {
    // The strong reference lasts only through the synchronous part; a call arriving after the gate
    // is gone gets "unsupported".
    auto impl = weak.lock();
    if (!impl) throw BackendException(QStringLiteral("unsupported"), QStringLiteral("protect"));
    // Taken before the operation, because a confirm uses the entry up and a failed change needs it
    // back.
    const Json pendingBefore = impl->core->pendingEntry();
    ProtectOutcome outcome;
    // The order of the handlers matters: ProtectArgumentError is itself a std::exception, so
    // placed after the general handler it would come out as "protect_failed" instead of
    // "bad_args".
    try {
        outcome = op(*impl->core);
    } catch (const ProtectArgumentError& e) {
        throw badArgs(e.message());
    } catch (const BackendException&) {
        throw;
    } catch (const std::exception& e) {
        // Only the lock's own failures reach here (no secure random source); they hold no PIN.
        impl->publishNow();
        throw BackendException(QStringLiteral("protect_failed"), QString::fromUtf8(e.what()));
    }
    const ValueMap answer = outcome.toMap();
    // Nothing to carry out, but the operation may still have started a wait, dropped an entry or
    // counted a wrong PIN, so the state is published.
    if (!outcome.apply) {
        impl->publishNow();
        co_return answer;
    }
    const QString what = outcome.apply->first;
    const Value value = outcome.apply->second;
    // A copy in the coroutine's frame, so the callable outlives the Impl that may be destroyed
    // during the await.
    ProtectionGate::Apply apply = impl->apply;
    impl.reset();  // the gate may go away while the change is carried out

    // Held until the gate has been looked up again, so success and failure share that step; the
    // caller still gets the original exception.
    std::exception_ptr failure;
    try {
        auto task = apply(what, value);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    impl = weak.lock();
    if (!impl) {
        if (failure) std::rethrow_exception(failure);
        co_return answer;
    }
    if (failure) {
        // The change was not made: a confirmed change goes back to waiting (it is still due, so
        // the card offers it again), and the card is told either way.
        if (pendingBefore.is_object()) {
            const auto w = pendingBefore.find("what");
            const auto v = pendingBefore.find("value");
            // Only the entry that this very change came from goes back. With "stop" waiting and a
            // different key applied directly, the names differ and nothing is restored. A missing
            // "value" counts as null, so it matches a change that carries none.
            const bool same = w != pendingBefore.end() && w->is_string() &&
                              QString::fromStdString(w->get<std::string>()) == what &&
                              (v == pendingBefore.end() ? Value() : Value::fromJson(*v)) == value;
            if (same) impl->core->restorePending(pendingBefore);
        }
        impl->publishNow();
        std::rethrow_exception(failure);
    }
    impl->publishNow();
    co_return answer;
}

// The arguments are taken by value because the coroutine's frame must own them across the await.
QCoro::Task<Value> requestCall(std::weak_ptr<ProtectionGate::Impl> weak, ValueMap args) {
    const Value* what = args.find(QStringLiteral("what"));
    if (!what || !what->isText()) throw badArgs(QStringLiteral("what"));
    const std::optional<QString> pin = textArg(args, QStringLiteral("pin"));
    const QString w = what->toText();
    const Value value = args.value(QStringLiteral("value"));
    Op op = [w, value, pin](ProtectionCore& core) { return core.request(w, value, pin); };
    auto task = runOp(std::move(weak), std::move(op));
    co_return co_await std::move(task);
}

QCoro::Task<Value> setPinCall(std::weak_ptr<ProtectionGate::Impl> weak, ValueMap args) {
    // A missing new PIN becomes an empty text, which the core refuses as not being 4 to 8 digits,
    // so the caller gets "bad_args".
    const QString pin = textArg(args, QStringLiteral("pin")).value_or(QString());
    const std::optional<QString> oldPin = textArg(args, QStringLiteral("oldPin"));
    Op op = [pin, oldPin](ProtectionCore& core) { return core.setPin(pin, oldPin); };
    auto task = runOp(std::move(weak), std::move(op));
    co_return co_await std::move(task);
}

QCoro::Task<Value> clearPinCall(std::weak_ptr<ProtectionGate::Impl> weak, ValueMap args) {
    const std::optional<QString> pin = textArg(args, QStringLiteral("pin"));
    Op op = [pin](ProtectionCore& core) { return core.clearPin(pin); };
    auto task = runOp(std::move(weak), std::move(op));
    co_return co_await std::move(task);
}

QCoro::Task<Value> cancelCall(std::weak_ptr<ProtectionGate::Impl> weak, ValueMap) {
    Op op = [](ProtectionCore& core) {
        // Whether anything was waiting is ignored: cancelling twice answers "done" both times.
        core.cancel();
        return ProtectOutcome{QStringLiteral("done")};
    };
    auto task = runOp(std::move(weak), std::move(op));
    co_return co_await std::move(task);
}

QCoro::Task<Value> confirmCall(std::weak_ptr<ProtectionGate::Impl> weak, ValueMap) {
    Op op = [](ProtectionCore& core) { return core.confirm(); };
    auto task = runOp(std::move(weak), std::move(op));
    co_return co_await std::move(task);
}

// Only acknowledges the call; it neither reads nor changes the lock, so it needs no gate.
QCoro::Task<Value> promptShownCall(ValueMap) {
    co_return Value(ValueMap{{QStringLiteral("status"), QStringLiteral("done")}});
}

}  // namespace

BackendException protectedRefusal(ProtectionCore& core, const QString& what, const Value& value,
                                  ProtectNeeds needs) {
    const bool stop = what == QLatin1String("stop");
    // Asking for the pending change also drops a lapsed one, so an expired wait is not reported as
    // "waiting".
    const std::optional<PendingRequest> p = core.pending();
    bool waiting = false;
    if (p && p->what == what) {
        if (stop) {
            waiting = p->value.isNull();
        } else {
            // The stored value is normalized, so the new one must be too before comparing. A value
            // the key cannot take gives none and never counts as waiting.
            const std::optional<Value> normalized = ProtectionRules::normalize(what, value);
            waiting = normalized && p->value == *normalized;
        }
    }
    // "waiting" wins over the needs. The last branch takes for granted that at least one need is
    // set, as it is when a check has refused.
    QString need;
    if (waiting)
        need = QStringLiteral("waiting");
    else if (needs.pin && needs.wait)
        need = QStringLiteral("pin_wait");
    else if (needs.pin)
        need = QStringLiteral("pin");
    else
        need = QStringLiteral("wait");
    // Carries the value as the caller gave it, not its normalized form.
    ValueMap detail{
        {QStringLiteral("need"), need},
        {QStringLiteral("what"), what},
        {QStringLiteral("value"), stop ? Value() : value},
        {QStringLiteral("delayMinutes"), core.delayMinutes()},
    };
    if (waiting) detail.insert(QStringLiteral("dueAt"), core.due(*p));
    return BackendException(QStringLiteral("protected"), Value(detail).dump());
}

ProtectionGate::ProtectionGate(std::unique_ptr<ProtectionCore> core, Apply apply,
                               Publish publishFeature)
    : m_impl(std::make_shared<Impl>(
          Impl{std::move(core), std::move(apply), std::move(publishFeature), Json(), QString()})) {}

ProtectionGate::~ProtectionGate() = default;

ProtectionCore& ProtectionGate::core() {
    return *m_impl->core;
}

ValueMap ProtectionGate::section() {
    return m_impl->core->snapshot();
}

void ProtectionGate::checkSetting(const QString& key, const Value& value) {
    ProtectionCore& core = *m_impl->core;
    // This must come before the copy below: it clears out a lapsed entry, so `before` holds only
    // one that was still alive.
    const bool hadPending = core.pending().has_value();
    const Json before = core.pendingEntry();
    const std::optional<ProtectNeeds> needs = core.check(key, value);
    const bool released = hadPending && !core.pending();
    // Kept only when the change may go ahead. After a refusal no change follows that could fail,
    // so the slot is emptied, which also discards an entry left by an earlier check.
    m_impl->released = released && !needs ? before : Json();
    m_impl->releasedKey = key;
    // Published before the throw below, so the screens learn of the dropped entry even when the
    // change is refused.
    if (released) m_impl->publishNow();
    if (needs) throw protectedRefusal(core, key, value, *needs);
}

void ProtectionGate::checkStop() {
    ProtectionCore& core = *m_impl->core;
    const std::optional<ProtectNeeds> needs = core.checkStop();
    if (!needs) {
        // An allowed stop may have used up its waiting entry, so the state is published without
        // comparing.
        m_impl->publishNow();
        return;
    }
    throw protectedRefusal(core, QStringLiteral("stop"), Value(), *needs);
}

void ProtectionGate::settingApplied(const QString& key) {
    // The delay is part of the published section, so changing it makes the last published state
    // stale.
    if (key == QLatin1String("protect_delay_minutes")) m_impl->publishNow();
}

void ProtectionGate::settingFailed(const QString& key) {
    Json entry;
    // Emptied even when the key turns out not to match, so one entry can be put back at most once.
    std::swap(entry, m_impl->released);
    if (entry.is_null() || key != m_impl->releasedKey) return;
    m_impl->core->restorePending(entry);
    m_impl->publishNow();
}

std::vector<std::pair<QString, ProtectionGate::Method>> ProtectionGate::methods() {
    // Weak, so handlers kept by the backend do not keep the gate's state alive.
    const std::weak_ptr<Impl> w = m_impl;
    return {
        {QStringLiteral("protect.request"),
         [w](ValueMap a) { return requestCall(w, std::move(a)); }},
        {QStringLiteral("protect.setPin"), [w](ValueMap a) { return setPinCall(w, std::move(a)); }},
        {QStringLiteral("protect.clearPin"),
         [w](ValueMap a) { return clearPinCall(w, std::move(a)); }},
        {QStringLiteral("protect.cancel"), [w](ValueMap a) { return cancelCall(w, std::move(a)); }},
        {QStringLiteral("protect.confirm"),
         [w](ValueMap a) { return confirmCall(w, std::move(a)); }},
        {QStringLiteral("protect.promptShown"),
         [](ValueMap a) { return promptShownCall(std::move(a)); }},
    };
}

void ProtectionGate::registerWith(MemoryBackend& backend) {
    for (auto& [name, method] : methods())
        backend.registerMethod(name, method);
}

}  // namespace sorvil
