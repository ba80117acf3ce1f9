// Child programs of the app: every one gets an argument vector (never a shell line), and none is
// waited for by blocking the event loop.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>
#include <optional>

namespace sorvil {

struct RunResult {
    // The exit code; 127 when the program could not be started (the reason is in `err`), -N when
    // a signal N ended it (also when the time limit ran out: -9).
    int code = 0;
    QByteArray out{};
    QByteArray err{};
};

class Procs {
  public:
    virtual ~Procs();
    // Runs the program to its end, at most `timeoutMs`, then kills it.
    virtual QCoro::Task<RunResult> run(QString program, QStringList args, QProcessEnvironment env,
                                       int timeoutMs) = 0;
    // Starts a program that outlives the app, its standard streams on /dev/null. The reason
    // when it could not be started, else none.
    virtual std::optional<QString> startDetached(const QString& program, const QStringList& args,
                                                 const QProcessEnvironment& env) = 0;
};

// QProcess behind both.
class QtProcs : public Procs {
  public:
    QCoro::Task<RunResult> run(QString program, QStringList args, QProcessEnvironment env,
                               int timeoutMs) override;
    std::optional<QString> startDetached(const QString& program, const QStringList& args,
                                         const QProcessEnvironment& env) override;
};

// A run's detail for messages: its output and then its error output, split into lines, blank
// lines dropped, the last 6 joined with line breaks; "exit N" when nothing is left.
QString runDetail(const RunResult& r);

}  // namespace sorvil
