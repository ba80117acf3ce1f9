/*
 * Runs the separate sorvil-filter program for the desktop app and works out its state from the
 * outside, through its "status" command, its state file and its log. Paths, clock, process runner
 * and timeouts come from one setup struct that the constructor completes, and the other methods
 * rely on it having no gaps. Starting launches the program detached and then polls the status
 * until it reports running or time runs out; stopping and status go through short-lived runs of
 * the same program. Host steps return nothing on success and a coded message on failure. Parsing
 * and decisions sit in functions that take their input, clock included, as arguments.
 */
#include "filter_engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "sorvil/paths.h"

namespace sorvil {
namespace {

const QString kStartFailed = QStringLiteral("start_failed");

BackendMessage message(const QString& code, const QString& text) {
    return BackendMessage{code, text};
}

// Malformed text gives a discarded value instead of an exception. is_object() is false for it, so
// callers need only that one check.
nlohmann::ordered_json parseJson(const QString& text) {
    return nlohmann::ordered_json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

FilterHost::~FilterHost() = default;

// A host with no levels to put back can keep this default; the co_return makes it a coroutine that
// completes without doing anything.
QCoro::Task<> FilterHost::restoreLevels() {
    co_return;
}

// Null means the engine folder holds no filter program, so there is no host to construct.
std::unique_ptr<WindowsEngine> WindowsEngine::find(EngineSetup setup) {
    if (!QFileInfo(setup.engineFolder + QStringLiteral("/sorvil-filter")).isFile()) return nullptr;
    return std::make_unique<WindowsEngine>(std::move(setup));
}

// Fills only what the caller left empty, so a caller can supply its own folders, process runner or
// clock and keep the real ones for the rest.
static EngineSetup completed(EngineSetup s) {
    if (s.stateDir.isEmpty()) s.stateDir = WindowsEngine::defaultStateDir();
    if (s.autostartFolder.isEmpty()) s.autostartFolder = AutostartEntries::defaultFolder();
    if (!s.procs) s.procs = std::make_shared<QtProcs>();
    if (!s.wallMs) s.wallMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return s;
}

// m_autostart takes its folder from the completed m_setup, not from the argument, which has been
// moved from by then. This needs m_setup to be declared before m_autostart in the class.
WindowsEngine::WindowsEngine(EngineSetup setup)
    : m_setup(completed(std::move(setup))), m_autostart(m_setup.autostartFolder) {}

// With no local application data folder the path becomes relative to the working directory, under
// "." instead.
QString WindowsEngine::defaultStateDir() {
    const std::string local = paths::local_app_data();
    const std::string base = local.empty() ? std::string(".") : local;
    return QString::fromStdString(paths::join(paths::join(base, "Sorvil"), "filter"));
}

QString WindowsEngine::exe() const {
    return m_setup.engineFolder + QStringLiteral("/sorvil-filter");
}

// The app sits beside the engine folder: for "/opt/x/engine" this gives "/opt/x/sorvil_desktop".
// The engine folder must not end in a slash, or absolutePath() would return the engine folder
// itself.
QString WindowsEngine::desktopApp() const {
    return QFileInfo(m_setup.engineFolder).absolutePath() + QStringLiteral("/sorvil_desktop");
}

QStringList WindowsEngine::runArgs() const {
    return {QStringLiteral("run"), QStringLiteral("--dir"), m_setup.stateDir,
            QStringLiteral("--settings"), m_setup.settingsFile};
}

qint64 WindowsEngine::now() const {
    return m_setup.wallMs();
}

// Reads at most the last maxBytes bytes, or the whole file when maxBytes is negative. A file that
// can't be opened reads as empty text. A cut can fall inside a line or a UTF-8 character, so the
// first line of a tail may be damaged.
QString WindowsEngine::readText(const QString& path, qint64 maxBytes) const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (maxBytes >= 0 && f.size() > maxBytes) f.seek(f.size() - maxBytes);
    return QString::fromUtf8(f.readAll());
}

// Accepts both the "status" command's output and the bare state file. The JSON must be the last
// thing in the text, since everything from the first brace on is parsed as one value. Missing or
// broken JSON leaves the state empty and the time 0, which ends as stopped, not as an error.
EngineStatus WindowsEngine::parseStatus(const QString& text, bool autostart, qint64 nowMs) {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace >= 0) {
        auto j = parseJson(text.mid(brace).trimmed());
        if (j.is_object()) map = std::move(j);
    }
    QString state;
    qint64 t = 0;
    QString engine;
    if (auto it = map.find("state"); it != map.end() && it->is_string())
        state = QString::fromStdString(it->get<std::string>());
    if (auto it = map.find("t"); it != map.end() && it->is_number()) {
        // Read as a double so that any JSON number is accepted; the range test must come before
        // the cast, because casting a double that doesn't fit qint64 is undefined.
        const double v = it->get<double>();
        // Out-of-range times count as none at all.
        if (v > -9e15 && v < 9e15) t = static_cast<qint64>(v);
    }
    if (auto it = map.find("engine"); it != map.end() && it->is_string())
        engine = QString::fromStdString(it->get<std::string>());

