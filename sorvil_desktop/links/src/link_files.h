// File names and folders of saved links: safe names from titles, moving a finished file into its
// folder without ever replacing another file, the downloader's progress lines, and the tail of a
// tool's error text.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvil {

// A file name base from a title: no path or reserved characters, at most 80 UTF-16 units (cut
// at a character boundary), no dots or spaces at either end (a leading dot would hide the
// file), never a reserved device name; "Sorvil" when nothing is left.
QString fileBaseName(const QString& title);

// Moves `from` into `folder` as base + extension, or base + " (2)" + extension and so on up to
// 99, then base, a space and the time in milliseconds. An existing entry is never replaced,
// also one created while the move runs. Across file systems the file is copied next to its
// target first ("<name>.sorvil-part") and then renamed. `cancelled` is asked before that last
// rename. Gives the final path, or none with `error` set.
std::optional<QString> moveIntoFolder(const QString& from, const QString& folder,
                                      const QString& base, const QString& extension, QString* error,
                                      const std::function<bool()>& cancelled = {});

struct ProgressLine {
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    bool operator==(const ProgressLine&) const = default;
};
// "SORVIL <bytes> <total> <estimate>": the downloader prints "NA" for a value it lacks.
std::optional<ProgressLine> parseProgress(const QString& line);

// The last 4 non-blank lines of a text when it has 5 or more, else all of them.
QString errorTail(const QString& text);

struct SavedFolders {
    QString videos{};
    QString music{};
};
// The user's Videos and Music folders (XDG user folders), each with "Sorvil" inside.
SavedFolders savedFolders();

// One try at deleting a folder with everything in it: true when it is gone afterwards.
bool removeFolder(const QString& path);

// A save's temporary folder: "save-" and the time it began in microseconds since 1970.
QString saveFolderName(qint64 startedMicros);
// Deletes the temporary folders of saves that began more than a day before `nowMicros`: what
// a save leaves when the app is killed or crashes during it. Younger ones may belong to a save
// of another program of this user that shares the folder, and stay.
void removeStaleSaveFolders(const QString& workFolder, qint64 nowMicros);

}  // namespace sorvil
