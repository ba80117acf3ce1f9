#include "blur_driver.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>

#include <qcoro/qcorotimer.h>
#include <climits>
#include <cmath>
#include <vector>

namespace sorvil {

namespace {

// A report line never needs more; a longer run of bytes without a line feed is dropped.
constexpr qsizetype kMaxLine = 1 << 20;

// A JSON number as an int: truncated, and held within int's range (a NaN reads 0).
int clampedInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

bool isOnState(const QString& s) {
    return s == QLatin1String("on") || s == QLatin1String("on_covers_visible");
}

// Splits the complete lines off `buffer`; a line feed ends a line, a carriage return before it
// is dropped.
std::vector<QByteArray> takeLines(QByteArray& buffer) {
    std::vector<QByteArray> lines;
    qsizetype from = 0;
    for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n', from)) {
        QByteArray line = buffer.mid(from, nl - from);
        if (line.endsWith('\r')) line.chop(1);
        lines.push_back(std::move(line));
        from = nl + 1;
    }
    buffer.remove(0, from);
    if (buffer.size() > kMaxLine) buffer.clear();
    return lines;
}

}  // namespace

BlurConfig BlurConfig::of(const SorvilSettings& s) {
    return {s.blurOn && s.blurWomen, s.blurOn && s.blurNudity, s.blurStrictness, s.blurFailCover};
}

std::size_t qHash(const BlurConfig& c, std::size_t seed) {
    return ::qHashMulti(seed, c.women, c.nudity, c.strictness, c.failCover);
}

std::optional<BlurReport> BlurReport::parse(const QByteArray& line) {
    // Bytes that are not UTF-8 become replacement characters rather than failing the line.
    const QByteArray text = QString::fromUtf8(line).toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue state = o.value(QLatin1String("state"));
    if (!state.isString()) return std::nullopt;
    BlurReport r;
    r.state = state.toString();
    const auto text_ = [&o](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    const auto number = [&o](const char* key) -> std::optional<double> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble()) return std::nullopt;
        return v.toDouble();
    };
    r.error = text_("error");
    r.backend = text_("backend");
    r.ms = number("ms");
    r.cpu = number("cpu");
    r.covers = clampedInt(number("covers").value_or(0));
    r.uncovered = clampedInt(number("uncovered").value_or(0));
    return r;
}

std::optional<BlurState> blurState(const BlurReport& r) {
    static const QHash<QString, BlurState> states{
        {QStringLiteral("starting"), BlurState::starting},
        {QStringLiteral("on"), BlurState::on},
        {QStringLiteral("on_covers_visible"), BlurState::onCoversVisible},
        {QStringLiteral("failing"), BlurState::failing},
        {QStringLiteral("models_missing"), BlurState::modelsMissing},
        {QStringLiteral("no_capture"), BlurState::noCapture},
        {QStringLiteral("no_overlay"), BlurState::noOverlay},
    };
    const auto it = states.constFind(r.state);
    if (it == states.constEnd()) return std::nullopt;
    return *it;
}

std::optional<BackendMessage> blurError(const BlurReport& r) {
    if (r.state == QLatin1String("starting") && r.error == QLatin1String("share_dialog"))
        return BackendMessage{QStringLiteral("share_dialog"), QString()};
    if (r.state == QLatin1String("failing") || r.state == QLatin1String("models_missing") ||
        r.state == QLatin1String("no_capture") || r.state == QLatin1String("no_overlay"))
        return BackendMessage{r.state, r.error};
    return std::nullopt;
}

// ---- the helper process ----

// Deletes a helper's process object after the signal being handled (it may be its own), killing
// and reaping it first when it still runs.
struct ProcessDeleter {
    void operator()(QProcess* p) const {
        p->disconnect();
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(1000);
        }
        p->deleteLater();
    }
};

struct LinuxBlur::Helper {
    std::unique_ptr<QProcess, ProcessDeleter> proc;
    QTimer watchdog;
    QByteArray out;
    QByteArray err;
    bool ended = false;
    int code = 0;
    // Called once when the process has ended.
    std::vector<std::function<void()>> onEnd;

    void end(int exitCode) {
        if (ended) return;
        ended = true;
        code = exitCode;
        watchdog.stop();
        auto calls = std::move(onEnd);
        for (auto& f : calls)
            f();
    }
};

struct LinuxBlur::Turn {
    bool done = false;
    std::function<void()> next;
    void finish() {
        done = true;
        if (auto f = std::move(next)) f();
    }
};