    // A time well ahead of the clock comes from before the clock was set back: stale.
    const bool fresh = nowMs - t < 5000 && t - nowMs <= kAheadMs;
    // The file's age decides first: written at 100000, it is fresh at 104999 and stale at 105000.
    // A "process: none" line then overrules a fresh file, but "process: running" does not revive a
    // stale one.
    bool alive = fresh;
    static const QRegularExpression processLine(QStringLiteral("^process: (running|none)"),
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = processLine.match(text);
    if (m.hasMatch() && m.captured(1) == QLatin1String("none")) alive = false;

    EngineStatus s;
    s.engine = engine;
    s.raw = text.trimmed();
    s.autostart = autostart;
    // These words claim a working filter. Found without a live process, they mean it ended without
    // recording a stop, hence "failed" below; any other word then means an ordinary stop.
    const bool busyWord = state == QLatin1String("filtering") ||
                          state == QLatin1String("failing") || state == QLatin1String("starting");
    if (alive && state == QLatin1String("filtering")) {
        s.subState = QStringLiteral("running");
        s.activeState = QStringLiteral("active");
    } else if (alive && (state == QLatin1String("starting") || state == QLatin1String("failing"))) {
        // "failing" counts as activating while the process lives, so start() keeps polling through
        // it and does not report an error at once.
        s.subState = QString();
        s.activeState = QStringLiteral("activating");
    } else if (alive) {
        s.subState = QStringLiteral("stopped");
        s.activeState = QStringLiteral("inactive");
    } else if (busyWord) {
        s.subState = QStringLiteral("down (the filter process ended)");
        s.activeState = QStringLiteral("failed");
    } else {
        s.subState = QStringLiteral("stopped");
        s.activeState = QStringLiteral("inactive");
    }
    s.running = s.subState == QLatin1String("running");
    return s;
}

// Builds the failure text from the log lines stamped at or after sinceMs, so that messages from
// earlier runs are not blamed on this start. Lines without a leading time stamp are dropped.
QString WindowsEngine::startFailure(const QString& logTail, qint64 sinceMs) {
    QStringList kept;
    for (QString line : logTail.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // The stamp "yyyy-MM-dd HH:mm:ss.zzz" is 23 characters long, so a shorter line cannot
        // carry one. It is read as local time and compared as milliseconds since 1970.
        if (line.size() < 23) continue;
        const QDateTime at =
            QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!at.isValid() || at.toMSecsSinceEpoch() < sinceMs) continue;
        kept.push_back(line);
    }
    if (kept.isEmpty())
        return QStringLiteral(
            "sorvil-filter did not answer. Another Sorvil filter may be running and not "
            "responding (for example one from an older version). Restarting the computer ends "
            "it.");
    // Keeps the newest lines: of 12 matches, the first 4 go.
    if (kept.size() > 8) kept = kept.mid(kept.size() - 8);
    return kept.join(QLatin1Char('\n'));
}

// Decides whether stored levels are put back when the app opens. Autostart rules it out, and so
// does a filter that is active or activating. After a failure, holdSilence keeps the levels as the
// filter left them.
bool WindowsEngine::restoreAtOpen(const QString& activeState, bool autostart, bool holdSilence,
                                  bool levelsStored) {
    if (!levelsStored || autostart) return false;
    if (activeState == QLatin1String("inactive")) return true;
    if (activeState == QLatin1String("failed")) return !holdSilence;
    return false;
}

// An entry without a non-empty "exe" is skipped, since nothing could identify the app; a missing
// "name" falls back to the exe. Unreadable text gives an empty list.
std::vector<PlayingApp> WindowsEngine::appsFrom(const QString& text) {
    std::vector<PlayingApp> out;
    const auto j = parseJson(text);
    if (!j.is_object()) return out;
    const auto it = j.find("apps");
    if (it == j.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (!item.is_object()) continue;
        const auto exe = item.find("exe");
        if (exe == item.end() || !exe->is_string() || exe->get<std::string>().empty()) continue;
        PlayingApp a;
        a.exe = QString::fromStdString(exe->get<std::string>());
        const auto name = item.find("name");
        a.name = name != item.end() && name->is_string()
                     ? QString::fromStdString(name->get<std::string>())
                     : a.exe;
        out.push_back(a);
    }
    return out;
}

// "Build 19045" gives 19045. Text without a build, or with digits too large for an int, gives
// none, which preflight() lets pass.
std::optional<int> WindowsEngine::windowsBuild(const QString& versionText) {
    static const QRegularExpression build(QStringLiteral("Build (\\d+)"));
    const QRegularExpressionMatch m = build.match(versionText);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

QCoro::Task<RunResult> WindowsEngine::command(QString name, int timeoutMs) {
    // These locals live in the coroutine's frame, so the process runner and the arguments last
    // until the run has finished.
    const std::shared_ptr<Procs> procs = m_setup.procs;
    const QString program = exe();
    const QStringList args{name, QStringLiteral("--dir"), m_setup.stateDir};
    const QProcessEnvironment env = m_setup.env;
    auto task = procs->run(program, args, env, timeoutMs);
    co_return co_await std::move(task);
}

QCoro::Task<EngineStatus> WindowsEngine::status() {
    // The filter's own "status" also tells whether a filter process holds its lock; when it
    // cannot be run, the state file alone is read.
    auto task = command(QStringLiteral("status"), m_setup.statusTimeoutMs);
    const RunResult r = co_await std::move(task);
    const QString text = r.code == 0 ? QString::fromUtf8(r.out) : readText(stateFile(), 65536);
    co_return parseStatus(text, autostartOn(), now());
}

HostStep WindowsEngine::start() {
    // Taken before the launch and moved back one second, so that the new process's first log lines
    // fall inside the window startFailure() searches.
    const qint64 since = now() - 1000;
    if (auto error = m_setup.procs->startDetached(exe(), runArgs(), m_setup.env))
        co_return message(kStartFailed, *error);
    QElapsedTimer waited;
    waited.start();
    EngineStatus last;
    // The body runs before the time check, so the status is read at least once, even with a wait
    // of 0.
    do {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_setup.pollMs));
        auto task = status();
        last = co_await std::move(task);
        if (last.running) co_return std::nullopt;
    } while (waited.elapsed() < m_setup.startWaitMs);
    // Still starting when the wait ends is not a failure: the step succeeds and later status reads
    // show how it went. Only a stopped or failed filter gets the log excerpt.
    if (last.activeState == QLatin1String("activating")) co_return std::nullopt;
    co_return message(kStartFailed, startFailure(filterLogTail(4000), since));
}

