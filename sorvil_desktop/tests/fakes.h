// Recording stand-ins for the host and for child programs, and a private temporary folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <deque>
#include <ostream>

#include "filter_host.h"
#include "linux_engine.h"
#include "procs.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Googletest finds PrintTo by the namespace of its argument, and Qt's types are in the global one.
// Moved into sorvil::test, these overloads would no longer be found.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "{" << l.join("|").toStdString() << "}";
}

namespace sorvil::test {

// Missing parent folders are made first and old content is replaced. The file closes when the
// function returns, so a test can read the bytes straight afterwards.
inline void writeText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// A file that is missing or cannot be opened gives the same empty result as an empty file. Where
// the difference matters, a test has to check that the file exists.
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Child programs that never run: each call is recorded and answered from a script keyed by the
// program's file name and its first argument ("sorvil-filter status"), else by the file name.
class FakeProcs : public Procs {
  public:
    struct Call {
        QString program;
        QStringList args;
        QProcessEnvironment env;
        bool detached = false;
    };
    // Holds waited and detached calls together, in the order they were made. A reference into it
    // does not outlive the next recorded call, since the vector may move its elements.
    std::vector<Call> calls;
    // An answer is not used up: it is given at each matching call until the test replaces it.
    QMap<QString, RunResult> results;
    QMap<QString, QString> startErrors;
    // Called at each detached start (a fake filter that writes its state file, for example).
    std::function<void(const Call&)> onStart;

    // The folder and the later arguments are left out: "/opt/sorvil/engine/sorvil-filter" with
    // "status", "--dir", "/x" gives "sorvil-filter status". A test that cares about the rest looks
    // into calls.
    static QString keyOf(const QString& program, const QStringList& args) {
        const QString name = QFileInfo(program).fileName();
        return args.isEmpty() ? name : name + QLatin1Char(' ') + args.first();
    }
    QStringList log() const {
        QStringList out;
        for (const Call& c : calls)
            out << (c.detached ? QStringLiteral("detached ") : QString()) +
                       keyOf(c.program, c.args);
        return out;
    }

    // The parameters are taken by value because a coroutine may outlive its caller's temporaries.
    // The last one is ignored.
    QCoro::Task<RunResult> run(QString program, QStringList args, QProcessEnvironment env,
                               int) override {
        calls.push_back({program, args, env, false});
        const QString key = keyOf(program, args);
        // The key with the first argument is tried before the bare file name, so one command can
        // be answered apart from the program's general answer.
        if (results.contains(key)) co_return results.value(key);
        const QString name = QFileInfo(program).fileName();
        if (results.contains(name)) co_return results.value(name);
        // 127 is the code a shell gives for a command it cannot find, so a program left out of the
        // script looks like one that is not installed.
        co_return RunResult{127, {}, "no such program"};
    }
    std::optional<QString> startDetached(const QString& program, const QStringList& args,
                                         const QProcessEnvironment& env) override {
        // Recorded before the outcome is decided, so that a refused start shows up in calls too.
        calls.push_back({program, args, env, true});
        const QString key = keyOf(program, args);
        // A scripted error ends the start here, and onStart is not called: a program that did not
        // start writes no state.
        if (startErrors.contains(key)) return startErrors.value(key);
        if (onStart) onStart(calls.back());
        return std::nullopt;
    }
};

// A host whose every step is recorded and answered from a script.
class FakeHost : public FilterHost {
  public:
    QStringList log;
    QMap<QString, BackendMessage> failures;  // step name -> message it gives
    std::deque<EngineStatus> statuses;       // consumed one a read; the last one stays
    // The answer while the statuses queue is empty. Each read from the queue also overwrites it.
    EngineStatus status_{};
    // While true, status reads wait.
    bool holdStatus = false;
    // Counted before the hold, so a test can tell that a read has begun and is waiting.
    int statusReads = 0;
    QString version = QStringLiteral("1.4.0");
    std::optional<QString> installed = QStringLiteral("1.4.0");
    bool detector = true;
    bool singingModel = true;
    bool program = true;
    bool stored = false;
    std::vector<PlayingApp> apps;
    // Empty stands for "not set", apart from on and off. The setters below only record the call,
    // so a test that wants a new value to be read back has to store it here itself.
    std::optional<bool> stereo;
    std::optional<bool> silent;
    // Null unless a test puts an engine here; linuxEngine() lends the pointer and this host keeps
    // ownership.
    std::unique_ptr<LinuxEngine> service;
    QString folder = QStringLiteral("/opt/sorvil/engine");

