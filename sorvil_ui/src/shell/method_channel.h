#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "state/value.h"

namespace sorvil {

// The app logic and the desktop program share one process: their method channels carry values
// by move over the event loop, with no encoding in between.
struct MethodCall {
    QString method;
    Value arguments;
};

struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    Value value{};
    QString code{};
    QString message{};
    Value details{};

    static MethodReply success(Value v = {}) { return {Kind::success, std::move(v), {}, {}, {}}; }
    static MethodReply error(QString c, QString m = {}, Value d = {}) {
        return {Kind::error, {}, std::move(c), std::move(m), std::move(d)};
    }
    static MethodReply notImplemented() { return {}; }
};

using ReplyCallback = std::function<void(MethodReply)>;

// The answer to one call, given once. It may outlive the handler that got it (an answer that
// comes later); one destroyed unanswered completes the call with the error "dropped", so no
// caller waits for ever.
class MethodResult {
  public:
    MethodResult() = default;
    MethodResult(QPointer<QObject> loop, ReplyCallback reply);
    MethodResult(MethodResult&&) noexcept = default;
    MethodResult& operator=(MethodResult&& other) noexcept;
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;
    ~MethodResult();

    void success(Value v = {}) { answer(MethodReply::success(std::move(v))); }
    void error(QString code, QString message = {}, Value details = {}) {
        answer(MethodReply::error(std::move(code), std::move(message), std::move(details)));
    }
    void notImplemented() { answer(MethodReply::notImplemented()); }
    bool answered() const { return !pending_; }

  private:
    void answer(MethodReply r);
    QPointer<QObject> loop_;
    ReplyCallback reply_;
    bool pending_ = false;
};

using MethodHandler = std::function<void(MethodCall, MethodResult)>;

// One end of named channels between two sides of one process (the app logic and the desktop
// program). Calls sent at one end reach the handlers installed at the other. Every call and
// every reply is delivered through the event loop, never inside the call that sent it. A
// channel without a handler, or an end without a peer, answers not-implemented.
class Messenger : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~Messenger() override;
    // Joins two ends; each may have one peer.
    static void pair(Messenger& a, Messenger& b);

    // Installs or (with an empty handler) removes the handler of a channel at this end.
    void setMethodCallHandler(const QString& channel, MethodHandler handler);
    bool hasHandler(const QString& channel) const { return handlers_.count(channel) != 0; }
    // Sends a call to the other end; `reply` may be empty for a call whose answer nobody
    // reads.
    void invokeMethod(const QString& channel, MethodCall call, ReplyCallback reply = {});

  private:
    void deliver(const QString& channel, MethodCall call, MethodResult result);
    std::map<QString, std::shared_ptr<MethodHandler>> handlers_;
    QPointer<Messenger> peer_;
};

}  // namespace sorvil