// Success rests on the command's exit code alone; the status is not polled afterwards.
HostStep WindowsEngine::stop() {
    auto task = command(QStringLiteral("stop"), m_setup.commandTimeoutMs);
    const RunResult r = co_await std::move(task);
    if (r.code == 0) co_return std::nullopt;
    co_return message(QStringLiteral("service_failed"), runDetail(r));
}

HostStep WindowsEngine::preflight() {
    const std::optional<int> build = windowsBuild(m_setup.osVersion);
    // Build 19040 is refused and 19041 passes. An unknown build passes too, so an unreadable
    // version text never blocks the filter.
    if (!build || *build > 19040) co_return std::nullopt;
    co_return message(kStartFailed,
                      QStringLiteral("Windows 10 version 2004 (build 19041) or newer is needed; "
                                     "this is build ") +
                          QString::number(*build) + QLatin1Char('.'));
}

// The running filter follows these settings in "settings.json" by itself.
HostStep WindowsEngine::installIfNeeded() {
    co_return std::nullopt;
}
HostStep WindowsEngine::setDetector(bool) {
    co_return std::nullopt;
}
HostStep WindowsEngine::setStereo(bool) {
    co_return std::nullopt;
}
HostStep WindowsEngine::setKeepSilent(bool) {
    co_return std::nullopt;
}
// Reports success without touching the process; a caller that needs a new process has to use
// stop() and start().
HostStep WindowsEngine::restart() {
    co_return std::nullopt;
}