    // The name is both the log entry and the key into failures, and it includes the switch
    // position: a failure for "setStereo(on)" leaves "setStereo(off)" working. A failure is
    // repeated until the test removes it.
    HostStep step(QString name) {
        log << name;
        if (failures.contains(name)) co_return failures.value(name);
        co_return std::nullopt;
    }
    static QString onOff(bool on) { return on ? QStringLiteral("(on)") : QStringLiteral("(off)"); }

    HostStep start() override { return step(QStringLiteral("start")); }
    HostStep stop() override { return step(QStringLiteral("stop")); }
    QCoro::Task<EngineStatus> status() override {
        ++statusReads;
        // Sleeping in short steps gives control back to the event loop, so the test can go on and
        // clear the flag.
        while (holdStatus)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!statuses.empty()) {
            status_ = statuses.front();
            // The last entry is never removed. With starting and running queued, the first read
            // gives starting, and the second and all later ones give running.
            if (statuses.size() > 1) statuses.pop_front();
        }
        co_return status_;
    }
    HostStep preflight() override { return step(QStringLiteral("preflight")); }
    HostStep installIfNeeded() override { return step(QStringLiteral("installIfNeeded")); }
    HostStep setDetector(bool on) override {
        return step(QStringLiteral("setDetector") + onOff(on));
    }
    HostStep setStereo(bool on) override { return step(QStringLiteral("setStereo") + onOff(on)); }
    HostStep setKeepSilent(bool on) override {
        return step(QStringLiteral("setKeepSilent") + onOff(on));
    }
    HostStep restart() override { return step(QStringLiteral("restart")); }
    HostStep setAutostart(bool on) override {
        return step(QStringLiteral("setAutostart") + onOff(on));
    }
    std::optional<bool> stereoSet() const override { return stereo; }
    std::optional<bool> keepSilentSet() const override { return silent; }
    void writeNotice(const QString& title, const QString& text) override {
        log << QStringLiteral("writeNotice ") + title + QStringLiteral(" / ") + text;
    }
    // The answer contains the number asked for, so a test can see in a report how many lines its
    // caller requested.
    QString journal(int lines) const override {
        return QStringLiteral("journal ") + QString::number(lines);
    }
    QString filterLogTail(int maxBytes) const override {
        return QStringLiteral("log tail ") + QString::number(maxBytes);
    }
    QString bundledVersion() const override { return version; }
    std::optional<QString> installedVersion() const override { return installed; }
    bool hasDetector() const override { return detector; }
    bool hasSingingModel() const override { return singingModel; }
    QString engineFolder() const override { return folder; }
    bool runsFilterProgram() const override { return program; }
    bool levelsStored() const override { return stored; }
    // Does not go through step(), so an entry in failures has no effect on it.
    QCoro::Task<> restoreLevels() override {
        log << QStringLiteral("restoreLevels");
        co_return;
    }
    std::vector<PlayingApp> playingApps() const override { return apps; }
    LinuxEngine* linuxEngine() override { return service.get(); }
};

// Running follows from the sub state alone, as in the check of parseStatus in the engine tests, so
// "active" with any other sub state is not running.
inline EngineStatus statusOf(QString activeState, QString subState, QString engine = {},
                             int restarts = 0) {
    EngineStatus s;
    s.activeState = std::move(activeState);
    s.subState = std::move(subState);
    s.engine = std::move(engine);
    s.restarts = restarts;
    // Reads the member, because the parameter was moved from above.
    s.running = s.subState == QLatin1String("running");
    return s;
}
inline EngineStatus runningStatus(QString engine = {}, int restarts = 0) {
    return statusOf(QStringLiteral("active"), QStringLiteral("running"), std::move(engine),
                    restarts);
}
inline EngineStatus stoppedStatus() {
    return statusOf(QStringLiteral("inactive"), QStringLiteral("stopped"));
}
// The sub state is the same text that parseStatus gives for a filter that ended.
inline EngineStatus downStatus() {
    return statusOf(QStringLiteral("failed"), QStringLiteral("down (the filter process ended)"));
}
inline EngineStatus startingStatus() {
    return statusOf(QStringLiteral("activating"), QString());
}

}  // namespace sorvil::test
