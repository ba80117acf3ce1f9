// The filter program's host: reading its state, its start and stop, start at login.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>

#include "autostart_entry.h"
#include "fakes.h"
#include "filter_engine.h"
#include "test_support.h"

using namespace sorvil;
using sorvil::test::FakeProcs;
using sorvil::test::readBytes;
using sorvil::test::writeText;

namespace {

// A fixed time in milliseconds since the epoch, passed to parseStatus as the present, so that
// every age in these cases is an exact difference and the machine's clock plays no part.
constexpr qint64 kNow = 1'800'000'000'000;

// Each arg() call fills the lowest marker still left, so the calls have to stay in the order
// state, t, engine. The time goes in as a bare JSON number; the case with a quoted time below
// shows that a text there reads as down.
QString stateLine(const char* state, qint64 t, const char* engine = "ok") {
    return QStringLiteral("{\"state\":\"%1\",\"t\":%2,\"engine\":\"%3\"}")
        .arg(QString::fromLatin1(state))
        .arg(t)
        .arg(QString::fromLatin1(engine));
}

// A "filtering" state counts as running only while it is fresh and the process line does not deny
// it. The age limit is exclusive: 4999 ms still runs, 5000 ms is down. "process: none" wins even
// over a state 10 ms old.
TEST(ParseStatus, MapsTheStateFileAndTheProcessLine) {
    struct Case {
        const char* name;
        QString text;
        const char* subState;
        const char* activeState;
    };
    // Age matters to "filtering" but not to "stopped", which stays stopped when 60 s old. Empty
    // text and broken JSON also read as stopped, not as failed. A time 1 s ahead is tolerated, an
    // hour ahead is not.
    const Case cases[] = {
        {"filtering 4999 ms old", stateLine("filtering", kNow - 4999), "running", "active"},
        {"filtering 5000 ms old", stateLine("filtering", kNow - 5000),
         "down (the filter process ended)", "failed"},
        {"filtering, lock gone", "process: none\n" + stateLine("filtering", kNow - 10),
         "down (the filter process ended)", "failed"},
        {"filtering, lock held", "process: running\n" + stateLine("filtering", kNow - 10),
         "running", "active"},
        {"failing", stateLine("failing", kNow - 10), "", "activating"},
        {"starting", stateLine("starting", kNow), "", "activating"},
        {"restoring", stateLine("restoring", kNow), "stopped", "inactive"},
        {"stale stopped", stateLine("stopped", kNow - 60000), "stopped", "inactive"},
        {"empty", "", "stopped", "inactive"},
        {"not json", "process: none\n{\"state\":", "stopped", "inactive"},
        {"t a text", "{\"state\":\"filtering\",\"t\":\"soon\"}", "down (the filter process ended)",
         "failed"},
        // After the clock was set back, a filter that died reads as down, not as running.
        {"t an hour ahead", stateLine("filtering", kNow + 3'600'000),
         "down (the filter process ended)", "failed"},
        {"t a second ahead", stateLine("filtering", kNow + 1000), "running", "active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The autostart flag is handed in by the caller and comes back unchanged, since the state
        // text says nothing of it.
        const EngineStatus s = WindowsEngine::parseStatus(c.text, true, kNow);
        EXPECT_EQ(s.subState, QString::fromLatin1(c.subState));
        EXPECT_EQ(s.activeState, QString::fromLatin1(c.activeState));
        EXPECT_EQ(s.running, s.subState == "running");
        EXPECT_TRUE(s.autostart);
        EXPECT_EQ(s.restarts, 0);
        // The raw text keeps the process line as well as the JSON; only the white space at its
        // ends is cut.
        EXPECT_EQ(s.raw, c.text.trimmed());
    }
    // The state is fresh and running, yet its engine text tells of a model that did not load. That
    // must set the model failure alone and leave the detector failure unset.
    const EngineStatus model = WindowsEngine::parseStatus(
        stateLine("filtering", kNow, "model not loaded: x"), false, kNow);
    EXPECT_TRUE(model.modelFailed());
    EXPECT_FALSE(model.detectorFailed());
}

// The start time is parsed without a zone, so it is local time, and the log's stamps have to be
// read the same way to compare. The limit is inclusive: the line stamped .999, one millisecond
// earlier, is dropped and the one at .000 is kept.
TEST(StartFailure, KeepsTheLogLinesWrittenSinceTheStart) {
    const QDateTime since =
        QDateTime::fromString("2026-03-02 09:05:03.000", "yyyy-MM-dd HH:mm:ss.zzz");
    // The last two lines carry no time stamp, one being too short for it and one long enough but
    // not a date. Neither may reach the message.
    const QString log =
        "2026-03-02 09:05:02.999 old line\n"
        "2026-03-02 09:05:03.000 cannot open the output\n"
        "short\n"
        "not a time stamp at all, but long enough\n";
    EXPECT_EQ(WindowsEngine::startFailure(log, since.toMSecsSinceEpoch()),
              "2026-03-02 09:05:03.000 cannot open the output");
    // With no fresh line there is nothing to quote, so a general sentence takes its place. Only
    // its beginning is checked.
    EXPECT_TRUE(
        WindowsEngine::startFailure("2026-03-02 09:05:02.000 old", since.toMSecsSinceEpoch())
            .startsWith("sorvil-filter did not answer."));
    QString many;
    for (int i = 0; i < 10; ++i)
        many += QStringLiteral("2026-03-02 09:05:04.00%1 line %1\n").arg(i);
    const QStringList kept =
        WindowsEngine::startFailure(many, since.toMSecsSinceEpoch()).split('\n');
    ASSERT_EQ(kept.size(), 8);
    EXPECT_TRUE(kept.first().endsWith("line 2"));
}

// Levels are put back only when some are stored and the filter is neither active nor activating.
// With an inactive filter autostart prevents it, while hold-silence does not; after a failed
// filter hold-silence does prevent it.
TEST(RestoreAtOpen, TruthTable) {
    struct Case {
        const char* active;
        bool autostart, holdSilence, stored, expected;
    };
    const Case cases[] = {
        {"inactive", false, true, true, true},     {"inactive", false, true, false, false},
        {"inactive", true, false, true, false},    {"failed", false, true, true, false},
        {"failed", false, false, true, true},      {"active", false, false, true, false},
        {"activating", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        EXPECT_EQ(WindowsEngine::restoreAtOpen(c.active, c.autostart, c.holdSilence, c.stored),
                  c.expected);
    }
}

// The list keeps the order of the text and its duplicates, so firefox appears twice with different
// names. An entry without a name, or with one that is not text, is named after its exe. An empty
// exe and the bare 7 are skipped.
TEST(AppsFrom, TakesExeAndNameInOrder) {
    const auto apps = WindowsEngine::appsFrom(
        R"({"apps":[{"exe":"firefox","name":"Firefox"},{"exe":"vlc"},{"exe":""},7,)"
        R"({"exe":"firefox","name":"Firefox 2"},{"exe":"mpv","name":3}]})");
    const std::vector<PlayingApp> expected{
        {"firefox", "Firefox"}, {"vlc", "vlc"}, {"firefox", "Firefox 2"}, {"mpv", "mpv"}};
    EXPECT_EQ(apps, expected);
    // An "apps" value that is not an array gives an empty list, just as text that is no JSON does.
    EXPECT_TRUE(WindowsEngine::appsFrom("{\"apps\":{}}").empty());
    EXPECT_TRUE(WindowsEngine::appsFrom("garbage").empty());
}

// Build 19041 is the first one accepted and 19040 is refused. A text that names no Windows build,
// like the Debian one, is let through, which is what allows the other tests to run this host on
// Linux.
TEST(Preflight, NeedsAWindowsBuildAbove19040WhenTheTextNamesOne) {
    struct Case {
        const char* text;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"Microsoft Windows [Version 10.0.19041] Build 19041", std::nullopt},
        {"Microsoft Windows Build 19040",
         QStringLiteral("Windows 10 version 2004 (build 19041) or newer is needed; this is build "
                        "19040.")},
        {"Debian GNU/Linux 12 (bookworm), linux 6.1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EngineSetup setup;
        setup.osVersion = QString::fromLatin1(c.text);
        setup.procs = std::make_shared<FakeProcs>();
        WindowsEngine host(setup);
        const auto m = test::run(host.preflight());
        if (c.message) {
            // The assertion has to come first, because the lines after it dereference the
            // optional.
            ASSERT_TRUE(m);
            EXPECT_EQ(m->code, "start_failed");
            EXPECT_EQ(m->text, *c.message);
        } else {
            EXPECT_FALSE(m);
        }
    }
}

// Each test gets its own folders, scripted programs and clock. A test that needs other folders
// changes setup and then calls host() again, as the autostart test does with its blocked folder.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        procs = std::make_shared<FakeProcs>();
        setup.engineFolder = root + "/app/engine";
        setup.stateDir = root + "/state/Sorvil/filter";
        setup.settingsFile = root + "/config/Sorvil/settings.json";
        setup.autostartFolder = root + "/config/autostart";
        setup.procs = procs;
        // The host reads the clock through this member, which stands still during a test. A state
        // line stamped with wall is therefore 0 ms old however slowly the test runs.
        setup.wallMs = [this] { return wall; };
        // Polling each millisecond with a 40 ms deadline keeps the case that waits the deadline
        // out short.
        setup.pollMs = 1;
        setup.startWaitMs = 40;
        // WindowsEngine::find gives null without this file. Its content does not matter, since
        // FakeProcs starts nothing.
        writeText(setup.engineFolder + "/sorvil-filter", "#!/bin/sh\n");
    }
    std::unique_ptr<WindowsEngine> host() { return WindowsEngine::find(setup); }

    QTemporaryDir tmp;
    QString root;
    // Shared with setup.procs, so a test can change the scripted answers after the host was made.
    std::shared_ptr<FakeProcs> procs;
    EngineSetup setup;
    qint64 wall = QDateTime::currentMSecsSinceEpoch();
};

TEST_F(EngineTest, FindNeedsTheFilterProgram) {
    EXPECT_TRUE(host());
    QFile::remove(setup.engineFolder + "/sorvil-filter");
    EXPECT_FALSE(host());
}

// An empty result from start() means success. Until the launch has happened the status command has
// no scripted answer, so the running state can only be seen by a poll made afterwards.
TEST_F(EngineTest, StartTellsTheFilterItsFoldersAndWaitsForItToRun) {
    auto h = host();
    // The fake filter writes a fresh filtering state once it was started.
    procs->onStart = [this](const FakeProcs::Call&) {
        procs->results["sorvil-filter status"] = {
            0, ("process: running\n" + stateLine("filtering", wall)).toUtf8(), {}};
    };
    EXPECT_FALSE(test::run(h->start()));
    // The number of polls is not fixed, hence "at least two". The launch being first and a status
    // read second shows that the host starts the program before it asks about it.
    ASSERT_GE(procs->calls.size(), 2u);
    const FakeProcs::Call& launch = procs->calls.front();
    EXPECT_TRUE(launch.detached);
    EXPECT_EQ(launch.program, setup.engineFolder + "/sorvil-filter");
    EXPECT_EQ(launch.args,
              QStringList({"run", "--dir", setup.stateDir, "--settings", setup.settingsFile}));
    EXPECT_EQ(procs->calls[1].args, QStringList({"status", "--dir", setup.stateDir}));
}

TEST_F(EngineTest, StartFailuresCarryTheFreshLogOrTheLaunchError) {
    auto h = host();
    // Still starting at the deadline counts as started.
    procs->results["sorvil-filter status"] = {0, stateLine("starting", wall).toUtf8(), {}};
    EXPECT_FALSE(test::run(h->start()));

    const QString when = QDateTime::fromMSecsSinceEpoch(wall).toString("yyyy-MM-dd HH:mm:ss.zzz");
    // The second line bears exactly the time of the start, as the clock does not move, and is kept
    // because the limit is inclusive. The line of 2001 belongs to an earlier run and has to be
    // left out.
    writeText(h->logFile(),
              ("2001-01-01 00:00:00.000 old\n" + when + " no sound server\n").toUtf8());
    procs->results["sorvil-filter status"] = {0, "process: none\n{}\n", {}};
    auto m = test::run(h->start());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, "start_failed");
    EXPECT_EQ(m->text, when + " no sound server");

