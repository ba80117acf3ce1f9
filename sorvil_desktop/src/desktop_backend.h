// The backend of the desktop app: the in-memory backend plus the settings file, the sound
// filter host, start at login, the protection lock's storage, the mistake notes, diagnostics
// and licences. Everything runs on the event loop; no call waits for a child process there.
#pragma once

#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "blur_driver.h"
#include "filter_host.h"
#include "fix_notes.h"
#include "link_operations.h"
#include "procs.h"
#include "protection_access.h"
#include "state/memory_backend.h"
#include "state/settings_file.h"

namespace sorvil {

class DesktopBackend;

// Where open looks and what it uses; every empty field takes the real system's value.
struct DesktopOptions {
    // The folder of the running executable; its "engine" and "licences" folders are beside it.
    QString appFolder{};
    QString settingsFile{};
    // The system's preferred languages, then its locale name.
    std::optional<QStringList> preferredLanguages{};
    // The filter's state folder and the autostart folder (tests point them at temp folders).
    QString filterStateDir{};
    QString autostartFolder{};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::shared_ptr<Procs> procs{};
    // Wall-clock milliseconds since 1970 (state file freshness) and a monotonic millisecond
    // clock (how long the filter has been starting).
    std::function<qint64()> wallMs{};
    std::function<qint64()> monoMs{};
    QString osVersion{};
    // The protection lock's clock; empty: the boot clock of this machine.
    std::shared_ptr<ProtectionClock> clock{};
    // Replaces the search for the filter program (tests hand in a fake host).
    std::function<std::shared_ptr<FilterHost>(const QString& engineFolder)> makeHost{};
    // Sets up the protection lock; empty: the lock of this build.
    std::function<std::unique_ptr<ProtectionAccess>(ProtectionWiring)> makeProtection{};
    // Whether link saving is possible with the engine folder's tools, and the link operations
    // for a backend, made whether or not there are tools or a host (none: the in-memory
    // answers).
    std::function<bool(const QString& engineFolder)> findLinkTools{};
    std::function<std::shared_ptr<LinkOperations>(DesktopBackend&)> makeLinks{};
    // Replaces the search for the blur helper (tests hand in a driver of their own); none from
    // it: no blur.
    std::function<std::unique_ptr<LinuxBlur>(const QString& engineFolder,
                                             const QProcessEnvironment& env)>
        makeBlur{};
    int refreshMs = 3000;
    int protectTickMs = 60000;
    // How long the filter may stay starting before it counts as failed.
    qint64 startingLimitMs = 20000;
};

class DesktopBackend : public MemoryBackend {
    Q_OBJECT
  public:
    static QCoro::Task<std::unique_ptr<DesktopBackend>> open(DesktopOptions options = {});
    static QString defaultSettingsFile();
    // "fix_notes.txt" beside the settings file.
    static QString defaultNotesFile();
    ~DesktopBackend() override;

    // Reads the host's status and publishes what it says.
    QCoro::Task<> refresh();

    QCoro::Task<StartResult> startFilter() override;
    QCoro::Task<> stopFilter() override;
    QCoro::Task<> setSetting(QString key, Value value) override;
    QCoro::Task<> setLanguage(QString code) override;
    QCoro::Task<> setAutostart(bool on) override;
    QCoro::Task<QString> diagnosticsReport() override;
    QCoro::Task<Licences> getLicences() override;
    QCoro::Task<QString> getLicenceText(QString file) override;

    QCoro::Task<LinkMeta> resolveLink(QString link) override;
    QCoro::Task<> watchLink(QString link) override;
    QCoro::Task<> saveLink(QString link) override;
    QCoro::Task<> showSavedLink() override;
    QCoro::Task<> openSavedLink() override;
    QCoro::Task<> cancelLinkSave() override;

    // The link saver's place.
    void setLinkOperations(std::shared_ptr<LinkOperations> links) { m_links = std::move(links); }
    const std::shared_ptr<LinkOperations>& linkOperations() const { return m_links; }