// The filter's entry comes first and decides the result. The app's own entry, which opens it with
// "--tray", is added only if the filter's was written and the app exists, and its outcome is not
// reported.
HostStep WindowsEngine::setAutostart(bool on) {
    QStringList filterArgv = runArgs();
    filterArgv.prepend(exe());
    const std::optional<QString> first =
        on ? m_autostart.writeFilterEntry(filterArgv) : m_autostart.removeFilterEntry();
    if (!on) {
        m_autostart.removeAppEntry();
    } else if (!first && QFileInfo(desktopApp()).isFile()) {
        m_autostart.writeAppEntry({desktopApp(), QStringLiteral("--tray")});
    }
    // A failed removal matters only if autostart is in fact still on afterwards.
    if (first && (on || autostartOn())) co_return message(kStartFailed, *first);
    co_return std::nullopt;
}

void WindowsEngine::writeNotice(const QString&, const QString&) {}

QString WindowsEngine::filterLogTail(int maxBytes) const {
    return readText(logFile(), maxBytes).trimmed();
}

// Allows 200 bytes a line, so 50 lines read the last 10000 bytes. Longer lines give fewer than
// asked for, and the first may be cut.
QString WindowsEngine::journal(int lines) const {
    QStringList all = filterLogTail(lines * 200).split(QLatin1Char('\n'));
    if (all.size() > lines) all = all.mid(all.size() - lines);
    return all.join(QLatin1Char('\n')).trimmed();
}

QString WindowsEngine::bundledVersion() const {
    return readText(m_setup.engineFolder + QStringLiteral("/VERSION")).trimmed();
}

// The filter runs straight from the engine folder, so the installed version is the bundled one. A
// missing VERSION file gives an empty string, not none.
std::optional<QString> WindowsEngine::installedVersion() const {
    return bundledVersion();
}

bool WindowsEngine::hasDetector() const {
    return QFileInfo(m_setup.engineFolder + QStringLiteral("/models/detector/detector_v1.onnx"))
        .isFile();
}

// Both the model and its initial state file must be there; one alone counts as no model.
bool WindowsEngine::hasSingingModel() const {
    const QString base = m_setup.engineFolder + QStringLiteral("/models/voice/v3/voice_v1_fp16");
    return QFileInfo(base + QStringLiteral(".onnx")).isFile() &&
           QFileInfo(base + QStringLiteral(".state_init.bin")).isFile();
}

// An empty levels file counts as nothing stored.
bool WindowsEngine::levelsStored() const {
    const QFileInfo f(levelsFile());
    return f.isFile() && f.size() >= 1;
}

// Returns as soon as the launch was tried: the restore runs on in its own process, and a launch
// error is dropped.
QCoro::Task<> WindowsEngine::restoreLevels() {
    m_setup.procs->startDetached(
        exe(), {QStringLiteral("restore"), QStringLiteral("--dir"), m_setup.stateDir}, m_setup.env);
    co_return;
}

// Reads the state file directly, without the age check of parseStatus(), so the list is only as
// current as the file's last write.
std::vector<PlayingApp> WindowsEngine::playingApps() const {
    return appsFrom(readText(stateFile(), 1 << 20));
}

}  // namespace sorvil
