// "settings.json": the settings the app keeps and the sound filter reads. One JSON object with
// the 26 keys of SorvilSettings::toMap in table order, then "lang", indented by two blanks.
#pragma once

#include <QString>

#include <string_view>

#include "state/settings.h"
#include "state/value.h"

namespace sorvil {

struct SettingsFileData {
    // The file's top-level object as read; empty when the file is missing, unreadable or not an
    // object. Of text that is not JSON even so, the members before the fault (a text cut off by
    // the end of the file up to the end), as the sound filter reads them.
    ValueMap entries;
    // Defaults, replaced by every stored value that is not null and passes validation.
    SorvilSettings settings;
    // Why the file's content was not used, or not all of it (empty when it was, or when there
    // is no file).
    QString problem;
};

class SettingsFile {
  public:
    explicit SettingsFile(QString path) : m_path(std::move(path)) {}

    // <roaming app data>/Sorvil/settings.json; "./Sorvil/settings.json" when no home is known.
    static QString defaultPath();

    const QString& path() const { return m_path; }

    // Files larger than this are not read: they are not the app's. A value nested deeper is
    // left out, and the file's other keys are read, as the sound filter reads them.
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxDepth = 64;

    // Never fails. A file that cannot be used reads as the defaults and logs why.
    SettingsFileData read() const;
    // The same from the file's bytes.
    static SettingsFileData parse(std::string_view text);
    // The exact bytes write() stores.
    static QByteArray encode(const SorvilSettings& settings, const QString& language);
    // Creates the folder and writes the file through "<path>.tmp", flushed before the rename.
    // Throws BackendException "save_failed" with the reason; the old file then stays as it was.
    void write(const SorvilSettings& settings, const QString& language) const;

  private:
    QString m_path;
};

}  // namespace sorvil
