/*
 * Turns titles into file names and puts finished files in place, and holds the small parsers and
 * folder helpers around a save. A move tries numbered candidates in turn and relies on a rename
 * that fails if the name exists, so there is no gap between checking for a name and taking it.
 * Save folders carry their start time in their name, and the cleanup judges age by that alone.
 */
#include "link_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sorvil/paths.h"

namespace sorvil {

namespace {

bool reservedDeviceName(const QString& name) {
    // The part before the first dot names the device ("nul.x" is NUL), in any case, also
    // with the superscript digits that some systems accept.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (plain.contains(stem)) return true;
    // "com1.txt" gives COM1 and is reserved; COM0 and COM10 are not.
    if (stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar d = stem.at(3);
        if (d >= QLatin1Char('1') && d <= QLatin1Char('9')) return true;
        if (d == QChar(0x00B9) || d == QChar(0x00B2) || d == QChar(0x00B3)) return true;
    }
    return false;
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// 0, or the errno of a rename that would not replace an existing entry.
int renameNoReplace(const QString& from, const QString& to) {
    const std::string a = native(from), b = native(to);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // These two mean that the rename flag is not supported here; other errors, EEXIST and EXDEV
    // among them, go back to the caller, which acts on them.
    if (err != EINVAL && err != ENOSYS) return err;
    // A file system without that rename: a hard link refuses an existing name just the same.
    if (::link(a.c_str(), b.c_str()) != 0) return errno;
    ::unlink(a.c_str());
    return 0;
}

// For "Clip" and ".mp4", 1 gives "Clip.mp4", 2 gives "Clip (2).mp4", and from 100 on a millisecond
// time replaces the counter. Adding n - 100 makes names differ even when several tries fall in the
// same millisecond.
QString candidate(const QString& folder, const QString& base, const QString& ext, int n) {
    if (n == 1) return folder + QLatin1Char('/') + base + ext;
    if (n <= 99) return folder + QStringLiteral("/%1 (%2)%3").arg(base).arg(n).arg(ext);
    return folder + QStringLiteral("/%1 %2%3")
                        .arg(base)
                        .arg(QDateTime::currentMSecsSinceEpoch() + (n - 100))
                        .arg(ext);
}

}  // namespace

QString fileBaseName(const QString& title) {
    QString s;
    s.reserve(title.size());
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    for (QChar c : title)
        s += (c.unicode() < 32 || bad.contains(c)) ? QChar(u' ') : c;
    static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // Tabs, line breaks and the spaces put in for bad characters shrink to one space: "a: b"
    // becomes "a b".
    s = s.replace(spaces, QStringLiteral(" ")).trimmed();
    // A name that begins with a dot is hidden: the saved file would not show in the folder.
    while (!s.isEmpty() && (s.startsWith(QLatin1Char('.')) || s.startsWith(QLatin1Char(' '))))
        s.remove(0, 1);
    if (s.size() > 80) {
        int cut = 80;
        if (s.at(cut - 1).isHighSurrogate()) --cut;
        s = s.left(cut).trimmed();
    }
    // Comes after the cut, which can leave a dot or space at the new end.
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(' '))))
        s.chop(1);
    // The device check needs the finished name, so it is last. A title of "..." is empty by now
    // and becomes "Sorvil".
    if (s.isEmpty() || reservedDeviceName(s)) return QStringLiteral("Sorvil");
    return s;
}

std::optional<QString> moveIntoFolder(const QString& from, const QString& folder,
                                      const QString& base, const QString& extension, QString* error,
                                      const std::function<bool()>& cancelled) {
    auto fail = [&](const QString& why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    QString source = from;
    QString part;
    // A copy, once made, is kept through later tries: `source` then names it, so a taken name
    // costs another rename and not another copy.
    for (int n = 1; n < 200; ++n) {
        const QString to = candidate(folder, base, extension, n);
        int err = renameNoReplace(source, to);
        if (err == EXDEV && part.isEmpty()) {
            // Another file system: copy next to the target, then rename within the folder.
            part = to + QStringLiteral(".sorvil-part");
            // QFile::copy refuses an existing target, so a leftover part file has to go first.
            QFile::remove(part);
            if (!QFile::copy(from, part)) {
                QFile::remove(part);
                return fail(QStringLiteral("could not copy the file into %1").arg(folder));
            }
            if (cancelled && cancelled()) {
                QFile::remove(part);
                return fail(QStringLiteral("cancelled"));
            }
            source = part;
            err = renameNoReplace(source, to);
        }
        if (err == 0) {
            // The original is deleted after the copy has its final name, so a failure before that
            // leaves it in place.
            if (!part.isEmpty()) QFile::remove(from);
            return to;
        }
        // These errors mean the name is taken, so the next candidate is tried; others end the
        // move.
        if (err == EEXIST || err == ENOTEMPTY || err == EISDIR) continue;
        if (!part.isEmpty()) QFile::remove(part);
        return fail(QStringLiteral("could not move the file into %1: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (!part.isEmpty()) QFile::remove(part);
    return fail(QStringLiteral("no free file name in %1").arg(folder));
}

std::optional<ProgressLine> parseProgress(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^SORVIL (\\d+) (\\S+) (\\S+)"));
    const QRegularExpressionMatch m = re.match(line.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    ProgressLine p;
    p.bytes = m.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    p.total = m.captured(2).toLongLong(&ok);
    // "SORVIL 1024 NA 20480.5" has no exact total, so the estimate is rounded to 20481. With "NA"
    // in both places the total is 0. The 9e18 bound keeps the value within 64 bits.
    if (!ok) {
        const double estimate = m.captured(3).toDouble(&ok);
        p.total = ok && estimate >= 0 && estimate < 9e18 ? std::llround(estimate) : 0;
    }
    return p;
}

QString errorTail(const QString& text) {
    QStringList lines;
    for (const QString& line : text.trimmed().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines << line;
    if (lines.size() >= 5) lines = lines.mid(lines.size() - 4);
    return lines.join(QLatin1Char('\n'));
}

SavedFolders savedFolders() {
    auto orHere = [](const std::string& folder, const char* name) {
        const QString f = QString::fromStdString(folder);
        return (f.isEmpty() ? QStringLiteral("./") + QLatin1String(name) : f) +
               QStringLiteral("/Sorvil");
    };
    return {orHere(paths::user_videos(), "Videos"), orHere(paths::user_music(), "Music")};
}

bool removeFolder(const QString& path) {
    QDir dir(path);
    return !dir.exists() || dir.removeRecursively();
}

QString saveFolderName(qint64 startedMicros) {
    return QStringLiteral("save-%1").arg(startedMicros);
}

void removeStaleSaveFolders(const QString& workFolder, qint64 nowMicros) {
    constexpr qint64 kDayMicros = 24LL * 3600 * 1000 * 1000;
    // At most 18 digits, so the number fits in a qint64; folders with other names are left alone.
    static const QRegularExpression name(QStringLiteral("^save-(\\d{1,18})$"));
    const QFileInfoList entries =
        QDir(workFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (!m.hasMatch()) continue;
        const qint64 started = m.captured(1).toLongLong();
        // With now at 200,000,000,000 a save begun before 113,600,000,000 is removed; one begun at
        // exactly that time stays.
        if (started < nowMicros - kDayMicros) removeFolder(entry.absoluteFilePath());
    }
}

}  // namespace sorvil