std::unique_ptr<LinuxBlur> LinuxBlur::findWindows(const QString& engineFolder,
                                                  QProcessEnvironment env, BlurTimings timings) {
    const QString program = engineFolder + QStringLiteral("/sorvil-blur");
    if (!QFileInfo(program).isFile()) return nullptr;
    return std::make_unique<LinuxBlur>(program, engineFolder + QStringLiteral("/models/vision"),
                                       std::move(env), timings);
}

LinuxBlur::LinuxBlur(QString program, QString modelsDir, QProcessEnvironment env,
                     BlurTimings timings, QString tokenFile)
    : m_program(std::move(program)),
      m_modelsDir(std::move(modelsDir)),
      m_tokenFile(std::move(tokenFile)),
      m_env(std::move(env)),
      m_timings(timings) {
    qRegisterMetaType<std::optional<BlurReport>>();
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        queue([this]() -> QCoro::Task<> {
            start();
            co_return;
        });
    });
}

LinuxBlur::~LinuxBlur() {
    m_restartTimer.stop();
    // The app is going: the helper gets its "quit" and the end of its input, and a short while
    // to take its covers down.
    if (const std::shared_ptr<Helper> h = std::exchange(m_helper, nullptr)) {
        h->watchdog.stop();
        if (h->proc && h->proc->state() != QProcess::NotRunning) {
            h->proc->write("quit\n");
            h->proc->closeWriteChannel();
            // A stop under way holds the helper too, so it would not be killed with the last
            // reference here: one that ignores its end of input goes now, covers and all.
            if (!h->proc->waitForFinished(m_timings.stopWaitMs)) {
                h->proc->kill();
                h->proc->waitForFinished(1000);
            }
        }
    }
}

QStringList LinuxBlur::missingModels() const {
    QStringList missing;
    for (const char* name : {"person_yolox_nano.onnx", "gender_v3.onnx", "nsfw_marqo_int8.onnx"}) {
        if (!QFileInfo(m_modelsDir + QLatin1Char('/') + QLatin1String(name)).isFile())
            missing.push_back(QLatin1String(name));
    }
    return missing;
}

qint64 LinuxBlur::helperPid() const {
    return m_helper && m_helper->proc ? m_helper->proc->processId() : 0;
}

// ---- the serial chain ----

QCoro::Task<> LinuxBlur::serial(Action action) {
    const QPointer<LinuxBlur> alive(this);
    const std::shared_ptr<Turn> previous = m_lastTurn;
    const auto mine = std::make_shared<Turn>();
    m_lastTurn = mine;
    if (previous && !previous->done) {
        // The timer is armed long and re-armed to fire at once when the previous turn ends.
        QTimer go;
        go.setSingleShot(true);
        previous->next = [&go] { go.start(0); };
        while (!previous->done) {
            go.start(INT_MAX);
            co_await go;
        }
    }
    if (!alive) co_return;
    std::exception_ptr error;
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    mine->finish();
    if (error) std::rethrow_exception(error);
}

void LinuxBlur::queue(Action action) {
    // Failures of queued work end in the chain; the next turn goes on.
    [](QPointer<LinuxBlur> self, Action a) -> QCoro::Task<> {
        if (!self) co_return;
        try {
            auto task = self->serial(std::move(a));
            co_await std::move(task);
        } catch (const std::exception& e) {
            qWarning("blur helper: %s", e.what());
        }
    }(QPointer<LinuxBlur>(this), std::move(action));
}

QCoro::Task<> LinuxBlur::apply(BlurConfig config) {
    auto task = serial([this, config]() { return applyNow(config); });
    co_await std::move(task);
}

QCoro::Task<> LinuxBlur::applyNow(BlurConfig config) {
    const QPointer<LinuxBlur> alive(this);
    const std::optional<BlurConfig> previous = m_config;
    m_config = config;
    if (!config.on()) {
        auto s = stop();
        co_await std::move(s);
        co_return;
    }
    // A helper that failed starts afresh with the new settings.
    if (m_helper && previous != config && m_latest &&
        (m_latest->state == QLatin1String("no_capture") ||
         m_latest->state == QLatin1String("no_overlay") ||
         m_latest->state == QLatin1String("failing"))) {
        auto s = stop();
        co_await std::move(s);
        if (!alive) co_return;
    }
    if (!m_helper) {
        m_restarts = 0;
        start();
        co_return;
    }
    if (!previous || previous->policy() != config.policy())
        send(QStringLiteral("policy ") + QString::number(config.policy()));
    if (!previous || previous->strictness != config.strictness)
        send(QStringLiteral("strictness ") + QString::number(config.strictness));
    if (!previous || previous->failCover != config.failCover)
        send(QStringLiteral("fail_cover ") +
             (config.failCover ? QLatin1Char('1') : QLatin1Char('0')));
}

