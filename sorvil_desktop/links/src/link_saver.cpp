/*
 * Turns a link into a saved media file by running the downloader, the converter and the audio tool
 * as child processes. Resolving asks the downloader for a description and a format choice; saving
 * takes that result, fetches the chosen formats into a job folder, pipes the sound through
 * decoder, filter and encoder, and moves the finished file to the videos or music folder. The
 * steps are coroutines, so they need a running event loop. Progress and results reach the owner
 * through one state record, whose phase also decides whether a new save is accepted. Cancelling
 * sets a flag on the shared job and kills its children; the steps see the flag after their waits
 * and unwind into one common clean-up.
 */
#include "link_saver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <sys/types.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"
#include "state/json_text.h"

using namespace std::chrono_literals;

namespace sorvil {

namespace {

constexpr qsizetype kErrorKeep = 64 * 1024;
const char* const kDetectorMissing = "the women's singing detector is not in this installation";

// The exit code, or minus the signal for a child that was killed.
int exitOf(const QProcess& p) {
    // On Unix Qt gives the signal number as the exit code of a crashed child, so a kill by signal
    // 9 yields -9. The lower bound of 1 keeps a crash from ever reading as 0, which callers take
    // as success.
    if (p.exitStatus() == QProcess::CrashExit) return -std::max(1, p.exitCode());
    return p.exitCode();
}

// True when the child has ended, false when the time ran out first. A timeout of -1 waits without
// limit. The task holds its own reference, so the process object outlives the wait.
QCoro::Task<bool> waitFinished(std::shared_ptr<QProcess> p, int timeoutMs) {
    // A child that has already ended will not emit finished again, so awaiting the signal here
    // would hang or run into the timeout.
    if (p->state() == QProcess::NotRunning) co_return true;
    const auto result =
        co_await qCoro(p.get(), &QProcess::finished, std::chrono::milliseconds(timeoutMs));
    // The state is looked at once more because the child may have ended just as the timeout fired.
    co_return result.has_value() || p->state() == QProcess::NotRunning;
}

// Starts a prepared child; LinkError "failed" naming the program when the system refuses.
void startChild(QProcess& p, const QString& program, const QStringList& args, const char* what) {
    p.start(program, args);
    // This blocks the calling thread until the program is running or refused, for at most 30 s;
    // coroutine callers are not suspended here.
    if (!p.waitForStarted(30000)) {
        const QString why = p.errorString();
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("could not start %1: %2").arg(QLatin1String(what), why));
    }
}

// Keeps the last part of a child's error output.
void collectErrors(const std::shared_ptr<QProcess>& p, const std::shared_ptr<QByteArray>& into) {
    // The handler captures the raw pointer because a shared one would let the process keep itself
    // alive through its own connection. The connection goes away with the process.
    QProcess* raw = p.get();
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, [raw, into] {
        into->append(raw->readAllStandardError());
        // Trimming waits until the buffer exceeds twice the kept size, so not every small read
        // moves memory: at 130 KiB it is cut to the last 64 KiB, and at 100 KiB it is left alone.
        // The end is kept because the final error usually stands there.
        if (into->size() > 2 * kErrorKeep) into->remove(0, into->size() - kErrorKeep);
    });
}

