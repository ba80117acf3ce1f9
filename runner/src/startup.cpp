/*
 * Answers start-at-login questions on a method channel without blocking the event loop. An
 * accepted call gets a number, and its result object waits in pending_ while a pool thread asks
 * the provider. The answer returns through a queued call, and finish looks the number up and
 * replies. The worker does not touch pending_, so the map needs no lock.
 */
#include "startup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace sorvil::runner {

QString startupStateName(std::optional<int> state) {
    if (!state) return QStringLiteral("none");
    switch (*state) {
        case 0:
            return QStringLiteral("disabled");
        case 1:
            return QStringLiteral("disabledByUser");
        case 2:
            return QStringLiteral("enabled");
        case 3:
            return QStringLiteral("disabledByPolicy");
        case 4:
            return QStringLiteral("enabledByPolicy");
        default:
            return QStringLiteral("unknown");
    }
}

Startup::Startup(std::shared_ptr<StartupTaskProvider> provider, Messenger* messenger,
                 QObject* parent)
    : QObject(parent), provider_(std::move(provider)), messenger_(messenger) {
    messenger_->setMethodCallHandler(kStartupChannel, [this](MethodCall call, MethodResult r) {
        handle(std::move(call), std::move(r));
    });
}

Startup::~Startup() {
    if (messenger_) messenger_->setMethodCallHandler(kStartupChannel, {});
    // Whatever is still pending completes with "dropped" as its result objects go.
}

void Startup::handle(MethodCall call, MethodResult result) {
    const bool request = call.method == QStringLiteral("request");
    if (!request && call.method != QStringLiteral("state")) {
        result.notImplemented();
        return;
    }
    const quint64 id = ++next_;
    pending_.emplace(id, std::move(result));
    QPointer<Startup> self(this);
    // The worker holds its own share of the provider, which therefore survives if this object is
    // destroyed during the call.
    std::shared_ptr<StartupTaskProvider> provider = provider_;
    QThreadPool::globalInstance()->start([self, provider, request, id] {
        std::optional<int> s = provider->state();
        // Enabling is tried from plain "disabled" alone. State 0 with requestEnable giving 2
        // answers "enabled"; state 1 answers "disabledByUser" without a try.
        if (request && s && *s == 0) s = provider->requestEnable();
        const QString name = startupStateName(s);
        // Back to the loop's thread; dropped there if this object is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, name] {
                if (self) self->finish(id, name);
            },
            Qt::QueuedConnection);
    });
}

void Startup::finish(quint64 id, QString name) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    MethodResult r = std::move(it->second);
    pending_.erase(it);
    r.success(Value(name));
}

}  // namespace sorvil::runner
