// What the link tests with real programs share: a private web site served by a child of the
// test, a folder of tools beside kd-process, a recording stand-in for the desktop opener, and
// checks that no child process or temporary folder is left.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link_desk.h"

namespace sorvil::test {

// The web site of link_server.py, started once per test program.
class LinkSite {
  public:
    static LinkSite& get();
    QString url(const QString& path) const;
    ~LinkSite();

  private:
    LinkSite();
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

// A temporary home for one test: an engine folder with kd-process and the chosen models,
// a bin folder first on PATH with a counting downloader wrapper and a recording xdg-open, the
// work folder and the Videos and Music folders.
class LinkBench {
  public:
    explicit LinkBench(const QString& filterModel = QStringLiteral("identity.onnx"),
                       const std::optional<QString>& detector = std::nullopt);
    ~LinkBench();

    QString root() const { return m_dir.path(); }
    QString engine() const { return root() + QStringLiteral("/engine"); }
    QString work() const { return root() + QStringLiteral("/work"); }
    QString videos() const { return root() + QStringLiteral("/Videos/Sorvil"); }
    QString music() const { return root() + QStringLiteral("/Music/Sorvil"); }
    // Description requests the downloader got so far.
    int resolves() const;
    // The arguments of every xdg-open call, one line each.
    QStringList opened() const;
    void setOpenExit(int code);

    std::unique_ptr<LinkSaver> saver(int resolveTimeoutMs = 120000);
    // States published by the saver, in order.
    std::vector<LinkSaveInfo> states;
    // For each end published (done or failed): whether by then no child of the save was left and
    // its temporary folder was gone. Children of `keep` (the web site) do not count.
    std::vector<bool> cleanAtEnd;
    qint64 keep = 0;

  private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// The phases of a list of states with repeats folded ("downloading filtering done").
QString phases(const std::vector<LinkSaveInfo>& states);
// Processes whose parent is this test (orphans come here too), zombies and `except` left out.
std::vector<qint64> livingChildren(qint64 except = 0);
// Entries of a folder, "" when it does not exist.
QStringList entries(const QString& folder);
// Runs a program to its end and gives its standard output (and error, when asked).
QString runTool(const QString& program, const QStringList& args, bool withErrors = false);
// The loudest sample of a file's first sound stream in dB, from `from` seconds on.
double maxVolume(const QString& file, double from = 0);
// The checksum of a file's first video stream's packets.
QString videoChecksum(const QString& file);
// Waits, running the event loop, until `done` or the time is up; false on time-out.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

}  // namespace sorvil::test