// Invalid bytes become replacement characters instead of failing, which is enough for help and
// error texts; the description in resolve is decoded strictly instead.
QString lossy(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

// Bytes a running child has written so far (from /proc), or -1.
qint64 writtenBytes(qint64 pid) {
    // The wchar counter covers bytes handed to write calls, pipes included, so it works for a
    // child that writes to another process. A line "wchar: 768000" gives 768000. The file cannot
    // be opened once the process is gone, hence the -1.
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The site's extension names the downloaded file: only plain ones are kept in the copy of the
// description the downloader reads back.
void plainExtensions(Json& info) {
    auto fix = [](Json& object) {
        if (!object.is_object() || !object.contains("ext")) return;
        const QString ext = jsonText(object, "ext");
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
        // An extension such as "a/b" would put a path separator into the output name; it becomes
        // "bin", while "webm" stays. A missing extension is not added.
        if (!plain.match(ext).hasMatch()) object["ext"] = "bin";
    };
    // The extension can stand at the top level, in the list of all formats and in the list of
    // requested ones, so the three places are treated alike.
    fix(info);
    if (info.contains("formats") && info["formats"].is_array())
        for (Json& f : info["formats"])
            fix(f);
    if (info.contains("requested_formats") && info["requested_formats"].is_array())
        for (Json& f : info["requested_formats"])
            fix(f);
}

// Size in bytes from the description: the exact size when it is positive, otherwise the
// approximate one. With a filesize of null and a filesize_approx of 5000 the result is 5000.
// Callers must take zero or less as unknown.
double sizeOf(const Json& format) {
    const Json* v =
        format.is_object() && format.contains("filesize") ? &format["filesize"] : nullptr;
    if (v && v->is_number() && v->get<double>() > 0) return v->get<double>();
    v = format.is_object() && format.contains("filesize_approx") ? &format["filesize_approx"]
                                                                 : nullptr;
    if (v && v->is_number()) return v->get<double>();
    return 0;
}

}  // namespace

// ---- children ----

ChildSet::~ChildSet() {
    killAll();
}

std::shared_ptr<QProcess> ChildSet::make(const QProcessEnvironment& env) {
    auto p = std::make_shared<QProcess>();
    p->setProcessEnvironment(env);
    // Runs in the child before the program starts and makes it the leader of its own process
    // group, so that killAll also reaches helpers the child starts in that group.
    p->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_children.push_back(p);
    return p;
}

// Sends the signals and returns without waiting; call settle afterwards when the children must
// really be gone, for instance before their folder is removed.
void ChildSet::killAll() {
    for (const auto& p : m_children) {
        if (p->state() == QProcess::NotRunning) continue;
        const qint64 pid = p->processId();
        // A negative pid addresses the whole group. The check for a positive pid matters, because
        // a target of 0 would mean this process's own group. The plain kill that follows covers a
        // child that has not yet formed its group.
        if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
        p->kill();
    }
}

QCoro::Task<> ChildSet::settle() {
    // Iterates over a copy, since the list may change while this coroutine is suspended. The limit
    // is 10 s for each child, one after the other, and a child that outlasts it is passed over.
    const auto children = m_children;
    for (const auto& p : children) {
        auto t = waitFinished(p, 10000);
        co_await std::move(t);
    }
}

// ---- the saver ----

struct LinkSaver::Job {
    // Shared by the saver and the running coroutines, so it stays valid after a newer save
    // replaces m_job. The cancelled flag is never reset; finished is set only after the clean-up,
    // and idle and the destructor wait for it.
    ChildSet children;
    QElapsedTimer reported;
    bool cancelled = false;
    bool finished = false;
    QString folder;
    QString link;
};

LinkSaver::LinkSaver(Config config, QObject* parent)
    : QObject(parent), m_config(std::move(config)) {}

LinkSaver::~LinkSaver() {
    // Cleared first so that the steps unwinding below cannot report into an owner that may be
    // going away itself.
    m_config.onChange = nullptr;
    for (const auto& set : m_resolves)
        set->killAll();
    if (m_job && !m_job->finished) {
        m_job->cancelled = true;
        m_job->children.killAll();
    }
    // The running steps end quickly once their children are gone; let them finish their
    // clean-up before this object goes.
    QEventLoop loop;
    // The coroutines resume through events, so the loop has to be driven here. The timer bounds
    // the wait to about 15 s, in case a child or a folder removal drags on.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(15000);
    while (((m_job && !m_job->finished) || !m_resolves.empty()) && limit.isActive())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

bool LinkSaver::busy() const {
    return m_info.phase == LinkSavePhase::downloading || m_info.phase == LinkSavePhase::filtering;
}

QProcessEnvironment LinkSaver::environment() const {
    // Both variables make a Python child read and write UTF-8 whatever the locale is; resolve
    // rejects a description in another encoding.
    QProcessEnvironment env = m_config.env;
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    return env;
}

void LinkSaver::set(LinkSaveInfo info) {
    m_info = std::move(info);
    if (m_config.onChange) m_config.onChange(m_info);
}

// Builds a fresh record, so an error or path is not carried along, and keeps the phase unless a
// new one is given. A progress of -1 stands for an unknown share.
void LinkSaver::setProgress(double progress, std::optional<LinkSavePhase> phase) {
    LinkSaveInfo next;
    next.phase = phase.value_or(m_info.phase);
    next.title = m_info.title;
    next.video = m_info.video;
    next.progress = progress;
    set(std::move(next));
}

QCoro::Task<QStringList> LinkSaver::downloaderBase() {
    if (!m_base) {
        // Which options this downloader knows, asked once.
        ChildSet probe;
        auto p = probe.make(environment());
        QString help;
        p->start(m_config.tools.downloader, {QStringLiteral("--help")});
        if (p->waitForStarted(30000)) {
            // Closing its input gives the child an end of file, so it cannot sit waiting for
            // something to be typed.
            p->closeWriteChannel();
            auto t = waitFinished(p, 60000);
            co_await std::move(t);
            help = lossy(p->readAllStandardOutput());
        }
        probe.killAll();
        // --no-config keeps a user's own downloader settings from changing formats, names or
        // output that the later steps rely on.
        QStringList base{QStringLiteral("--no-config"), QStringLiteral("--no-warnings"),
                         QStringLiteral("--no-playlist")};
        base << scriptRuntimeOptions(help, m_config.tools.scriptRuntime);
        base << QStringLiteral("--socket-timeout") << QStringLiteral("20")
             << QStringLiteral("--cache-dir") << m_config.workFolder + QStringLiteral("/cache");
        m_base = base;
    }
    co_return *m_base;
}

// The text is taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<ResolvedLink> LinkSaver::resolve(QString text) {
    const std::optional<QUrl> url = findLink(text);
    if (!url) throw LinkError(QStringLiteral("invalid_url"));
    const QString link = linkText(*url);

    auto set = std::make_shared<ChildSet>();
    m_resolves.insert(set);
    // Removes the set on each way out, exceptions included. The destructor waits for m_resolves to
    // become empty, so an entry left behind would hold it up until its time limit.
    struct Forget {
        LinkSaver* saver;
        std::shared_ptr<ChildSet> set;
        ~Forget() { saver->m_resolves.erase(set); }
    } forget{this, set};

    auto baseTask = downloaderBase();
    QStringList args = co_await std::move(baseTask);
    // -J prints the description as one JSON document without downloading, and "--" ends the
    // options so that what follows can only be read as a link.
    args << QStringLiteral("-J") << QStringLiteral("--") << link;
    auto p = set->make(environment());
    startChild(*p, m_config.tools.downloader, args, "the downloader");
    p->closeWriteChannel();
    auto wait = waitFinished(p, m_config.resolveTimeoutMs);
    const bool ended = co_await std::move(wait);
    if (!ended) {
        // The children are killed and awaited before the error is thrown, so that the process
        // object is not destroyed while its program still runs.
        set->killAll();
        auto settle = set->settle();
        co_await std::move(settle);
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("the downloader did not answer within %1 s")
                            .arg(m_config.resolveTimeoutMs / 1000));
    }
    const QByteArray out = p->readAllStandardOutput();
    const QString errors = lossy(p->readAllStandardError());
    if (exitOf(*p) != 0) throw linkErrorFrom(errors, link);

    // Strict decoding: a bad byte is an error rather than a replacement character, since ids and
    // texts from the description are used again later.
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString decoded = strict.decode(out);
    if (strict.hasError())
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("the downloader's description is not UTF-8"));
    const std::string utf8 = decoded.toStdString();
    // Has to come before the parse, because handling the parsed value recurses with its depth and
    // could exhaust the stack.
    if (!jsonNestingWithin(utf8, kMaxDescriptionDepth))
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("the downloader's description is nested too deeply"));
    // With exceptions turned off, malformed text gives a discarded value. In that case the error
    // output is classified, as it may explain why no description came.
    Json info = Json::parse(utf8, nullptr, false);
    if (info.is_discarded()) throw linkErrorFrom(errors, link);
    if (!info.is_object())
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("the downloader's description is not an object"));
    // Link errors keep their code. Other exceptions, such as a JSON type error from a field of an
    // unexpected kind, become "failed" with their message.
    try {
        co_return resolvedFrom(*url, info);
    } catch (const LinkError&) {
        throw;
    } catch (const std::exception& e) {
        throw LinkError(QStringLiteral("failed"), QString::fromUtf8(e.what()));
    }
}

