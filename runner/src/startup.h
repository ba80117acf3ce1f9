#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "shell/method_channel.h"

namespace sorvil::runner {

inline const QString kStartupChannel = QStringLiteral("sorvil/startup");

// A packaged install's start-at-login task. Its calls may block: they run on worker threads.
class StartupTaskProvider {
  public:
    virtual ~StartupTaskProvider() = default;
    // The task's state (0 disabled, 1 disabled by the user, 2 enabled, 3 disabled by policy,
    // 4 enabled by policy), or none when it cannot be read.
    virtual std::optional<int> state() = 0;
    virtual std::optional<int> requestEnable() = 0;
};

// This build is not a package: there is no task ("none"); start at login is the desktop
// backend's autostart entry.
class NoStartupTask : public StartupTaskProvider {
  public:
    std::optional<int> state() override { return std::nullopt; }
    std::optional<int> requestEnable() override { return std::nullopt; }
};

QString startupStateName(std::optional<int> state);

// Serves the startup channel: "state" and "request" are answered once a worker has asked the
// provider; any other method at once with not-implemented. Pending answers belong to this
// object and are found again by number, so an answer for a request it no longer knows is
// dropped.
class Startup : public QObject {
    Q_OBJECT
  public:
    Startup(std::shared_ptr<StartupTaskProvider> provider, Messenger* messenger,
            QObject* parent = nullptr);
    ~Startup() override;

  private:
    void handle(MethodCall call, MethodResult result);
    void finish(quint64 id, QString name);

    std::shared_ptr<StartupTaskProvider> provider_;
    QPointer<Messenger> messenger_;
    quint64 next_ = 0;
    std::map<quint64, MethodResult> pending_;
};

}  // namespace sorvil::runner
