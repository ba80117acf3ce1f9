#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "shell/notice_host.h"
#include "shell/texts_source.h"
#include "state/backend.h"

namespace sorvil {

// What an action needs of the view that started it, taken once before the action runs so that
// a notice can still be shown after the control has gone.
struct ActionContext {
    SorvilBackend* backend = nullptr;
    QPointer<NoticeHost> notices;  // may be absent
    const Texts* texts = nullptr;
    // Whether the view that started the action is still shown.
    std::function<bool()> attached;
    // The protection lock's flow for a refusal with the code "protected".
    std::function<QCoro::Task<>(BackendException)> onProtected;
};

// The value of an action that gives nothing.
struct Done {
    bool operator==(const Done&) const = default;
};
template <typename T>
using ActionValue = std::conditional_t<std::is_void_v<T>, Done, T>;

namespace detail {
QCoro::Task<> actionRefused(ActionContext ctx, BackendException e);
}

// Runs one backend operation for a control. Gives its result, or none when the backend refused
// it: "protected" (while the view is attached) goes to the protection flow, any other code
// becomes the notice "That did not work: ...". Other exceptions pass through to the caller.
template <typename T>
QCoro::Task<std::optional<ActionValue<T>>> runAction(
    ActionContext ctx, std::function<QCoro::Task<T>(SorvilBackend&)> action) {
    std::optional<BackendException> refused;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await action(*ctx.backend);
            co_return Done{};
        } else {
            co_return co_await action(*ctx.backend);
        }
    } catch (const BackendException& e) {
        refused = e;
    }
    co_await detail::actionRefused(std::move(ctx), *refused);
    co_return std::nullopt;
}

// The outer edge of a flow started by a view (a tap, a toggle). An exception that is not a
// backend refusal would otherwise vanish inside the detached coroutine (or, escaping an event
// handler, end the app); here it becomes the same short notice.
QCoro::Task<> guardFlow(QPointer<NoticeHost> notices, const Texts* texts,
                        std::function<QCoro::Task<>()> flow);

}  // namespace sorvil
