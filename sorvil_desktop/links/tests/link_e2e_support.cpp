/*
 * Gives the link tests real surroundings: a local web server child, a temporary engine folder with
 * symbolic links to the tools and models, and wrapper scripts placed first on PATH that log their
 * calls to files. A bench must exist before the tools are looked up, because the lookup finds the
 * downloader wrapper through PATH. The saver it makes reports back into the bench, which records
 * the states and inspects processes and folders at each end. The remaining helpers inspect media
 * files through ffmpeg and wait while events are processed.
 */
#include "link_e2e_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

namespace sorvil::test {

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// The file is closed before it is made executable and run, since Linux refuses to execute a file
// that is still open for writing.
void writeScript(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a script");
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

// The local static starts the server on first use and ends it at normal program exit; if the
// constructor throws, the next call tries again.
LinkSite& LinkSite::get() {
    static LinkSite site;
    return site;
}

LinkSite::LinkSite() {
    const QString script =
        env("SORVIL_SOURCE_DIR") + QStringLiteral("/sorvil_desktop/links/tests/link_server.py");
    // Errors go straight to the test's own error output, which leaves standard output to the port
    // line read below.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Ends with a test that crashes: left running, it would hold the test's output open.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server.start(QStringLiteral("/usr/bin/python3"), {script, m_dir.path()});
    if (!m_server.waitForStarted(30000)) throw std::runtime_error("the web site did not start");
    QElapsedTimer clock;
    clock.start();
    // Waits until the port is known, the server has ended or 180 seconds have passed. Each turn
    // blocks for at most a second, so an early exit is noticed soon.
    while (m_port == 0 && clock.elapsed() < 180000 && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(1000);
        while (m_server.canReadLine()) {
            const QString line = QString::fromUtf8(m_server.readLine()).trimmed();
            // "PORT 8080" gives 8080; other lines are skipped, and an unreadable number gives 0,
            // which keeps the loop waiting.
            if (line.startsWith(QLatin1String("PORT "))) m_port = line.mid(5).toInt();
        }
    }
    if (m_port == 0) throw std::runtime_error("the web site gave no port");
}

LinkSite::~LinkSite() {
    if (m_server.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_server.processId()), SIGKILL);
        // Reaps the killed child, so that QProcess is not destroyed while its process still runs.
        m_server.waitForFinished(10000);
    }
}

QString LinkSite::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

// The chosen models are linked under the fixed names LinkTools::find looks for, so a test swaps
// the model without the saver knowing. Without a detector its folder stays empty and the tools
// carry no detector model.
LinkBench::LinkBench(const QString& filterModel, const std::optional<QString>& detector) {
    const QString models = env("SORVIL_TEST_MODELS_DIR");
    QDir().mkpath(engine() + QStringLiteral("/models/dfn3"));
    QDir().mkpath(engine() + QStringLiteral("/models/detector"));
    QDir().mkpath(root() + QStringLiteral("/bin"));
    QFile::link(env("SORVIL_ENGINE_DIR") + QStringLiteral("/kd-process"),
                engine() + QStringLiteral("/kd-process"));
    QFile::link(models + QLatin1Char('/') + filterModel,
                engine() + QStringLiteral("/models/dfn3/dfn3_stream_int8.onnx"));
    if (detector)
        QFile::link(models + QLatin1Char('/') + *detector,
                    engine() + QStringLiteral("/models/detector/detector_v1.onnx"));

    const QByteArray bin = (root() + QStringLiteral("/bin")).toUtf8();
    // Adds one line to the log for a call with -J, which asks for a description, and then becomes
    // the real downloader. The absolute path keeps the wrapper from finding itself on PATH, and
    // exec keeps the process id, so killing the child hits the downloader itself.
    writeScript(root() + QStringLiteral("/bin/yt-dlp"),
                "#!/bin/sh\n"
                "for a in \"$@\"; do [ \"$a\" = -J ] && echo J >> '" +
                    bin +
                    "/resolves'; done\n"
                    "exec /usr/bin/yt-dlp \"$@\"\n");
    // Logs its arguments and exits with the code stored by setOpenExit, or 0 while no such file
    // exists.
    writeScript(root() + QStringLiteral("/bin/xdg-open"),
                "#!/bin/sh\n"
                "echo \"$*\" >> '" +
                    bin +
                    "/opened'\n"
                    "code=$(cat '" +
                    bin +
                    "/open-exit' 2>/dev/null || echo 0)\n"
                    "exit $code\n");
    // PATH belongs to the whole process, so benches alive at the same time must end in reverse
    // order for the old value to come back.
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", bin + ":" + m_oldPath);
}