// Refusals are thrown at once, before any state changes, so a refused call leaves the current
// state untouched. Once accepted, errors are no longer thrown to the caller but reported as a
// state.
void LinkSaver::save(ResolvedLink resolved, bool muteWomen) {
    if (busy()) throw LinkError(QStringLiteral("busy"));
    if (resolved.meta.live) throw LinkError(QStringLiteral("live"));
    if (!resolved.choice) throw LinkError(QStringLiteral("no_format"));
    if (muteWomen && !m_config.tools.detectorModel)
        throw LinkError(QStringLiteral("failed"), QLatin1String(kDetectorMissing));

    auto job = std::make_shared<Job>();
    job->link = resolved.meta.url;
    m_job = job;
    LinkSaveInfo start;
    start.phase = LinkSavePhase::downloading;
    // The new state must be set before run is called, since run reads its title and video flag
    // from there. An empty title falls back to the site.
    start.title = resolved.meta.title.isEmpty() ? resolved.meta.site : resolved.meta.title;
    start.progress = 0;
    start.video = resolved.choice->isVideo();
    set(std::move(start));
    // Runs on by itself; every failure inside ends as phase failed.
    run(std::move(resolved), muteWomen, job);
}

// Only requests the stop: the phase stays busy until run has cleaned up and published "cancelled",
// so a new save is refused until then.
void LinkSaver::cancel() {
    if (!busy() || !m_job) return;
    m_job->cancelled = true;
    m_job->children.killAll();
}

