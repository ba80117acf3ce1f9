/*
 * Turns failed actions and flows into something the user sees: the protection flow or a short
 * notice.
 */
#include "shell/action.h"

namespace sorvil {

namespace detail {

QCoro::Task<> actionRefused(ActionContext ctx, BackendException e) {
    if (e.code() == QLatin1String("protected") && ctx.attached && ctx.attached() &&
        ctx.onProtected) {
        // Awaited, so runAction returns only after the protection flow has finished.
        co_await ctx.onProtected(e);
        co_return;
    }
    if (ctx.notices && ctx.texts)
        ctx.notices->show(ctx.texts->actionFailed(e.detail().isEmpty() ? e.code() : e.detail()));
}

}  // namespace detail

QCoro::Task<> guardFlow(QPointer<NoticeHost> notices, const Texts* texts,
                        std::function<QCoro::Task<>()> flow) {
    std::optional<QString> failure;
    try {
        co_await flow();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // The notice host is checked only now, because it may have been destroyed while the flow was
    // suspended.
    if (failure && notices && texts) notices->show(texts->actionFailed(*failure));
}

}  // namespace sorvil
