// The host of a Linux sound filter installed as a per-user service: a control script and small
// files under the XDG folders. The backend uses only these operations, and only after checking
// that its host has one (FilterHost::linuxEngine).
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "filter_host.h"
#include "procs.h"

namespace sorvil {

class LinuxEngine {
  public:
    LinuxEngine(QString engineFolder, QProcessEnvironment env, std::shared_ptr<Procs> procs);

    QString configDir() const;
    QString libDir() const;
    QString controlScript() const { return libDir() + QStringLiteral("/kesh-dolan"); }
    QString versionFile() const { return libDir() + QStringLiteral("/VERSION"); }
    QString filterOffAppsFile() const { return configDir() + QStringLiteral("/filter_off_apps"); }
    QString keepSingingFile() const { return configDir() + QStringLiteral("/keep_singing"); }

    // None without the control script.
    std::optional<QString> installedVersion() const;
    bool hasSingingModel() const;
    std::optional<bool> keepSingingSet() const;
    HostStep setKeepSinging(bool on);
    // Writes the unfiltered apps, one a line, or removes the file when none is left. File
    // errors are ignored.
    void writeFilterOffApps(const QStringList& apps) const;
    // The names of the apps now playing sound.
    QCoro::Task<QStringList> playingApps();
    static QStringList appNames(const QString& listing);

  private:
    QString base(const char* xdgVar, const char* fallback) const;
    QString m_engineFolder;
    QProcessEnvironment m_env;
    std::shared_ptr<Procs> m_procs;
};

}  // namespace sorvil