QCoro::Task<> LinkSaver::idle() {
    // The saver may be destroyed during a sleep. The guarded pointer is tested before m_job, so no
    // member is read after that.
    QPointer<LinkSaver> self(this);
    while (self && m_job && !m_job->finished) {
        auto t = QCoro::sleepFor(20ms);
        co_await std::move(t);
    }
}

QCoro::Task<> LinkSaver::run(ResolvedLink resolved, bool muteWomen, std::shared_ptr<Job> job) {
    const QString title = m_info.title;
    const bool video = m_info.video;
    // The handlers below only fill in this record, because co_await is not allowed inside a catch
    // block; the clean-up that has to wait follows after them.
    LinkSaveInfo end;
    end.title = title;
    end.video = video;
    try {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        removeStaleSaveFolders(m_config.workFolder, micros);
        job->folder = m_config.workFolder + QLatin1Char('/') + saveFolderName(micros);
        if (!paths::make_dirs(job->folder.toStdString()))
            throw LinkError(QStringLiteral("failed"),
                            QStringLiteral("could not create the folder %1").arg(job->folder));
        // Only this copy gets the changed extensions. It is written to disk, and each download
        // reads it back instead of asking the site for the description again.
        Json info = resolved.info;
        plainExtensions(info);
        const QString infoPath = job->folder + QStringLiteral("/info.json");
        std::string why;
        if (!write_file_atomic(infoPath.toStdString(), info.dump(), &why, Durability::kTransient))
            throw LinkError(QStringLiteral("failed"), QString::fromStdString(why));

        const LinkChoice& choice = *resolved.choice;
        const std::vector<Json> parts = choice.parts();
        double expected = 0;
        bool allSized = true;
        // One total is only useful when all parts have a size. Parts of 80 MB and 20 MB give 100
        // MB; if the second is unknown, the total drops to 0 and progress is counted by parts
        // instead.
        for (const Json& part : parts) {
            const double size = sizeOf(part);
            if (size <= 0) allSized = false;
            expected += size;
        }
        if (!allSized) expected = 0;
        if (expected <= 0) setProgress(-1);

        QStringList files;
        double doneBytes = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // parts() puts audio last, so with separate formats index 0 is video and index 1 is
            // audio. A muxed stream has no audio format and counts as "video". The kind also
            // becomes the file's base name.
            const bool audioPart = choice.audioFormat && i + 1 == parts.size();
            const QString kind = audioPart ? QStringLiteral("audio") : QStringLiteral("video");
            const double before = doneBytes;
            const double count = static_cast<double>(parts.size());
            std::function<void(qint64, qint64)> progress = [this, job, expected, before, i, count](
                                                               qint64 bytes, qint64 total) {
                // At most four reports a second; the downloader prints many more lines.
                if (job->reported.isValid() && job->reported.elapsed() < 250) return;
                job->reported.start();
                if (expected > 0) {
                    // With 80 MB already done and 10 MB of the current part out of 100 MB, this
                    // reports 0.9. The clamp absorbs sizes that were only approximate.
                    setProgress(
                        std::clamp((before + static_cast<double>(bytes)) / expected, 0.0, 1.0));
                } else if (total > 0) {
                    const double share = std::clamp(
                        static_cast<double>(bytes) / static_cast<double>(total), 0.0, 1.0);
                    // Without a total, each part gets an equal share: the second of two parts,
                    // half done, gives (1 + 0.5) / 2 = 0.75.
                    setProgress((static_cast<double>(i) + share) / count);
                }
            };
            const QString formatId = jsonText(parts[i], "format_id");
            auto t = download(job, infoPath, formatId, kind, std::move(progress));
            const QString file = co_await std::move(t);
            // Counts the size on disk, not the announced one, so an estimate that was off does not
            // carry over into the next part.
            doneBytes += static_cast<double>(QFileInfo(file).size());
            files << file;
        }

        setProgress(resolved.meta.durationSeconds ? 0 : -1, LinkSavePhase::filtering);
        // With separate formats the sound is the last file and the picture the first. For a muxed
        // stream both inputs are the same file, read once for its sound and once for its picture.
        const QString soundIn = choice.audioFormat ? files.last() : files.first();
        std::optional<QString> videoIn;
        if (video) videoIn = files.first();
        const QString out =
            job->folder + (video ? QStringLiteral("/out.mp4") : QStringLiteral("/out.m4a"));
        auto f = filter(job, soundIn, videoIn, out, resolved.meta.durationSeconds, muteWomen);
        co_await std::move(f);
        if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));

        const QString dest = video ? m_config.folders.videos : m_config.folders.music;
        if (!paths::make_dirs(dest.toStdString()))
            throw LinkError(QStringLiteral("failed"),
                            QStringLiteral("could not create the folder %1").arg(dest));
        QString moveError;
        // The result is built in the job folder and moved only when complete, so an aborted save
        // leaves no half-encoded file from the encoder in the user's folder. The callback lets a
        // cancel reach the move as well.
        const auto path = moveIntoFolder(out, dest, fileBaseName(title),
                                         video ? QStringLiteral(".mp4") : QStringLiteral(".m4a"),
                                         &moveError, [job] { return job->cancelled; });
        if (!path) throw LinkError(QStringLiteral("failed"), moveError);
        end.phase = LinkSavePhase::done;
        end.progress = 1;
        end.path = *path;
    } catch (const LinkError& e) {
        end.phase = LinkSavePhase::failed;
        // A cancel kills the children, which then look like failures; the flag therefore takes
        // precedence over the error that was caught.
        end.error = job->cancelled ? BackendMessage{QStringLiteral("cancelled"), {}}
                                   : BackendMessage{e.code(), e.detail()};
    } catch (const std::exception& e) {
        end.phase = LinkSavePhase::failed;
        end.error = job->cancelled
                        ? BackendMessage{QStringLiteral("cancelled"), {}}
                        : BackendMessage{QStringLiteral("failed"), QString::fromUtf8(e.what())};
    }

    // Clean up first, then tell: a save started after the end is published must not lose its
    // children to this one's clean-up.
    job->children.killAll();
    auto settle = job->children.settle();
    co_await std::move(settle);
    if (!job->folder.isEmpty()) {
        // Up to ten attempts with 200 ms between them, about two seconds in all; after that the
        // folder is left behind and the save still ends.
        for (int attempt = 0; attempt < 10 && !removeFolder(job->folder); ++attempt) {
            auto pause = QCoro::sleepFor(200ms);
            co_await std::move(pause);
        }
    }
    // Set before publishing, so a callback that reacts to the end already finds this job finished.
    // If m_job has moved on to another job, this one must not overwrite its state.
    job->finished = true;
    if (m_job == job) set(std::move(end));
}

