/*
 * Finds the per-user installation under the XDG folders, reads its small files directly and makes
 * the singing change through its control script. The environment given at construction decides the
 * paths and is also what the child programs get, so both sides look in the same folders. Names of
 * playing apps come from the text that pactl prints. The coroutines touch no member after their
 * await; they work on local copies from there on.
 */
#include "linux_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"

namespace sorvil {

LinuxEngine::LinuxEngine(QString engineFolder, QProcessEnvironment env,
                         std::shared_ptr<Procs> procs)
    : m_engineFolder(std::move(engineFolder)), m_env(std::move(env)), m_procs(std::move(procs)) {
    // The other methods use the runner without a null check, so it has to be set here.
    if (!m_procs) m_procs = std::make_shared<QtProcs>();
}

// A variable that is set but empty counts as unset. With HOME=/home/a and no XDG_CONFIG_HOME the
// result is /home/a/.config; without HOME too it is ./.config, relative to the working directory.
QString LinuxEngine::base(const char* xdgVar, const char* fallback) const {
    const QString xdg = m_env.value(QString::fromLatin1(xdgVar));
    if (!xdg.isEmpty()) return xdg;
    QString home = m_env.value(QStringLiteral("HOME"));
    if (home.isEmpty()) home = QStringLiteral(".");
    return home + QLatin1Char('/') + QString::fromLatin1(fallback);
}

QString LinuxEngine::configDir() const {
    return base("XDG_CONFIG_HOME", ".config") + QStringLiteral("/kesh-dolan");
}

QString LinuxEngine::libDir() const {
    return base("XDG_DATA_HOME", ".local/share") + QStringLiteral("/kesh-dolan");
}

std::optional<QString> LinuxEngine::installedVersion() const {
    if (!QFileInfo::exists(controlScript())) return std::nullopt;
    QFile f(versionFile());
    // A control script without a readable version file still counts as installed: the result holds
    // an empty text rather than none, and setKeepSinging asks only whether there is a value.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Looks in the app's engine folder, not in libDir(), so the answer does not depend on the service
// being installed. Both files must be there.
bool LinuxEngine::hasSingingModel() const {
    const QString b = m_engineFolder + QStringLiteral("/models/voice/v3/voice_v1_fp16");
    return QFileInfo(b + QStringLiteral(".onnx")).isFile() &&
           QFileInfo(b + QStringLiteral(".state_init.bin")).isFile();
}

std::optional<bool> LinuxEngine::keepSingingSet() const {
    QFile f(keepSingingFile());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString v = QString::fromUtf8(f.readAll()).trimmed();
    if (v == QLatin1String("on")) return true;
    if (v == QLatin1String("off")) return false;
    // Any other text, "On" included, counts as not set.
    return std::nullopt;
}

HostStep LinuxEngine::setKeepSinging(bool on) {
    // With nothing installed this ends without a message, just as a successful change does.
    if (!installedVersion()) co_return std::nullopt;
    // This copy keeps the runner alive through the await even if the engine is destroyed
    // meanwhile.
    const std::shared_ptr<Procs> procs = m_procs;
    const QString script = controlScript();
    const QStringList args{QStringLiteral("keep-singing"),
                           on ? QStringLiteral("on") : QStringLiteral("off")};
    const QProcessEnvironment env = m_env;
    auto task = procs->run(script, args, env, 60000);
    const RunResult r = co_await std::move(task);
    if (r.code == 0) co_return std::nullopt;
    co_return BackendMessage{QStringLiteral("start_failed"), runDetail(r)};
}

void LinuxEngine::writeFilterOffApps(const QStringList& apps) const {
    QStringList kept;
    for (const QString& a : apps) {
        // The file holds one name a line, so a name with a line break would read back as two apps.
        // Such a name is left out whole.
        if (a.trimmed().isEmpty() || a.contains(QLatin1Char('\n')) || a.contains(QLatin1Char('\r')))
            continue;
        kept.push_back(a);
    }
    const std::string path = filterOffAppsFile().toStdString();
    // Handled before the folder is made, so an empty list creates nothing on disk.
    if (kept.isEmpty()) {
        QFile::remove(filterOffAppsFile());
        return;
    }
    if (!paths::make_dirs(configDir().toStdString())) return;
    QByteArray bytes;
    for (const QString& a : kept)
        bytes += a.toUtf8() + '\n';
    write_file_atomic(path, std::string_view(bytes.constData(), bytes.size()));
}

QCoro::Task<QStringList> LinuxEngine::playingApps() {
    const std::shared_ptr<Procs> procs = m_procs;
    QProcessEnvironment env = m_env;
    // Asks pactl for its untranslated listing, since appNames matches literal text.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const QStringList args{QStringLiteral("list"), QStringLiteral("sink-inputs")};
    auto task = procs->run(QStringLiteral("pactl"), args, env, 10000);
    const RunResult r = co_await std::move(task);
    // A missing pactl, a timeout and an error exit all look the same to the caller as no app
    // playing.
    if (r.code != 0) co_return QStringList();
    co_return appNames(QString::fromUtf8(r.out));
}

QStringList LinuxEngine::appNames(const QString& listing) {
    // The greedy group runs to the last quote on the line, so escaped quotes inside the name are
    // captured with it.
    static const QRegularExpression line(QStringLiteral("^\\s*application\\.name = \"(.*)\"\\s*$"));
    static const QSet<QString> own{QStringLiteral("kesh-dolan"), QStringLiteral("Kesh Dolan"),
                                   QStringLiteral("Sorvil filter")};
    QStringList out;
    for (QString l : listing.split(QLatin1Char('\n'))) {
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch()) continue;
        // pactl escapes quotes and backslashes inside the value; the stored name is the real one.
        QString name;
        const QString raw = m.captured(1);
        // A backslash before a quote or another backslash is skipped and the second character
        // taken, so A \"B\" becomes A "B". Before other characters, or at the very end, the
        // backslash stays.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size() &&
                (raw[i + 1] == QLatin1Char('"') || raw[i + 1] == QLatin1Char('\\')))
                ++i;
            name += raw[i];
        }
        // Compared after unescaping. An app with several streams appears once, at the place of its
        // first one.
        if (name.isEmpty() || own.contains(name) || out.contains(name)) continue;
        out.push_back(name);
    }
    return out;
}

}  // namespace sorvil