    // A program that cannot be launched gives its own error as the message, even though the log
    // still holds a fresh line.
    procs->startErrors["sorvil-filter run"] = "execve failed";
    m = test::run(h->start());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "execve failed");
}

TEST_F(EngineTest, StopAndStatusGoThroughTheFiltersCommands) {
    auto h = host();
    procs->results["sorvil-filter stop"] = {0, {}, {}};
    EXPECT_FALSE(test::run(h->stop()));
    // The error text has seven lines that are not blank. The blank one is dropped and the last six
    // are kept, so "a" is missing from the message.
    procs->results["sorvil-filter stop"] = {1, "", "a\n\nb\nc\nd\ne\nf\ng\n"};
    auto m = test::run(h->stop());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, "service_failed");
    EXPECT_EQ(m->text, "b\nc\nd\ne\nf\ng");
    // With no output at all, the exit code is the only thing left to report.
    procs->results["sorvil-filter stop"] = {3, {}, {}};
    EXPECT_EQ(test::run(h->stop())->text, "exit 3");

    // Without a working status command the state file itself is read.
    writeText(h->stateFile(), stateLine("filtering", wall).toUtf8());
    EXPECT_TRUE(test::run(h->status()).running);
    // The state file still says "filtering", but a status command that works is believed over the
    // file, and its "process: none" makes the filter failed.
    procs->results["sorvil-filter status"] = {
        0, "process: none\n" + stateLine("filtering", wall).toUtf8(), {}};
    EXPECT_EQ(test::run(h->status()).activeState, "failed");
}

