// Resolving links with the downloader and saving them with the music removed: download, then
// decoder | kd-process | encoder joined by kernel pipes, then a move into the Videos or Music
// folder. One save at a time; resolving runs beside a save.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "link_files.h"
#include "link_resolve.h"
#include "link_tools.h"
#include "state/backend.h"

class QProcess;

namespace sorvil {

// The child processes of one job. Each child leads its own process group, so ending it also
// ends what it started (the downloader's own converter runs).
class ChildSet {
  public:
    ChildSet() = default;
    ChildSet(const ChildSet&) = delete;
    ChildSet& operator=(const ChildSet&) = delete;
    ~ChildSet();

    // A process set up for this set: its own group, the given environment, the app's working
    // folder. Not started yet.
    std::shared_ptr<QProcess> make(const QProcessEnvironment& env);
    // Kills every child still running, with its group.
    void killAll();
    // Waits until no child of the set runs any more.
    QCoro::Task<> settle();

  private:
    std::vector<std::shared_ptr<QProcess>> m_children;
};

class LinkSaver : public QObject {
    Q_OBJECT
  public:
    struct Config {
        LinkTools tools{};
        // Holds the temporary folder of each save and the downloader's cache.
        QString workFolder{};
        SavedFolders folders{};
        // The environment of the children (with the downloader's text settings added).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The longest a resolve may take in all.
        int resolveTimeoutMs = 120000;
        std::function<void(const LinkSaveInfo&)> onChange{};
    };

    explicit LinkSaver(Config config, QObject* parent = nullptr);
    // Cancels a running save and waits for its clean-up.
    ~LinkSaver() override;

    const Config& config() const { return m_config; }
    const LinkSaveInfo& info() const { return m_info; }
    bool busy() const;

    // The link's description and format choice; fails with LinkError.
    QCoro::Task<ResolvedLink> resolve(QString text);

    // Starts a save and returns at once, in phase downloading; refusals ("busy", "live",
    // "no_format", a missing detector) throw LinkError before anything starts. Everything
    // after that arrives through onChange, ending in done or failed.
    void save(ResolvedLink resolved, bool muteWomen);
    // Ends the running save: its children are killed and it ends failed with "cancelled".
    void cancel();
    // Completes when no save runs.
    QCoro::Task<> idle();

  private:
    struct Job;
    QCoro::Task<QStringList> downloaderBase();
    QCoro::Task<> run(ResolvedLink resolved, bool muteWomen, std::shared_ptr<Job> job);
    QCoro::Task<QString> download(std::shared_ptr<Job> job, QString infoPath, QString formatId,
                                  QString kind, std::function<void(qint64, qint64)> progress);
    QCoro::Task<> filter(std::shared_ptr<Job> job, QString soundIn, std::optional<QString> videoIn,
                         QString out, std::optional<int> seconds, bool muteWomen);
    void set(LinkSaveInfo info);
    void setProgress(double progress, std::optional<LinkSavePhase> phase = std::nullopt);
    QProcessEnvironment environment() const;

    Config m_config;
    LinkSaveInfo m_info{};
    std::shared_ptr<Job> m_job;
    std::optional<QStringList> m_base;
    std::set<std::shared_ptr<ChildSet>> m_resolves;
};

// Opens a file or a web link with the desktop's default program; true when the opener ends
// with exit code 0.
QCoro::Task<bool> openWithSystem(QString path);
// Shows a saved file's folder in the file manager; a program that cannot start is ignored.
void showInFolder(const QString& path);

}  // namespace sorvil