QCoro::Task<QString> LinkSaver::download(std::shared_ptr<Job> job, QString infoPath,
                                         QString formatId, QString kind,
                                         std::function<void(qint64, qint64)> progress) {
    if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));
    auto baseTask = downloaderBase();
    QStringList args = co_await std::move(baseTask);
    // Checked again because a cancel during the wait above found no child of this step to kill.
    // Nothing suspends between here and the start below, so a cancel cannot slip in unnoticed.
    if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));
    args << QStringLiteral("--load-info-json") << infoPath << QStringLiteral("-f") << formatId
         << QStringLiteral("--ffmpeg-location") << m_config.tools.converter
         << QStringLiteral("--no-part") << QStringLiteral("--no-mtime")
         << QStringLiteral("--newline") << QStringLiteral("--progress-template")
         << QStringLiteral(
                "download:SORVIL %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                "%(progress.total_bytes_estimate)s")
         << QStringLiteral("-o")
         << job->folder + QLatin1Char('/') + kind + QStringLiteral(".%(ext)s");

    auto p = job->children.make(environment());
    auto errors = std::make_shared<QByteArray>();
    collectErrors(p, errors);
    QProcess* raw = p.get();
    auto readLines = [raw, progress] {
        // Takes whole lines only; a partial one stays in the process's buffer until the rest
        // arrives.
        while (raw->canReadLine()) {
            const QString line = QString::fromUtf8(raw->readLine());
            if (const auto parsed = parseProgress(line)) progress(parsed->bytes, parsed->total);
        }
    };
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, readLines);
    startChild(*p, m_config.tools.downloader, args, "the downloader");
    p->closeWriteChannel();
    auto wait = waitFinished(p, -1);
    co_await std::move(wait);
    // Output that arrived just before the end may not have been signalled yet, so both channels
    // are drained once more.
    readLines();
    errors->append(p->readAllStandardError());

    if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));
    if (exitOf(*p) != 0) throw linkErrorFrom(lossy(*errors), job->link);

    // Only a regular file right inside the folder counts, whatever name the site's extension
    // made the downloader choose.
    const QFileInfoList entries =
        QDir(job->folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // The dot after the kind is part of the match: "video.webm" counts, "info.json" does not.
        // Names ending in .part or .ytdl are the downloader's working files, not a result.
        if (!name.startsWith(kind + QLatin1Char('.')) || name.endsWith(QLatin1String(".part")) ||
            name.endsWith(QLatin1String(".ytdl")))
            continue;
        if (!entry.isFile() || entry.isSymLink()) continue;
        co_return entry.absoluteFilePath();
    }
    throw LinkError(QStringLiteral("failed"), QStringLiteral("the download left no file"));
}