TEST_F(EngineTest, FilesOfTheEngineAndStateFolders) {
    auto h = host();
    // A missing VERSION file gives an empty text, not an error.
    EXPECT_EQ(h->bundledVersion(), "");
    writeText(setup.engineFolder + "/VERSION", " 1.2.3-beta\n");
    EXPECT_EQ(h->bundledVersion(), "1.2.3-beta");
    EXPECT_EQ(h->installedVersion(), "1.2.3-beta");
    EXPECT_FALSE(h->hasDetector());
    writeText(setup.engineFolder + "/models/detector/detector_v1.onnx", "x");
    EXPECT_TRUE(h->hasDetector());
    writeText(setup.engineFolder + "/models/voice/v3/voice_v1_fp16.onnx", "x");
    // The voice model alone is not enough; its initial state file has to lie beside it.
    EXPECT_FALSE(h->hasSingingModel());
    writeText(setup.engineFolder + "/models/voice/v3/voice_v1_fp16.state_init.bin", "x");
    EXPECT_TRUE(h->hasSingingModel());

    EXPECT_FALSE(h->levelsStored());
    writeText(h->levelsFile(), "");
    // An empty levels file counts as no levels stored.
    EXPECT_FALSE(h->levelsStored());
    writeText(h->levelsFile(), "firefox 0.5\n");
    EXPECT_TRUE(h->levelsStored());

    QString log;
    for (int i = 1; i <= 30; ++i)
        log += QStringLiteral("line %1\n").arg(i);
    writeText(h->logFile(), log.toUtf8());
    EXPECT_EQ(h->journal(3), "line 28\nline 29\nline 30");
    EXPECT_EQ(h->filterLogTail(8), "line 30");
    test::run(h->restoreLevels());
    EXPECT_EQ(procs->log().last(), "detached sorvil-filter restore");
    EXPECT_EQ(procs->calls.back().args, QStringList({"restore", "--dir", setup.stateDir}));
}