    const std::shared_ptr<FilterHost>& host() const { return m_host; }
    // The blur helper's driver, or none when the helper is not installed.
    LinuxBlur* blur() const { return m_blur.get(); }
    // What open was given, with every default filled in (env, procs, clocks).
    const DesktopOptions& options() const { return m_options; }
    const FixNotes& notes() const { return *m_notes; }
    const QString& settingsFile() const { return m_settingsFile.path(); }
    const QString& protectFile() const { return m_protectFile; }
    const QString& licencesFolder() const { return m_licences; }
    const std::optional<BackendMessage>& startupMessage() const { return m_startupMessage; }
    bool busy() const { return m_busy; }
    bool refreshing() const { return m_refreshes > 0; }
    bool refreshTimerActive() const { return m_refreshTimer.isActive(); }
    bool protectTimerActive() const { return m_protectTimer.isActive(); }
    ProtectionAccess& protection() { return *m_protect; }

    // The note texts of the current state.
    QString noteFilterText() const;
    QString noteBlurText() const;
    QString noteModelsText() const;
    // "Sorvil <version>: wrong-detection notes (kept on this computer only)".
    QString notesTitle() const;

  protected:
    QCoro::Task<> saved() override;

  private:
    DesktopBackend(AppStatePtr state, DesktopOptions options, std::shared_ptr<FilterHost> host,
                   QString licences, std::unique_ptr<LinuxBlur> blur);

    using StepFn = std::function<HostStep(FilterHost&)>;
    // Runs host steps with busy set; a message becomes the action message. True without one.
    QCoro::Task<bool> act(StepFn step);
    QCoro::Task<> applySetting(QString key, Value value);
    QCoro::Task<> stopNow();
    QCoro::Task<> setAutostartNow(bool on);
    QCoro::Task<> applyAllowed(QString what, Value value);
    QCoro::Task<> restoreLeftLevels();
    // Hands the blur settings to the driver, when there is one.
    QCoro::Task<> applyBlur();
    void onBlur(const std::optional<BlurReport>& report);
    QCoro::Task<> adoptHostSettings();
    static HostStep setKeepSinging(std::shared_ptr<FilterHost> host, bool on);
    ValueMap singingFeature(bool keepSinging, bool filtering) const;
    void emitSinging();
    void emitFilter(FilterState state, std::optional<bool> autostart = std::nullopt,
                    std::optional<QString> problem = std::nullopt);
    void republishFilter();
    void writeNotice();
    void initProtect();
    void emitProtect();
    void initFix();
    void emitFix(int count);
    ValueMap fixSection(int count) const;
    void publishFeature(const QString& name, ValueMap map);
    std::optional<BackendMessage> currentMessage() const;
    void clearMessages();
    void onRefreshTick();
    qint64 mono() const { return m_options.monoMs(); }

    QCoro::Task<Value> runProtectMethod(Method method, ValueMap args);
    QCoro::Task<Value> fixApps(ValueMap args);
    QCoro::Task<Value> fixNote(ValueMap args);
    QCoro::Task<Value> fixNotes(ValueMap args);
    QCoro::Task<Value> fixClearNotes(ValueMap args);
    std::vector<LicenceDoc> licenceDocs() const;
    QString readLicence(const QString& file) const;

    DesktopOptions m_options;
    SettingsFile m_settingsFile;
    QString m_protectFile;
    QString m_licences;
    std::shared_ptr<FilterHost> m_host;
    std::unique_ptr<FixNotes> m_notes;
    std::unique_ptr<ProtectionAccess> m_protect;
    std::shared_ptr<LinkOperations> m_links;
    std::unique_ptr<LinuxBlur> m_blur;
    std::optional<BackendMessage> m_startupMessage;
    // Set by refresh and cleared by it; an action's failure stays until the next action.
    std::optional<BackendMessage> m_refreshMessage;
    std::optional<BackendMessage> m_actionMessage;
    bool m_busy = false;
    bool m_seenRunning = false;
    std::optional<qint64> m_startingSince;
    std::optional<EngineStatus> m_lastStatus;
    int m_refreshes = 0;
    // Actions begun so far: a status read that spans one is dropped.
    int m_actions = 0;
    QTimer m_refreshTimer;
    QTimer m_protectTimer;
    std::optional<QString> m_protectSaveError;
};

}  // namespace sorvil
