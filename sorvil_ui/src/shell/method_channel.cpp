/*
 * Carries method calls between two paired messengers and brings one reply back for each delivered
 * call. invokeMethod queues the call on the sender's loop, deliver finds the peer's handler, and
 * the MethodResult handed to it queues the reply on the sender's loop again.
 */
#include "shell/method_channel.h"

#include <QMetaObject>

namespace sorvil {

MethodResult::MethodResult(QPointer<QObject> loop, ReplyCallback reply)
    : loop_(std::move(loop)), reply_(std::move(reply)), pending_(true) {}

MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
    if (this != &other) {
        // Overwriting a pending result answers it first, so its caller is not left waiting.
        if (pending_) answer(MethodReply::error(QStringLiteral("dropped")));
        loop_ = std::move(other.loop_);
        reply_ = std::move(other.reply_);
        pending_ = other.pending_;
        other.pending_ = false;
    }
    return *this;
}

MethodResult::~MethodResult() {
    if (pending_) answer(MethodReply::error(QStringLiteral("dropped")));
}

void MethodResult::answer(MethodReply r) {
    if (!pending_) return;
    // Cleared before anything else, so a second answer is ignored. If the loop object has gone,
    // the reply is discarded.
    pending_ = false;
    if (!reply_ || !loop_) return;
    QMetaObject::invokeMethod(
        loop_.data(),
        [reply = std::move(reply_), r = std::move(r)]() mutable { reply(std::move(r)); },
        Qt::QueuedConnection);
}

Messenger::~Messenger() {
    // The link is a plain pointer, so the surviving end must forget this one.
    if (peer_) peer_->peer_ = nullptr;
}

void Messenger::pair(Messenger& a, Messenger& b) {
    a.peer_ = &b;
    b.peer_ = &a;
}

void Messenger::setMethodCallHandler(const QString& channel, MethodHandler handler) {
    if (handler)
        handlers_[channel] = std::make_shared<MethodHandler>(std::move(handler));
    else
        handlers_.erase(channel);
}

void Messenger::invokeMethod(const QString& channel, MethodCall call, ReplyCallback reply) {
    // If this end is destroyed before the queued call runs, Qt drops the call and no reply is
    // made.
    QPointer<Messenger> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, channel, call = std::move(call), reply = std::move(reply)]() mutable {
            // The reply comes back through this end's loop, even when the peer has gone.
            MethodResult result(self.data(), std::move(reply));
            // Checked when the call runs, not when it was queued, since the peer may have gone in
            // between.
            if (!self->peer_) {
                result.notImplemented();
                return;
            }
            self->peer_->deliver(channel, std::move(call), std::move(result));
        },
        Qt::QueuedConnection);
}

void Messenger::deliver(const QString& channel, MethodCall call, MethodResult result) {
    // Looked up when the call arrives, so a handler removed meanwhile is not called; the copy
    // keeps it alive while it runs even if it removes itself.
    const auto it = handlers_.find(channel);
    if (it == handlers_.end()) {
        result.notImplemented();
        return;
    }
    const std::shared_ptr<MethodHandler> handler = it->second;
    (*handler)(std::move(call), std::move(result));
}

}  // namespace sorvil
