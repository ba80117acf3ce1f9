// The host that runs our own sorvil-filter program from the engine folder beside the app
// (the class keeps the name it has on Windows). It starts the filter detached, stops and reads
// it through its commands and the files in its state folder ("state.json", "filter.log",
// "levels.txt"), and keeps start at login as XDG autostart entries.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "autostart_entry.h"
#include "filter_host.h"
#include "procs.h"

namespace sorvil {

struct EngineSetup {
    // The folder "engine" beside the app's executable.
    QString engineFolder{};
    // The filter's state folder; empty: <local state>/Sorvil/filter.
    QString stateDir{};
    // The settings file the filter is told to read (the app's own).
    QString settingsFile{};
    // Empty: AutostartEntries::defaultFolder().
    QString autostartFolder{};
    // Passed whole to every program the host starts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::shared_ptr<Procs> procs{};
    // Wall-clock milliseconds since 1970.
    std::function<qint64()> wallMs{};
    // The operating system's version text.
    QString osVersion{};
    int pollMs = 300;
    int startWaitMs = 8000;
    int commandTimeoutMs = 30000;
    int statusTimeoutMs = 10000;
};

class WindowsEngine : public FilterHost {
  public:
    // The host, or none when the filter program is not in the engine folder.
    static std::unique_ptr<WindowsEngine> find(EngineSetup setup);
    explicit WindowsEngine(EngineSetup setup);

    HostStep start() override;
    HostStep stop() override;
    QCoro::Task<EngineStatus> status() override;
    HostStep preflight() override;
    HostStep installIfNeeded() override;
    HostStep setDetector(bool on) override;
    HostStep setStereo(bool on) override;
    HostStep setKeepSilent(bool on) override;
    HostStep restart() override;
    HostStep setAutostart(bool on) override;
    void writeNotice(const QString& title, const QString& text) override;
    QString journal(int lines = 6) const override;
    QString filterLogTail(int maxBytes = 3000) const override;
    QString bundledVersion() const override;
    std::optional<QString> installedVersion() const override;
    bool hasDetector() const override;
    bool hasSingingModel() const override;
    QString engineFolder() const override { return m_setup.engineFolder; }
    bool runsFilterProgram() const override { return true; }
    bool levelsStored() const override;
    QCoro::Task<> restoreLevels() override;
    std::vector<PlayingApp> playingApps() const override;

    QString exe() const;
    QString stateDir() const { return m_setup.stateDir; }
    QString stateFile() const { return m_setup.stateDir + QStringLiteral("/state.json"); }
    QString logFile() const { return m_setup.stateDir + QStringLiteral("/filter.log"); }
    QString levelsFile() const { return m_setup.stateDir + QStringLiteral("/levels.txt"); }
    QString desktopApp() const;
    const AutostartEntries& autostart() const { return m_autostart; }
    bool autostartOn() const { return m_autostart.filterEntryExists(); }
    // The arguments of "run" (the filter is always told its folders: it would otherwise pick
    // its own, which need not be the ones the app reads).
    QStringList runArgs() const;

    static QString defaultStateDir();
    // A state file's text (or the "status" command's output) read at `nowMs`.
    static EngineStatus parseStatus(const QString& text, bool autostart, qint64 nowMs);
    // The start failure text: the log lines written since `sinceMs`, or the fixed text.
    static QString startFailure(const QString& logTail, qint64 sinceMs);
    static bool restoreAtOpen(const QString& activeState, bool autostart, bool holdSilence,
                              bool levelsStored);
    static std::vector<PlayingApp> appsFrom(const QString& text);
    // The build number in a Windows version text; none without one.
    static std::optional<int> windowsBuild(const QString& versionText);

    // Milliseconds a state file's time may lie ahead of the clock and still count as fresh.
    static constexpr qint64 kAheadMs = 3000;

  private:
    // Runs one of the filter's commands on its state folder.
    QCoro::Task<RunResult> command(QString name, int timeoutMs);
    qint64 now() const;
    QString readText(const QString& path, qint64 maxBytes = -1) const;
    EngineSetup m_setup;
    AutostartEntries m_autostart;
};

}  // namespace sorvil
