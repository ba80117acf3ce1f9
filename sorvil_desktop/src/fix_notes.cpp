/*
 * Keeps the notes as plain text that is read whole, changed in memory and written back whole. Both
 * adding and reporting go through readLines, which tells a missing file from an unreadable one;
 * read folds the two into an empty list, while add goes on with the first and throws on the
 * second. Tabs part the fields and line ends part the notes, so the column order used in add and
 * the indexes used in text must change together.
 */
#include "fix_notes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"
#include "state/backend.h"

namespace sorvil {
namespace {

BackendException failed(const QString& why) {
    return BackendException(QStringLiteral("failed"), QStringLiteral("fix_notes.txt: ") + why);
}

}  // namespace

// A tab left inside a field would shift the later columns, and a line break would split one note
// in two.
QString FixNotes::clean(const QString& field) {
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]+"));
    QString s = field;
    s.replace(breaks, QStringLiteral(" "));
    return s.trimmed();
}

// The list is emptied first, so it holds no lines unless the result is ok.
FixNotes::Read FixNotes::readLines(QStringList& out) const {
    out.clear();
    QFile f(m_file);
    if (!f.exists()) return Read::missing;
    if (!f.open(QIODevice::ReadOnly)) return Read::failed;
    const QByteArray bytes = f.readAll();
    // readAll gives back whatever it got before an error. Without this check a partly read file
    // would pass as whole, and add would write the shortened list back.
    if (f.error() != QFile::NoError) return Read::failed;
    // Bytes that are not UTF-8 (a hand edit) read as replacement characters.
    const QString text = QString::fromUtf8(bytes);
    static const QRegularExpression ends(QStringLiteral("\\r\\n|\\r|\\n"));
    for (const QString& line : text.split(ends)) {
        // The line is kept untrimmed. A note without models ends in a tab, and cutting that off
        // would leave six fields, which text skips.
        if (!line.trimmed().isEmpty()) out.push_back(line);
    }
    return Read::ok;
}

QStringList FixNotes::read() const {
    QStringList lines;
    if (readLines(lines) != Read::ok) return {};
    return lines;
}

int FixNotes::add(const FixNote& note) const {
    // The kind is compared before it is cleaned, so "missed" with a blank after it is refused too.
    if (note.kind != QLatin1String("missed") && note.kind != QLatin1String("wrong"))
        throw BackendException(QStringLiteral("bad_args"), QStringLiteral("kind"));
    const QString time = note.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The fourth field, the app, stays empty here, but it holds its place so that the filter
    // remains at index 4, where text looks for it.
    const QStringList fields{clean(time),        clean(note.kind), clean(note.where), QString(),
                             clean(note.filter), clean(note.blur), clean(note.models)};
    QStringList lines;
    // A file that exists but cannot be read is never overwritten: its notes would be lost.
    if (readLines(lines) == Read::failed) throw failed(QStringLiteral("cannot be read"));
    lines.push_back(fields.join(QLatin1Char('\t')));
    // Drops from the front, where the oldest lines are: with a limit of 500 and 501 lines, mid(1)
    // removes one. Lines that text would skip count towards the limit too.
    if (lines.size() > m_limit) lines = lines.mid(lines.size() - m_limit);

    const QString dir = QFileInfo(m_file).absolutePath();
    if (!paths::make_dirs(dir.toStdString()))
        throw failed(QStringLiteral("cannot create the folder ") + dir);
    QByteArray bytes;
    for (const QString& l : lines)
        bytes += l.toUtf8() + '\n';
    std::string err;
    if (!write_file_atomic(m_file.toStdString(), std::string_view(bytes.constData(), bytes.size()),
                           &err))
        throw failed(QString::fromStdString(err));
    return int(lines.size());
}

QString FixNotes::text(const QString& title) const {
    struct Valid {
        QStringList f;
    };
    std::vector<Valid> notes;
    for (const QString& line : read()) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // Lines that do not parse are left out of the report but stay in the file, so the number
        // in the heading can be lower than count(). Fields beyond the seventh are ignored.
        if (f.size() < 7) continue;
        if (f[1] != QLatin1String("missed") && f[1] != QLatin1String("wrong")) continue;
        notes.push_back({f});
    }
    QString out = title + QLatin1Char('\n') + QString::number(notes.size()) +
                  QStringLiteral(" note(s), newest first.\n");
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
        const QStringList& f = it->f;
        out += QLatin1Char('\n');
        out += f[0] + QStringLiteral("  ") +
               (f[1] == QLatin1String("missed") ? QStringLiteral("missed something")
                                                : QStringLiteral("hidden by mistake")) +
               QStringLiteral(" (from ") + f[2] + QStringLiteral(")\n");
        if (!f[3].isEmpty()) out += QStringLiteral("  app: ") + f[3] + QLatin1Char('\n');
        out += QStringLiteral("  filter: ") + f[4] + QLatin1Char('\n');
        out += QStringLiteral("  blur: ") + f[5] + QLatin1Char('\n');
        if (!f[6].isEmpty()) out += QStringLiteral("  models: ") + f[6] + QLatin1Char('\n');
    }
    // Trailing white space goes, the last line feed included.
    qsizetype end = out.size();
    while (end > 0 && out[end - 1].isSpace())
        --end;
    out.truncate(end);
    return out;
}

void FixNotes::clear() const {
    // Notes the user asked to delete must not look deleted while they are still there.
    const std::string path = QFile::encodeName(m_file).toStdString();
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    throw failed(QStringLiteral("cannot be deleted: ") +
                 QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace sorvil
