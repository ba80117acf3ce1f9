/*
 * Finds the settings file, loads it into a record and saves a record back. Loading checks
 * existence and size before it hands the bytes to parse, so a bad file still ends in a full set of
 * defaults plus a reason that is logged here. Saving encodes first, then makes the folder, then
 * replaces the file, and turns either failure into an exception.
 */
#include "state/settings_file.h"

#include <QFile>
#include <QFileInfo>

#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"
#include "state/backend.h"

namespace sorvil {

QString SettingsFile::defaultPath() {
    const std::string roaming = paths::roaming_app_data();
    const std::string base = roaming.empty() ? std::string(".") : roaming;
    return QString::fromStdString(paths::join(paths::join(base, "Sorvil"), "settings.json"));
}

SettingsFileData SettingsFile::read() const {
    SettingsFileData out;
    QFile file(m_path);
    // A missing file is the normal first start: empty text parses to the defaults with no problem
    // set, so nothing is logged.
    if (!file.exists()) return parse({});
    std::string text;
    if (!file.open(QIODevice::ReadOnly)) {
        out = parse({});
        out.problem = QStringLiteral("cannot be opened: ") + file.errorString() +
                      QStringLiteral("; the defaults are used");
    } else if (file.size() > kMaxBytes) {
        out = parse({});
        out.problem = QStringLiteral("holds %1 bytes, more than %2; the defaults are used")
                          .arg(file.size())
                          .arg(kMaxBytes);
    } else {
        // The size may change while reading: never take more than the limit.
        const QByteArray bytes = file.read(kMaxBytes + 1);
        // The extra byte asked for tells a full file from an oversized one: 4194304 bytes are
        // parsed, 4194305 are refused.
        if (bytes.size() > kMaxBytes) {
            out = parse({});
            out.problem =
                QStringLiteral("holds more than %1 bytes; the defaults are used").arg(kMaxBytes);
        } else {
            out = parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
    }
    if (!out.problem.isEmpty())
        qWarning("%s: %s", qUtf8Printable(m_path), qUtf8Printable(out.problem));
    return out;
}

void SettingsFile::write(const SorvilSettings& settings, const QString& language) const {
    const QByteArray bytes = encode(settings, language);
    const std::string path = m_path.toStdString();
    const std::string dir = QFileInfo(m_path).path().toStdString();
    // The folder has to exist first, because the temporary file is created beside the target.
    if (!paths::make_dirs(dir))
        throw BackendException(
            QStringLiteral("save_failed"),
            QStringLiteral("cannot create the folder ") + QString::fromStdString(dir));
    std::string err;
    if (!write_file_atomic(path, std::string_view(bytes.constData(), bytes.size()), &err))
        throw BackendException(QStringLiteral("save_failed"),
                               QStringLiteral("settings.json: ") + QString::fromStdString(err));
}

}  // namespace sorvil