LinkBench::~LinkBench() {
    qputenv("PATH", m_oldPath);
}

int LinkBench::resolves() const {
    QFile f(root() + QStringLiteral("/bin/resolves"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

QStringList LinkBench::opened() const {
    QFile f(root() + QStringLiteral("/bin/opened"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LinkBench::setOpenExit(int code) {
    QFile f(root() + QStringLiteral("/bin/open-exit"));
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(code));
}

// The callback holds a pointer to this bench, so the bench must outlive the saver, whose
// destructor can still report a cancelled save.
std::unique_ptr<LinkSaver> LinkBench::saver(int resolveTimeoutMs) {
    const auto tools = LinkTools::find(engine());
    if (!tools) throw std::runtime_error("the link tools were not found");
    LinkSaver::Config config;
    config.tools = *tools;
    config.workFolder = work();
    config.folders = {videos(), music()};
    config.resolveTimeoutMs = resolveTimeoutMs;
    config.onChange = [this](const LinkSaveInfo& info) {
        states.push_back(info);
        if (info.phase != LinkSavePhase::done && info.phase != LinkSavePhase::failed) return;
        // Looked at inside the callback, because a check after the save went idle could not tell
        // whether the end was told before the clean-up.
        bool clean = livingChildren(keep).empty();
        for (const QString& e : entries(work()))
            if (e.startsWith(QLatin1String("save-"))) clean = false;
        cleanAtEnd.push_back(clean);
    };
    return std::make_unique<LinkSaver>(config);
}

// Only neighbouring repeats are folded, so a phase that came back later would show twice.
QString phases(const std::vector<LinkSaveInfo>& states) {
    QStringList out;
    for (const LinkSaveInfo& s : states) {
        const QString name = enumName(s.phase);
        if (out.isEmpty() || out.last() != name) out << name;
    }
    return out.join(QLatin1Char(' '));
}

std::vector<qint64> livingChildren(qint64 except) {
    std::vector<qint64> out;
    const qint64 self = ::getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Entries of /proc that are not process ids, such as "sys", fail the number conversion.
        if (!ok || pid == except) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this read, which is no error.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        // "pid (comm) state ppid ...": the name may hold spaces, so read after the last ')'.
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 2 || rest[0] == "Z") continue;
        // For "42 (my tool) S 7 ..." the rest begins with "S" and "7", so process 42 counts when
        // this test's id is 7.
        if (rest[1].toLongLong() == self) out.push_back(pid);
    }
    return out;
}

// Hidden entries are listed too, so a leftover dot file cannot go unnoticed.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString runTool(const QString& program, const QStringList& args, bool withErrors) {
    QProcess p;
    // Must be set before the start; the error output then arrives in the same text.
    if (withErrors) p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

double maxVolume(const QString& file, double from) {
    const QString out =
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"),
                 file, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                 QStringLiteral("atrim=start=%1,volumedetect").arg(from), QStringLiteral("-f"),
                 QStringLiteral("null"), QStringLiteral("-")},
                true);
    // The volume report is part of ffmpeg's log on the error output, hence the merged channels
    // above.
    const auto m = QRegularExpression(QStringLiteral("max_volume: (-?[0-9.inf]+) dB")).match(out);
    // A missing report gives 1000, so a check for silence fails rather than passing on a broken
    // file; digital silence, "-inf", becomes -1000.
    if (!m.hasMatch()) return 1000;
    return m.captured(1) == QLatin1String("-inf") ? -1000 : m.captured(1).toDouble();
}

// Copying the stream hashes the packets undecoded, so equal sums mean the picture was not encoded
// again.
QString videoChecksum(const QString& file) {
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                    QStringLiteral("md5"), QStringLiteral("-")})
        .trimmed();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Sleeps between events; the timer wakes the loop to look again.
    QTimer wake;
    wake.start(20);
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any event.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Blocks until something happens; without the 20 ms timer a quiet loop could sleep past
        // the time limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace sorvil::test
