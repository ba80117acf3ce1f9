// Start at login: XDG autostart entries in ~/.config/autostart, one that starts the sound filter
// and one that starts the app in the tray. Each entry is written whole.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvil {

class AutostartEntries {
  public:
    // `folder` is the autostart folder ($XDG_CONFIG_HOME/autostart).
    explicit AutostartEntries(QString folder) : m_folder(std::move(folder)) {}

    // <config home>/autostart; "./.config/autostart" when no home is known.
    static QString defaultFolder();

    QString filterEntryPath() const;
    QString appEntryPath() const;

    // Whether the filter's entry is present (start at login is on).
    bool filterEntryExists() const;

    // Writes or removes one entry. The reason on failure, else none. Removing an absent entry
    // is no failure.
    std::optional<QString> writeFilterEntry(const QStringList& argv) const;
    std::optional<QString> removeFilterEntry() const;
    std::optional<QString> writeAppEntry(const QStringList& argv) const;
    std::optional<QString> removeAppEntry() const;

    // The Exec value for an argument vector: every argument quoted, with the escapes of desktop
    // entries, so no path can change what runs. None when an argument holds a control character
    // (a line break would end the entry's line).
    static std::optional<QString> execLine(const QStringList& argv);
    // The whole entry file.
    static std::optional<QString> entryText(const QString& name, const QStringList& argv);

  private:
    std::optional<QString> write(const QString& path, const QString& name,
                                 const QStringList& argv) const;
    QString m_folder;
};

}  // namespace sorvil
