// The screen blur helper's driver: finds `sorvil-blur` and its models beside the app, starts it
// with the blur settings, sends only the changed settings on its standard input, reads its
// one-line JSON state reports, restarts it after a crash or a hang (a few times in a row at
// most) and stops it with "quit" and, when that is ignored, a kill.
//
// Everything runs on the event loop. Setting changes, timed restarts and forced restarts pass
// through one serial chain, so they never overlap; every callback of a helper process checks
// that the process is still the current one, so late lines and exit notices of an old helper
// change nothing.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/backend.h"
#include "state/settings.h"

class QProcess;

namespace sorvil {

// What the helper is told.
struct BlurConfig {
    bool women = false;
    bool nudity = false;
    int strictness = 0;
    bool failCover = true;

    bool on() const { return women || nudity; }
    // Bit 1 women, bit 2 nudity.
    int policy() const { return (women ? 1 : 0) + (nudity ? 2 : 0); }
    // Both kinds are gated by the blur's main switch.
    static BlurConfig of(const SorvilSettings& s);
    bool operator==(const BlurConfig&) const = default;
};

std::size_t qHash(const BlurConfig& c, std::size_t seed = 0);

// One parsed state line of the helper.
struct BlurReport {
    QString state{};
    QString error{};
    std::optional<double> ms{};
    std::optional<double> cpu{};
    int covers = 0;
    QString backend{};
    int uncovered = 0;
    bool operator==(const BlurReport&) const = default;

    // A JSON object with a text "state", else none. Numbers are truncated and held within the
    // range of an int; the bytes are read as UTF-8, leniently.
    static std::optional<BlurReport> parse(const QByteArray& line);
    // What is published as soon as a helper has been started.
    static BlurReport starting() { return {QStringLiteral("starting")}; }
};

std::optional<BlurState> blurState(const BlurReport& r);
std::optional<BackendMessage> blurError(const BlurReport& r);

// The driver's durations; tests scale them down.
struct BlurTimings {
    int restartDelayMs = 3000;
    // No accepted line for this long counts as a hang; checked every third of it.
    int hangLimitMs = 15000;
    // This long of uninterrupted "on" reports forgives the earlier restarts.
    int stableMs = 60000;
    // How long a helper gets to end after "quit".
    int stopWaitMs = 3000;
};

class LinuxBlur : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxRestarts = 3;
    static constexpr int kStderrTail = 6;

    // The helper "sorvil-blur" in the engine folder with its models in "models/vision"; none
    // when the program is not there.
    static std::unique_ptr<LinuxBlur> findWindows(const QString& engineFolder,
                                                  QProcessEnvironment env,
                                                  BlurTimings timings = {});

    LinuxBlur(QString program, QString modelsDir, QProcessEnvironment env, BlurTimings timings = {},
              QString tokenFile = {});
    ~LinuxBlur() override;

    const QString& program() const { return m_program; }
    const QString& modelsDir() const { return m_modelsDir; }
    // The model files the helper needs that are not in the models folder.
    QStringList missingModels() const;

    // Tells the helper the new settings (starting or stopping it); returns when done.
    QCoro::Task<> apply(BlurConfig config);

    const std::optional<BlurConfig>& config() const { return m_config; }
    const std::optional<BlurReport>& latest() const { return m_latest; }
    // Why the helper last ended or could not start.
    const std::optional<QString>& exitText() const { return m_exitText; }
    int restartCount() const { return m_restarts; }
    // The running helper's process id, 0 without one.
    qint64 helperPid() const;
    bool restartPending() const { return m_restartTimer.isActive(); }

  signals:
    // Every report in order; none means that no helper runs.
    void reported(const std::optional<sorvil::BlurReport>& report);

  private:
    struct Helper;
    using Action = std::function<QCoro::Task<>()>;

    QCoro::Task<> serial(Action action);
    void queue(Action action);
    QCoro::Task<> applyNow(BlurConfig config);
    void send(const QString& line);
    void start();
    QCoro::Task<> stop();
    QCoro::Task<> restartHung(std::shared_ptr<Helper> helper, QString message);
    void exited(const std::shared_ptr<Helper>& helper, int code);
    void onLine(const std::shared_ptr<Helper>& helper, const QByteArray& line);
    void onWatchdog(const std::shared_ptr<Helper>& helper);
    void publish(const std::optional<BlurReport>& report);
    // Waits until the helper has ended or `limitMs` has gone by; true when it ended.
    static QCoro::Task<bool> waitEnded(std::shared_ptr<Helper> helper, int limitMs);

    const QString m_program;
    const QString m_modelsDir;
    const QString m_tokenFile;
    const QProcessEnvironment m_env;
    const BlurTimings m_timings;

    std::shared_ptr<Helper> m_helper;
    // Helpers already given up on whose exit notice has not come yet.
    std::vector<std::shared_ptr<Helper>> m_ending;
    std::optional<BlurConfig> m_config;
    std::optional<BlurReport> m_latest;
    std::optional<QString> m_exitText;
    bool m_stopping = false;
    int m_restarts = 0;
    QTimer m_restartTimer;
    QElapsedTimer m_sinceLine;
    QElapsedTimer m_onFor;
    QStringList m_stderrTail;

    // The serial chain: a turn ends when its action has finished, successfully or not.
    struct Turn;
    std::shared_ptr<Turn> m_lastTurn;
};

}  // namespace sorvil

Q_DECLARE_METATYPE(std::optional<sorvil::BlurReport>)
