#include "procs.h"

#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace sorvil {

Procs::~Procs() = default;

QCoro::Task<RunResult> QtProcs::run(QString program, QStringList args, QProcessEnvironment env,
                                    int timeoutMs) {
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setProcessEnvironment(env);
    proc.setStandardInputFile(QProcess::nullDevice());

    // One single-shot timer says "over" for every way the child can end, so one await covers
    // them all; the connections die with these locals.
    QTimer over;
    over.setSingleShot(true);
    bool failedToStart = false;
    bool timedOut = false;
    QObject::connect(&proc, &QProcess::finished, &over, [&over] { over.start(0); });
    QObject::connect(&proc, &QProcess::errorOccurred, &over,
                     [&over, &failedToStart](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart) {
                             failedToStart = true;
                             over.start(0);
                         }
                     });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &proc, [&proc, &timedOut] {
        timedOut = true;
        proc.kill();
    });

    // The await below lasts while `over` runs: armed long, re-armed to 0 when the child ends.
    over.start(timeoutMs + 10000);
    limit.start(timeoutMs);
    proc.start(QIODevice::ReadOnly);
    co_await over;
    limit.stop();

    RunResult r;
    if (failedToStart) {
        r.code = 127;
        r.err = proc.errorString().toUtf8();
        co_return r;
    }
    r.out = proc.readAllStandardOutput();
    r.err = proc.readAllStandardError();
    if (timedOut) {
        r.code = -9;
    } else if (proc.exitStatus() == QProcess::CrashExit) {
        // Qt does not report which signal; a crash counts as killed.
        r.code = -9;
    } else {
        r.code = proc.exitCode();
    }
    co_return r;
}

std::optional<QString> QtProcs::startDetached(const QString& program, const QStringList& args,
                                              const QProcessEnvironment& env) {
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setProcessEnvironment(env);
    // The child must not hold the app's own terminal or pipes open after the app has gone.
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!proc.startDetached(&pid)) {
        const QString why = proc.errorString();
        return why.isEmpty() ? QStringLiteral("cannot start ") + program : why;
    }
    return std::nullopt;
}

QString runDetail(const RunResult& r) {
    const QString all = QString::fromUtf8(r.out) + QLatin1Char('\n') + QString::fromUtf8(r.err);
    QStringList kept;
    for (const QString& line : all.split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
        if (!l.trimmed().isEmpty()) kept.push_back(l);
    }
    if (kept.isEmpty()) return QStringLiteral("exit ") + QString::number(r.code);
    if (kept.size() > 6) kept = kept.mid(kept.size() - 6);
    return kept.join(QLatin1Char('\n'));
}

}  // namespace sorvil
