// How the desktop backend drives the sound filter: the host interface and its reading of the
// filter's condition. Expected failures come back as BackendMessage values, never as exceptions.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>
#include <optional>
#include <utility>
#include <vector>

#include "state/backend.h"

namespace sorvil {

class LinuxEngine;

// The host's reading of the filter's state file.
struct EngineStatus {
    bool running = false;
    QString subState = QStringLiteral("stopped");
    // The filter's own engine report.
    QString engine{};
    // The state file's text, trimmed.
    QString raw{};
    // Restarts in the last minute as the host counts them.
    int restarts = 0;
    // "active", "activating", "inactive" or "failed".
    QString activeState = QStringLiteral("inactive");
    bool autostart = false;

    bool down() const { return subState.startsWith(QLatin1String("down")); }
    bool detectorFailed() const { return engine.startsWith(QLatin1String("detector not loaded")); }
    bool modelFailed() const { return engine.startsWith(QLatin1String("model not loaded")); }
};

// An app the filter reports as playing: its program name and display name.
struct PlayingApp {
    QString exe{};
    QString name{};
    bool operator==(const PlayingApp&) const = default;
};

using HostStep = QCoro::Task<std::optional<BackendMessage>>;

class FilterHost {
  public:
    virtual ~FilterHost();

    virtual HostStep start() = 0;
    virtual HostStep stop() = 0;
    virtual QCoro::Task<EngineStatus> status() = 0;
    virtual HostStep preflight() = 0;
    virtual HostStep installIfNeeded() = 0;
    virtual HostStep setDetector(bool on) = 0;
    virtual HostStep setStereo(bool on) = 0;
    virtual HostStep setKeepSilent(bool on) = 0;
    virtual HostStep restart() = 0;
    virtual HostStep setAutostart(bool on) = 0;
    // Settings the host keeps itself; none when it keeps none.
    virtual std::optional<bool> stereoSet() const { return std::nullopt; }
    virtual std::optional<bool> keepSilentSet() const { return std::nullopt; }
    // The texts of the notice shown when the filter stops on its own.
    virtual void writeNotice(const QString& title, const QString& text) = 0;
    virtual QString journal(int lines = 6) const = 0;
    virtual QString filterLogTail(int maxBytes = 3000) const = 0;
    virtual QString bundledVersion() const = 0;
    virtual std::optional<QString> installedVersion() const = 0;
    virtual bool hasDetector() const = 0;
    virtual bool hasSingingModel() const = 0;
    // The folder of the filter program and its models.
    virtual QString engineFolder() const = 0;

    // Only a host that runs our own filter program keeps stored levels and reports the apps
    // it filters.
    virtual bool runsFilterProgram() const { return false; }
    virtual bool levelsStored() const { return false; }
    virtual QCoro::Task<> restoreLevels();
    virtual std::vector<PlayingApp> playingApps() const { return {}; }

    // The Linux service host behind this host, when there is one.
    virtual LinuxEngine* linuxEngine() { return nullptr; }
};

}  // namespace sorvil
