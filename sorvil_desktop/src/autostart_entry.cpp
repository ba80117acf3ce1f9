/*
 * Builds the text of desktop entries and writes or removes them in the autostart folder. Writing
 * runs from the public methods through write to entryText and execLine, and the text is complete
 * before the disk is touched. An empty optional means success from the methods that write or
 * remove, but failure from execLine and entryText, so the two kinds of result must not be mixed
 * up.
 */
#include "autostart_entry.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"

namespace sorvil {
namespace {

// ENOENT also covers a missing folder, so removing an entry before any was written succeeds.
std::optional<QString> removeFile(const QString& path) {
    const std::string p = path.toStdString();
    if (::unlink(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QString AutostartEntries::defaultFolder() {
    const std::string roaming = paths::roaming_app_data();
    const std::string base = roaming.empty() ? std::string("./.config") : roaming;
    return QString::fromStdString(paths::join(base, "autostart"));
}

QString AutostartEntries::filterEntryPath() const {
    return m_folder + QStringLiteral("/sorvil-filter.desktop");
}

QString AutostartEntries::appEntryPath() const {
    return m_folder + QStringLiteral("/sorvil.desktop");
}

bool AutostartEntries::filterEntryExists() const {
    // A folder of that name does not count as an entry.
    return QFileInfo(filterEntryPath()).isFile();
}

// An empty argument still yields a pair of quotes and so keeps its place; an empty list yields an
// empty string, not none.
std::optional<QString> AutostartEntries::execLine(const QStringList& argv) {
    QStringList parts;
    for (const QString& arg : argv) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : arg) {
            // Tabs are refused as well as line breaks, since every code below 0x20 is.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
            // Inside quotes these four take a backslash; the backslash itself is doubled once
            // more below, as every string value of an entry is unescaped before it is split.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        // This has to follow the loop so that it also doubles the backslashes added there: a$b is
        // "a\$b" after the loop and "a\\$b" here, and a single backslash in the argument ends up
        // as four.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        // A single % would start a field code.
        quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
        parts.push_back(quoted);
    }
    return parts.join(QLatin1Char(' '));
}

// The name goes in as it is, without escaping, so it must not hold a line break or a backslash;
// the callers here pass fixed texts.
std::optional<QString> AutostartEntries::entryText(const QString& name, const QStringList& argv) {
    const std::optional<QString> exec = execLine(argv);
    if (!exec) return std::nullopt;
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name +
           QStringLiteral("\nExec=") + *exec +
           QStringLiteral("\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

std::optional<QString> AutostartEntries::write(const QString& path, const QString& name,
                                               const QStringList& argv) const {
    // Done first, so a refused argument creates no folder and leaves an existing entry as it was.
    const std::optional<QString> text = entryText(name, argv);
    if (!text) return QStringLiteral("a path holds a control character: ") + argv.join(' ');
    if (!paths::make_dirs(m_folder.toStdString()))
        return QStringLiteral("cannot create the folder ") + m_folder;
    // The view passed below only points into these bytes, so they need a variable that lives
    // through the call.
    const QByteArray bytes = text->toUtf8();
    std::string err;
    if (!write_file_atomic(path.toStdString(), std::string_view(bytes.constData(), bytes.size()),
                           &err))
        return path + QStringLiteral(": ") + QString::fromStdString(err);
    return std::nullopt;
}

std::optional<QString> AutostartEntries::writeFilterEntry(const QStringList& argv) const {
    return write(filterEntryPath(), QStringLiteral("Sorvil filter"), argv);
}

std::optional<QString> AutostartEntries::removeFilterEntry() const {
    return removeFile(filterEntryPath());
}

std::optional<QString> AutostartEntries::writeAppEntry(const QStringList& argv) const {
    return write(appEntryPath(), QStringLiteral("Sorvil"), argv);
}

std::optional<QString> AutostartEntries::removeAppEntry() const {
    return removeFile(appEntryPath());
}

}  // namespace sorvil