// The entry's command repeats the arguments of a normal start, so a filter started at login uses
// the same state folder and settings file. Turning autostart off removes both entries, the
// filter's and the app's.
TEST_F(EngineTest, AutostartEntriesStartTheFilterAndTheAppInTheTray) {
    auto h = host();
    writeText(root + "/app/sorvil_desktop", "#!/bin/sh\n");
    EXPECT_FALSE(h->autostartOn());
    EXPECT_FALSE(test::run(h->setAutostart(true)));
    EXPECT_TRUE(h->autostartOn());
    const QString filterEntry = QString::fromUtf8(readBytes(h->autostart().filterEntryPath()));
    EXPECT_TRUE(filterEntry.startsWith("[Desktop Entry]\nType=Application\n"));
    EXPECT_TRUE(filterEntry.contains("\nExec=\"" + h->exe() + "\" \"run\" \"--dir\" \"" +
                                     setup.stateDir + "\" \"--settings\" \"" + setup.settingsFile +
                                     "\"\n"))
        << filterEntry.toStdString();
    const QString appEntry = QString::fromUtf8(readBytes(h->autostart().appEntryPath()));
    EXPECT_TRUE(appEntry.contains("\nExec=\"" + root + "/app/sorvil_desktop\" \"--tray\"\n"));
    EXPECT_TRUE(test::run(h->status()).autostart);

    EXPECT_FALSE(test::run(h->setAutostart(false)));
    EXPECT_FALSE(QFileInfo::exists(h->autostart().filterEntryPath()));
    EXPECT_FALSE(QFileInfo::exists(h->autostart().appEntryPath()));
    // Already off: no failure.
    EXPECT_FALSE(test::run(h->setAutostart(false)));

    // An autostart folder that cannot be made.
    writeText(root + "/blocked", "a file");
    setup.autostartFolder = root + "/blocked/autostart";
    auto blocked = host();
    auto m = test::run(blocked->setAutostart(true));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, "start_failed");
    EXPECT_TRUE(m->text.contains("blocked/autostart"));
}

// Two escapes are applied in turn. Inside the quotes a backslash goes before a quote, a dollar
// sign, a backtick or a backslash, and then each backslash is doubled for the entry file. So a
// quote ends up behind two backslashes, and one backslash becomes four. A percent sign is doubled,
// as a single one would begin a field code. A line break gives no command at all.
TEST(AutostartExec, EveryArgumentIsQuotedWithTheEntryEscapes) {
    struct Case {
        QStringList argv;
        std::optional<QString> exec;
    };
    const Case cases[] = {
        {{"/opt/sorvil/engine/sorvil-filter", "run"},
         R"("/opt/sorvil/engine/sorvil-filter" "run")"},
        {{"/home/a b/x"}, R"("/home/a b/x")"},
        {{R"(/t/"q"$HOME`id`)"}, R"("/t/\\"q\\"\\$HOME\\`id\\`")"},
        {{R"(/t/back\slash)"}, R"("/t/back\\\\slash")"},
        {{"/t/100%"}, R"("/t/100%%")"},
        {{"/t/line\nbreak"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        EXPECT_EQ(AutostartEntries::execLine(c.argv), c.exec);
    }
}

}  // namespace