void LinuxBlur::send(const QString& line) {
    if (!m_helper || !m_helper->proc || m_helper->ended) return;
    // A closed pipe only fails this write (SIGPIPE is ignored by Qt's process layer).
    m_helper->proc->write((line + QLatin1Char('\n')).toUtf8());
}

void LinuxBlur::publish(const std::optional<BlurReport>& report) {
    emit reported(report);
}

// ---- starting, lines, the watchdog ----

void LinuxBlur::start() {
    if (!m_config || m_config->policy() == 0 || m_helper) return;
    m_restartTimer.stop();
    m_exitText.reset();
    m_stderrTail.clear();
    if (!m_tokenFile.isEmpty()) QDir().mkpath(QFileInfo(m_tokenFile).path());

    QStringList args{QStringLiteral("--models"),
                     m_modelsDir,
                     QStringLiteral("--policy"),
                     QString::number(m_config->policy()),
                     QStringLiteral("--strictness"),
                     QString::number(m_config->strictness),
                     QStringLiteral("--fail-cover"),
                     m_config->failCover ? QStringLiteral("1") : QStringLiteral("0")};
    if (!m_tokenFile.isEmpty()) args << QStringLiteral("--token-file") << m_tokenFile;

    const QFileInfo exe(m_program);
    if (!exe.isFile() || !exe.isExecutable()) {
        m_exitText =
            QStringLiteral("cannot start ") + m_program +
            (exe.exists() ? QStringLiteral(": not executable") : QStringLiteral(": no such file"));
        m_latest.reset();
        publish(std::nullopt);
        return;
    }

    const auto h = std::make_shared<Helper>();
    h->proc.reset(new QProcess);
    QProcess* p = h->proc.get();
    p->setProgram(m_program);
    p->setArguments(args);
    // Exactly the environment the app was given; nothing of the parent's is added again.
    p->setProcessEnvironment(m_env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    // Qt's pipe ends are close-on-exec in this process, so no later child of the app (the
    // detached filter, the link tools) holds the helper's input open; only the helper's own
    // copies on 0, 1 and 2 survive its exec.
    const std::weak_ptr<Helper> weak = h;
    connect(p, &QProcess::readyReadStandardOutput, this, [this, weak] {
        const std::shared_ptr<Helper> helper = weak.lock();
        if (!helper) return;
        helper->out += helper->proc->readAllStandardOutput();
        for (const QByteArray& line : takeLines(helper->out)) {
            onLine(helper, line);
            if (helper->ended) break;
        }
    });
    connect(p, &QProcess::readyReadStandardError, this, [this, weak] {
        const std::shared_ptr<Helper> helper = weak.lock();
        if (!helper) return;
        helper->err += helper->proc->readAllStandardError();
        for (const QByteArray& line : takeLines(helper->err)) {
            if (helper != m_helper) continue;
            m_stderrTail.push_back(QString::fromUtf8(line));
            if (m_stderrTail.size() > kStderrTail) m_stderrTail.pop_front();
        }
    });
    connect(p, &QProcess::finished, this, [this, weak](int code, QProcess::ExitStatus status) {
        const std::shared_ptr<Helper> helper = weak.lock();
        if (!helper) return;
        // A helper ended by a signal N reports -N, as a forced kill does.
        const int c = status == QProcess::CrashExit ? -code : code;
        helper->end(c);
        exited(helper, c);
        std::erase(m_ending, helper);
    });
    connect(p, &QProcess::errorOccurred, this, [this, weak](QProcess::ProcessError e) {
        const std::shared_ptr<Helper> helper = weak.lock();
        if (!helper || e != QProcess::FailedToStart || helper != m_helper) return;
        // The system refused to run it: no automatic retry.
        helper->end(-1);
        m_helper.reset();
        m_exitText = helper->proc->errorString();
        m_latest.reset();
        publish(std::nullopt);
    });

    m_helper = h;
    m_stopping = false;
    m_onFor.invalidate();
    m_sinceLine.start();
    p->start(QIODevice::ReadWrite);
    if (h != m_helper) return;  // refused while starting
    m_latest = BlurReport::starting();
    publish(m_latest);
    if (h != m_helper) return;

    h->watchdog.setInterval(std::max(1, m_timings.hangLimitMs / 3));
    connect(&h->watchdog, &QTimer::timeout, this, [this, weak] {
        if (const std::shared_ptr<Helper> helper = weak.lock()) onWatchdog(helper);
    });
    h->watchdog.start();
}

void LinuxBlur::onLine(const std::shared_ptr<Helper>& helper, const QByteArray& line) {
    const std::optional<BlurReport> report = BlurReport::parse(line);
    if (!report || helper != m_helper) return;
    m_sinceLine.start();
    const bool wasOn = m_latest && isOnState(m_latest->state);
    if (isOnState(report->state)) {
        if (!m_onFor.isValid()) m_onFor.start();
        if (m_onFor.elapsed() >= m_timings.stableMs) m_restarts = 0;
    } else {
        m_onFor.invalidate();
    }
    m_latest = report;
    publish(m_latest);
    if (wasOn && report->state == QLatin1String("no_capture")) {
        // It lost the screen after working: a fresh helper gets it back.
        queue([this, helper]() { return restartHung(helper, QString()); });
    }
}

void LinuxBlur::onWatchdog(const std::shared_ptr<Helper>& helper) {
    if (helper != m_helper || !m_sinceLine.isValid()) return;
    if (m_sinceLine.elapsed() < m_timings.hangLimitMs) return;
    const QString message = QStringLiteral("the blur helper has not answered for ") +
                            QString::number(m_timings.hangLimitMs / 1000) + QStringLiteral(" s");
    // Once queued, the next tick must not queue a second kill.
    m_sinceLine.invalidate();
    queue([this, helper, message]() { return restartHung(helper, message); });
}

QCoro::Task<bool> LinuxBlur::waitEnded(std::shared_ptr<Helper> helper, int limitMs) {
    if (helper->ended) co_return true;
    // The callback may outlive this wait (when the limit comes first): it holds the timer weakly.
    const auto over = std::make_shared<QTimer>();
    over->setSingleShot(true);
    over->setTimerType(Qt::PreciseTimer);
    helper->onEnd.push_back([weak = std::weak_ptr<QTimer>(over)] {
        if (const auto t = weak.lock()) t->start(0);
    });
    over->start(limitMs);
    co_await *over;
    co_return helper->ended;
}

QCoro::Task<> LinuxBlur::restartHung(std::shared_ptr<Helper> helper, QString message) {
    if (helper != m_helper) co_return;
    if (!message.isEmpty()) {
        BlurReport failing;
        failing.state = QStringLiteral("failing");
        failing.error = message;
        m_latest = failing;
        publish(m_latest);
        if (helper != m_helper) co_return;
    }
    helper->proc->kill();
    // The restart itself comes from the exit path.
    auto wait = waitEnded(helper, INT_MAX);
    co_await std::move(wait);
}

// ---- stopping and the exit path ----

QCoro::Task<> LinuxBlur::stop() {
    const QPointer<LinuxBlur> alive(this);
    m_restartTimer.stop();
    const std::shared_ptr<Helper> h = m_helper;
    if (!h) {
        // Switched off after a crash: the old failure is no longer news.
        if (m_exitText) {
            m_exitText.reset();
            publish(std::nullopt);
        }
        co_return;
    }
    h->watchdog.stop();
    m_stopping = true;
    if (!h->ended) {
        h->proc->write("quit\n");
        h->proc->closeWriteChannel();
    }
    auto wait = waitEnded(h, m_timings.stopWaitMs);
    const bool ended = co_await std::move(wait);
    if (!alive) co_return;
    int code = h->code;
    if (!ended) {
        h->proc->kill();
        code = -9;
    }
    exited(h, code);
}

void LinuxBlur::exited(const std::shared_ptr<Helper>& helper, int code) {
    if (helper != m_helper) return;
    m_helper.reset();
    helper->watchdog.stop();
    m_latest.reset();
    // The process object lives until its own exit notice; a killed helper is reaped then.
    if (!helper->ended) m_ending.push_back(helper);
    if (m_stopping) {
        publish(std::nullopt);
        return;
    }
    QStringList lines{QStringLiteral("exit code ") + QString::number(code)};
    lines += m_stderrTail;
    m_exitText = lines.join(QLatin1Char('\n'));
    publish(std::nullopt);
    if (m_restarts < kMaxRestarts && m_config && m_config->on() && !m_helper) {
        ++m_restarts;
        m_restartTimer.start(m_timings.restartDelayMs);
    }
}

}  // namespace sorvil