QCoro::Task<> LinkSaver::filter(std::shared_ptr<Job> job, QString soundIn,
                                std::optional<QString> videoIn, QString out,
                                std::optional<int> seconds, bool muteWomen) {
    if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));
    const Config& c = m_config;
    const QProcessEnvironment env = environment();
    auto decoder = job->children.make(env);
    auto tool = job->children.make(env);
    auto encoder = job->children.make(env);
    // Kernel pipes from stage to stage: no sound passes through this process.
    decoder->setStandardOutputProcess(tool.get());
    tool->setStandardOutputProcess(encoder.get());
    auto decoderErrors = std::make_shared<QByteArray>();
    auto toolErrors = std::make_shared<QByteArray>();
    auto encoderErrors = std::make_shared<QByteArray>();
    collectErrors(decoder, decoderErrors);
    collectErrors(tool, toolErrors);
    collectErrors(encoder, encoderErrors);

    // Headerless samples: 32-bit little-endian floats, two channels, 48000 a second. Decoder
    // output, tool arguments and encoder input must agree on this, as nothing in the stream states
    // it; a mismatch would garble the sound.
    const QStringList raw{QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                          QStringLiteral("2"),  QStringLiteral("-ar"),   QStringLiteral("48000")};
    QStringList decodeArgs{
        QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"),    QStringLiteral("-i"),           soundIn,
        QStringLiteral("-map"),     QStringLiteral("0:a:0"),        QStringLiteral("-vn")};
    decodeArgs << raw << QStringLiteral("pipe:1");
    QStringList toolArgs{QStringLiteral("-m"),    c.tools.filterModel,
                         QStringLiteral("--raw"), QStringLiteral("--channels"),
                         QStringLiteral("2"),     QStringLiteral("--rate"),
                         QStringLiteral("48000")};
    if (muteWomen && c.tools.detectorModel)
        toolArgs << QStringLiteral("-d") << *c.tools.detectorModel
                 << QStringLiteral("--mute-female-singing") << QStringLiteral("--fail-closed");
    QStringList encodeArgs{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                           QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y")};
    // ffmpeg applies these options to the next input, so they must stand before "-i pipe:0".
    encodeArgs << raw << QStringLiteral("-i") << QStringLiteral("pipe:0");
    // Input 0 is the filtered sound from the pipe and input 1 the downloaded file. The picture
    // comes from 1 and is copied without re-encoding; the sound comes from 0, so the unfiltered
    // track is left out.
    if (videoIn)
        encodeArgs << QStringLiteral("-i") << *videoIn << QStringLiteral("-map")
                   << QStringLiteral("1:v:0") << QStringLiteral("-map") << QStringLiteral("0:a:0")
                   << QStringLiteral("-c:v") << QStringLiteral("copy");
    else
        encodeArgs << QStringLiteral("-map") << QStringLiteral("0:a:0");
    encodeArgs << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
               << QStringLiteral("160k") << QStringLiteral("-movflags")
               << QStringLiteral("+faststart") << out;

    // If a later stage fails to start, the exception leaves the earlier ones running; the clean-up
    // in run kills them. Only the decoder's input is closed, as the other two read from a pipe.
    startChild(*decoder, c.tools.converter, decodeArgs, "ffmpeg");
    decoder->closeWriteChannel();
    startChild(*tool, c.tools.audioTool, toolArgs, "kd-process");
    startChild(*encoder, c.tools.converter, encodeArgs, "ffmpeg");

    // Progress from what the filter has written so far, at most four times a second.
    const double expected = seconds ? *seconds * 384000.0 : 0.0;
    QTimer ticker;
    const qint64 toolPid = tool->processId();
    if (expected > 0) {
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this, toolPid, expected] {
            const qint64 written = writtenBytes(toolPid);
            if (written >= 0)
                setProgress(std::clamp(static_cast<double>(written) / expected, 0.0, 1.0));
        });
        ticker.start(250);
    }
    for (const auto& p : {decoder, tool, encoder}) {
        auto wait = waitFinished(p, -1);
        co_await std::move(wait);
    }
    ticker.stop();
    for (const auto& [p, errors] : {std::pair{decoder, decoderErrors}, std::pair{tool, toolErrors},
                                    std::pair{encoder, encoderErrors}})
        errors->append(p->readAllStandardError());
    // Must precede the exit code check, since a cancel ends the stages by signal and they would be
    // listed as failures.
    if (job->cancelled) throw LinkError(QStringLiteral("cancelled"));

    // Failures are gathered from all stages instead of stopping at the first, because one broken
    // stage can bring down its neighbours through the pipes. An exit code of 1 in the decoder
    // gives "ffmpeg (decoding): exit 1" followed by the end of its error text.
    QStringList failures;
    const std::pair<const char*, std::pair<std::shared_ptr<QProcess>, std::shared_ptr<QByteArray>>>
        stages[] = {{"ffmpeg (decoding)", {decoder, decoderErrors}},
                    {"kd-process", {tool, toolErrors}},
                    {"ffmpeg (encoding)", {encoder, encoderErrors}}};
    for (const auto& [name, stage] : stages) {
        const int code = exitOf(*stage.first);
        if (code == 0) continue;
        failures << (QLatin1String(name) + QStringLiteral(": exit %1\n").arg(code) +
                     errorTail(lossy(*stage.second)))
                        .trimmed();
    }
    if (!failures.isEmpty())
        throw LinkError(QStringLiteral("failed"), failures.join(QLatin1Char('\n')));
    // The size is 0 for a missing file too, so this catches both no file and an empty one.
    if (QFileInfo(out).size() <= 0)
        throw LinkError(QStringLiteral("failed"), QStringLiteral("no output"));
}

// True only when the opener ran and exited with 0. The wait has no time limit, so the task lasts
// as long as the opener does.
QCoro::Task<bool> openWithSystem(QString path) {
    auto p = std::make_shared<QProcess>();
    p->start(QStringLiteral("xdg-open"), {path});
    if (!p->waitForStarted(30000)) co_return false;
    p->closeWriteChannel();
    auto wait = waitFinished(p, -1);
    co_await std::move(wait);
    co_return p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
}

void showInFolder(const QString& path) {
    // Opens the folder that holds the file, not the file: "/a/b/c.mp4" opens "/a/b". The process
    // is detached and its outcome is not reported.
    QProcess::startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
}

}  // namespace sorvil
