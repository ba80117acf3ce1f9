/*
 * Gets one permission through the worship service and reports whether it was granted. worshipAsk
 * first looks at the current state, then shows the reason, then sends the request, and stops with
 * false as soon as a step fails. The final answer is either in the reply itself or in a later
 * state under "ask", tied to the request by its id.
 */
#include "features/worship/worship_ask.h"

#include <memory>

#include "features/worship/worship_info.h"

namespace sorvil {

namespace {

ValueMap worshipOf(const AppStatePtr& state) {
    return state ? state->feature(QStringLiteral("worship")) : ValueMap{};
}

// The answer belongs to this request and is final.
bool matches(const std::optional<ValueMap>& answer, const Value& id) {
    // A null id matches nothing, or a reply without an id would accept a record that has none
    // either.
    if (!answer || id.isNull()) return false;
    return answer->value(QStringLiteral("id")) == id &&
           answer->value(QStringLiteral("done")).isTrue();
}

bool granted(const std::optional<ValueMap>& answer) {
    return answer && answer->value(QStringLiteral("granted")).isTrue();
}

}  // namespace

QCoro::Task<bool> worshipAsk(ActionContext ctx, QString kind, QString reason,
                             WorshipReasonDialog dialog, std::chrono::milliseconds limit) {
    auto stateTask = ctx.backend->getState();
    const AppStatePtr state = co_await std::move(stateTask);
    if (WorshipInfo(worshipOf(state)).allowed(kind)) co_return true;
    if (ctx.attached && !ctx.attached()) co_return false;

    auto shown = dialog(reason);
    const std::optional<bool> go = co_await std::move(shown);
    // Closing the dialog, refusing, or a context that has gone away all end here, before the
    // service is asked.
    if (!go || !*go || (ctx.attached && !ctx.attached())) co_return false;

    // Listen before asking, so that an answer published before the request's id is known is
    // not missed.
    struct Wait {
        std::optional<ValueMap> latest;
    };
    // Shared with the listener, which writes into it while this coroutine is suspended.
    auto wait = std::make_shared<Wait>();
    Subscription subscription = ctx.backend->states().listen(nullptr, [wait](const AppStatePtr& s) {
        const Value ask = worshipOf(s).value(QStringLiteral("ask"));
        if (ask.isMap()) wait->latest = ask.toMap();
    });

    ValueMap args{{QStringLiteral("name"), kind}};
    std::function<QCoro::Task<Value>(SorvilBackend&)> op = [args](SorvilBackend& b) {
        return b.invoke(QStringLiteral("worship.askPermission"), args);
    };
    auto asked = runAction<Value>(ctx, std::move(op));
    const std::optional<Value> result = co_await std::move(asked);
    if (!result || !result->isMap()) {
        subscription.cancel();
        co_return false;
    }
    const ValueMap& reply = result->toMap();
    // The reply already holds the final answer, so there is no id to wait for.
    if (reply.value(QStringLiteral("done")).isTrue()) {
        subscription.cancel();
        co_return reply.value(QStringLiteral("granted")).isTrue();
    }
    const Value id = reply.value(QStringLiteral("id"));

    // If the record for id 7 was published before the reply that names 7, latest already holds it
    // and waiting would run into the limit.
    if (!matches(wait->latest, id)) {
        std::function<bool(const AppStatePtr&)> accept = [id](const AppStatePtr& s) {
            const Value ask = worshipOf(s).value(QStringLiteral("ask"));
            return ask.isMap() && matches(ask.toMap(), id);
        };
        auto next = ctx.backend->states().next(std::move(accept), limit);
        const AppStatePtr answered = co_await std::move(next);
        // No matching answer within the limit counts as not granted.
        if (!answered) {
            subscription.cancel();
            co_return false;
        }
        wait->latest = worshipOf(answered).value(QStringLiteral("ask")).toMap();
    }
    subscription.cancel();
    co_return granted(wait->latest);
}

}  // namespace sorvil
