// The blur helper's driver against a scriptable stand-in helper (blur_standin.cpp), with the
// driver's durations scaled down, and the desktop backend's blur part on top of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/types.h>
#include <unistd.h>
#include <csignal>
#include <functional>

#include "backend_fixture.h"
#include "blur_driver.h"
#include "test_support.h"

namespace sorvil::test {
namespace {

// A tenth of the restart delay and a short stable time. The stand-in writes no state lines
// while it waits, so the hang limit stays long except where a hang is the point, and the stop
// wait stays as it is, for a busy machine.
constexpr BlurTimings kTimings{300, 600000, 1000, 3000};
constexpr BlurTimings kHangTimings{300, 1500, 1000, 3000};
constexpr BlurTimings kShortStop{300, 600000, 1000, 500};

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Spins until `done` holds, at most `ms`; whether it held.
bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// What a /proc fd link names ("pipe:[123]"), "" when it cannot be read.
QString linkOf(const QString& path) {
    char target[256];
    const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

struct Seen {
    std::optional<BlurReport> report;
    qint64 at = 0;
};

class BlurDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        script = tmp.filePath("script");
        recordFile = tmp.filePath("record");
        env.insert("STANDIN_SCRIPT", script);
        env.insert("STANDIN_RECORD", recordFile);
        env.insert("STANDIN_MARK", "given");
        clock.start();
    }
    void TearDown() override {
        if (driver) {
            run(driver->apply(BlurConfig{}));
            driver.reset();
        }
        spinFor(20);
    }
    void writeScript(const QString& text, int start = -1) {
        QFile f(start < 0 ? script : script + "." + QString::number(start));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    LinuxBlur& make(const QString& program = QStringLiteral(BLUR_STANDIN),
                    BlurTimings timings = kTimings) {
        driver = std::make_unique<LinuxBlur>(program, tmp.filePath("models"), env, timings);
        QObject::connect(driver.get(), &LinuxBlur::reported,
                         [this](const std::optional<BlurReport>& r) {
                             seen.push_back({r, clock.elapsed()});
                         });
        return *driver;
    }
    QStringList record() const {
        QFile f(recordFile);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList recorded(const QString& prefix) const {
        QStringList out;
        for (const QString& l : record())
            if (l.startsWith(prefix)) out << l;
        return out;
    }
    int starts() const { return recorded("args").size(); }
    QStringList states() const {
        QStringList out;
        for (const Seen& s : seen)
            out << (s.report ? s.report->state : QStringLiteral("-"));
        return out;
    }
    bool waitState(const QString& state, int ms = 20000) {
        return spinUntil([&] { return driver->latest() && driver->latest()->state == state; }, ms);
    }

    QTemporaryDir tmp;
    QString script;
    QString recordFile;
    QProcessEnvironment env;
    QElapsedTimer clock;
    std::unique_ptr<LinuxBlur> driver;
    std::vector<Seen> seen;
};

const BlurConfig kWomen{true, false, 1, false};

TEST(BlurReportTest, ParsesStateLines) {
    struct Row {
        const char* line;
        bool parsed;
        const char* state;
        int covers;
        int uncovered;
        std::optional<double> ms;
    };
    const Row rows[] = {
        {R"({"state":"on","error":"","ms":12.6,"cpu":4.4,"covers":2.9,"backend":"x11",)"
         R"("overlay":"x11","uncovered":1})",
         true, "on", 2, 1, 12.6},
        {R"({"state":"failing"})", true, "failing", 0, 0, std::nullopt},
        {R"({"state":"on","covers":"3","ms":"5","uncovered":null})", true, "on", 0, 0,
         std::nullopt},
        // Absurd counts are held within an int.
        {R"({"state":"on","covers":1e300,"uncovered":-1e300})", true, "on", INT_MAX, INT_MIN,
         std::nullopt},
        {R"({"state":"on","covers":3000000000.5})", true, "on", INT_MAX, 0, std::nullopt},
        {R"({"state":7})", false, "", 0, 0, std::nullopt},
        {R"({"error":"x"})", false, "", 0, 0, std::nullopt},
        {R"(["state","on"])", false, "", 0, 0, std::nullopt},
        {R"({"state":"on")", false, "", 0, 0, std::nullopt},
        {"", false, "", 0, 0, std::nullopt},
        {"starting", false, "", 0, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto r = BlurReport::parse(QByteArray(row.line));
        ASSERT_EQ(r.has_value(), row.parsed);
        if (!r) continue;
        EXPECT_EQ(r->state, row.state);
        EXPECT_EQ(r->covers, row.covers);
        EXPECT_EQ(r->uncovered, row.uncovered);
        EXPECT_EQ(r->ms, row.ms);
    }
    const auto full = BlurReport::parse(
        R"({"state":"on","error":"e","ms":12.6,"cpu":4.4,"covers":2,"backend":"x11"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->error, "e");
    EXPECT_EQ(full->backend, "x11");
    EXPECT_EQ(full->cpu, 4.4);

    // Bytes that are not UTF-8 never fail the line.
    const auto bad = BlurReport::parse("{\"state\":\"failing\",\"error\":\"a\xff\xc3\"}");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->error.startsWith("a"));
    EXPECT_TRUE(bad->error.contains(QChar(0xFFFD)));
}

TEST(BlurReportTest, StatesMessagesAndConfigs) {
    struct Row {
        const char* state;
        const char* error;
        std::optional<BlurState> mapped;
        std::optional<BackendMessage> message;
    };
    const Row rows[] = {
        {"starting", "", BlurState::starting, std::nullopt},
        {"starting", "share_dialog", BlurState::starting, BackendMessage{"share_dialog", ""}},
        {"on", "ignored", BlurState::on, std::nullopt},
        {"on_covers_visible", "", BlurState::onCoversVisible, std::nullopt},
        {"failing", "gpu lost", BlurState::failing, BackendMessage{"failing", "gpu lost"}},
        {"models_missing", "gender_v3.onnx", BlurState::modelsMissing,
         BackendMessage{"models_missing", "gender_v3.onnx"}},
        {"no_capture", "", BlurState::noCapture, BackendMessage{"no_capture", ""}},
        {"no_overlay", "no X", BlurState::noOverlay, BackendMessage{"no_overlay", "no X"}},
        {"idle", "", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        BlurReport r;
        r.state = row.state;
        r.error = row.error;
        EXPECT_EQ(blurState(r), row.mapped);
        EXPECT_EQ(blurError(r), row.message);
    }

    // The main switch gates both kinds.
    SorvilSettings s;
    s.blurOn = false;
    s.blurWomen = true;
    s.blurNudity = true;
    s.blurStrictness = 2;
    s.blurFailCover = false;
    EXPECT_EQ(BlurConfig::of(s), (BlurConfig{false, false, 2, false}));
    EXPECT_FALSE(BlurConfig::of(s).on());
    s.blurOn = true;
    EXPECT_EQ(BlurConfig::of(s), (BlurConfig{true, true, 2, false}));
    EXPECT_EQ(BlurConfig::of(s).policy(), 3);
    EXPECT_EQ((BlurConfig{false, true, 0, true}).policy(), 2);
    EXPECT_EQ(qHash(BlurConfig{true, false, 1, true}), qHash(BlurConfig{true, false, 1, true}));
}

TEST_F(BlurDriverTest, StartsWithItsOptionsAndOnlyTheGivenEnvironment) {
    writeScript("out {\"state\":\"on\",\"backend\":\"x11\"}\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    // The fixed starting report comes first, whatever the helper writes.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].report, BlurReport::starting());
    EXPECT_EQ(recorded("args"), QStringList{"args --models " + tmp.filePath("models") +
                                            " --policy 1 --strictness 1 --fail-cover 0"});
    // HOME is set for this test but not in the environment the driver was given.
    EXPECT_EQ(recorded("mark"), QStringList{"mark given"});
    // The helper holds its own pipes only as its three standard streams.
    const qint64 pid = driver->helperPid();
    const QStringList pipes = recorded("pipes").value(0).split(' ');
    ASSERT_FALSE(pipes.isEmpty());
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_FALSE(pipes.contains(linkOf(QString("/proc/%1/fd/%2").arg(pid).arg(fd)))) << fd;
    EXPECT_EQ(driver->restartCount(), 0);
}

TEST_F(BlurDriverTest, SendsOnlyTheSettingsThatChanged) {
    writeScript("out {\"state\":\"on\"}\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    struct Step {
        BlurConfig config;
        QStringList newLines;
    };
    const Step steps[] = {
        {{true, false, 2, false}, {"in strictness 2"}},
        {{true, false, 2, false}, {}},
        {{true, true, 2, false}, {"in policy 3"}},
        {{false, true, 0, true}, {"in policy 2", "in strictness 0", "in fail_cover 1"}},
    };
    int before = 0;
    for (const Step& step : steps) {
        run(driver->apply(step.config));
        // Lines reach the helper a little later; a short wait also catches extra lines.
        spinUntil([&] { return recorded("in ").size() >= before + step.newLines.size(); }, 5000);
        spinFor(100);
        const QStringList lines = recorded("in ");
        EXPECT_EQ(lines.mid(before), step.newLines);
        before = lines.size();
    }
    EXPECT_EQ(starts(), 1);

    // Off: "quit", and the helper is gone without an exit text.
    run(driver->apply(BlurConfig{false, false, 0, true}));
    EXPECT_EQ(driver->helperPid(), 0);
    EXPECT_FALSE(driver->latest());
    EXPECT_FALSE(driver->exitText());
    EXPECT_FALSE(seen.back().report);
    EXPECT_TRUE(spinUntil([&] { return recorded("in quit").size() == 1; }, 5000));
    spinFor(kTimings.restartDelayMs * 2);
    EXPECT_EQ(starts(), 1);
}

TEST_F(BlurDriverTest, ThreeRestartsInARowThenItStaysDown) {
    QString text = "out {\"state\":\"on\"}\n";
    for (int i = 1; i <= 8; ++i)
        text += "err problem " + QString::number(i) + "\n";
    writeScript(text + "sleep 50\nexit 3\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(spinUntil(
        [&] { return starts() == 4 && driver->helperPid() == 0 && !driver->restartPending(); }));
    spinFor(kTimings.restartDelayMs * 3);
    EXPECT_EQ(starts(), 4);
    EXPECT_EQ(*driver->exitText(),
              "exit code 3\nproblem 3\nproblem 4\nproblem 5\nproblem 6\nproblem 7\nproblem 8");
    EXPECT_FALSE(seen.back().report);
    // Each restart waits the restart delay after the exit.
    std::vector<qint64> exits, startsAt;
    for (const Seen& s : seen) {
        if (!s.report)
            exits.push_back(s.at);
        else if (s.report->state == "starting")
            startsAt.push_back(s.at);
    }
    ASSERT_EQ(startsAt.size(), 4u);
    ASSERT_EQ(exits.size(), 4u);
    for (size_t i = 1; i < startsAt.size(); ++i)
        EXPECT_GE(startsAt[i] - exits[i - 1], kTimings.restartDelayMs - 20) << i;

    // A later change of a setting starts it again from a clean count.
    run(driver->apply(BlurConfig{true, false, 2, false}));
    EXPECT_TRUE(spinUntil([&] { return starts() == 5; }));
    EXPECT_EQ(driver->restartCount(), 0);
}

TEST_F(BlurDriverTest, UninterruptedOnReportsForgiveEarlierRestarts) {
    // Each run reports "on" for longer than the stable time, then crashes.
    QString text;
    for (int i = 0; i < 30; ++i)
        text += "out {\"state\":\"on\"}\nsleep 50\n";
    writeScript(text + "exit 1\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(spinUntil([&] { return starts() >= 5; }, 60000));
    EXPECT_LE(driver->restartCount(), 1);
}

TEST_F(BlurDriverTest, AHelperWithoutValidLinesIsFailingAndKilled) {
    writeScript("every 100 this is not a report\n");
    make(QStringLiteral(BLUR_STANDIN), kHangTimings);
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("failing", 30000));
    const qint64 at = seen.back().at - seen.front().at;
    EXPECT_GE(at, kHangTimings.hangLimitMs);
    // Checked every third of the hang limit; the rest is a busy machine's slack.
    EXPECT_LE(at, kHangTimings.hangLimitMs + kHangTimings.hangLimitMs / 3 + 5000);
    EXPECT_EQ(driver->latest()->error, "the blur helper has not answered for 1 s");
    ASSERT_TRUE(spinUntil([&] { return driver->exitText().has_value(); }));
    EXPECT_EQ(*driver->exitText(), "exit code -9");
    EXPECT_TRUE(driver->restartPending());
}

TEST_F(BlurDriverTest, AHelperThatIgnoresQuitIsKilledAsTheDriversOwnStop) {
    writeScript("ignore_quit\nout {\"state\":\"on\"}\n");
    make(QStringLiteral(BLUR_STANDIN), kShortStop);
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    const qint64 pid = driver->helperPid();
    QElapsedTimer t;
    t.start();
    run(driver->apply(BlurConfig{}));
    EXPECT_GE(t.elapsed(), kShortStop.stopWaitMs - 20);
    EXPECT_EQ(driver->helperPid(), 0);
    // The late exit notice of the killed helper changes nothing.
    spinFor(kTimings.restartDelayMs * 2);
    EXPECT_FALSE(driver->exitText());
    EXPECT_FALSE(driver->restartPending());
    EXPECT_EQ(starts(), 1);
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

// A helper killed at a stop can still have lines in its pipe and its exit notice on the way when
// the next one has already started: neither may touch the new helper.
TEST_F(BlurDriverTest, AKilledHelpersLateLinesAndExitLeaveItsSuccessorAlone) {
    writeScript("ignore_quit\nevery 0 {\"state\":\"on\",\"backend\":\"old\"}\n", 0);
    writeScript("out {\"state\":\"on\",\"backend\":\"new\"}\n");
    make(QStringLiteral(BLUR_STANDIN), kShortStop);
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    const qint64 old = driver->helperPid();
    run(driver->apply(BlurConfig{}));
    run(driver->apply(kWomen));
    const qint64 fresh = driver->helperPid();
    ASSERT_NE(fresh, 0);
    ASSERT_NE(fresh, old);
    const size_t from = seen.size() - 1;
    ASSERT_EQ(seen[from].report, BlurReport::starting());
    ASSERT_TRUE(spinUntil([&] { return driver->latest() && driver->latest()->backend == "new"; }));
    spinFor(kShortStop.restartDelayMs * 2);
    EXPECT_EQ(driver->helperPid(), fresh);
    EXPECT_FALSE(driver->exitText());
    EXPECT_FALSE(driver->restartPending());
    EXPECT_EQ(starts(), 2);
    for (size_t i = from; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i].report) << i;
        EXPECT_NE(seen[i].report->backend, "old") << i;
    }
}

// The app going away while a stop waits for a helper that ignores "quit" and its end of input
// must not leave that helper (and its covers) behind.
TEST_F(BlurDriverTest, DestroyingTheDriverDuringAStopEndsTheHelper) {
    writeScript("ignore_quit\nout {\"state\":\"on\"}\n");
    make(QStringLiteral(BLUR_STANDIN), kShortStop);
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    const auto pid = static_cast<pid_t>(driver->helperPid());
    ASSERT_NE(pid, 0);
    {
        auto stopping = driver->apply(BlurConfig{});
        spinFor(50);
        driver.reset();
        EXPECT_NE(::kill(pid, 0), 0);
        spinFor(kShortStop.stopWaitMs * 2);
    }
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

TEST_F(BlurDriverTest, CaptureLostAfterWorkingStartsAFreshHelper) {
    writeScript("out {\"state\":\"on\"}\nout {\"state\":\"no_capture\",\"error\":\"gone\"}\n", 0);
    writeScript("out {\"state\":\"on\"}\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(spinUntil(
        [&] { return starts() == 2 && driver->latest() && driver->latest()->state == "on"; }));
    EXPECT_EQ(states(), (QStringList{"starting", "on", "no_capture", "-", "starting", "on"}));
    EXPECT_FALSE(driver->exitText());  // cleared by the new start
    EXPECT_EQ(driver->restartCount(), 1);
}

TEST_F(BlurDriverTest, AFailedHelperStartsAfreshWhenTheSettingsChange) {
    writeScript("out {\"state\":\"no_overlay\",\"error\":\"no X\"}\n", 0);
    writeScript("out {\"state\":\"on\"}\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("no_overlay"));
    run(driver->apply(kWomen));  // the same settings: left as it is
    EXPECT_EQ(starts(), 1);
    run(driver->apply(BlurConfig{true, false, 2, false}));
    ASSERT_TRUE(waitState("on"));
    EXPECT_EQ(recorded("args").value(1).endsWith("--strictness 2 --fail-cover 0"), true);
    EXPECT_EQ(recorded("in "), (QStringList{"in quit"}));
    EXPECT_FALSE(driver->exitText());
}

TEST_F(BlurDriverTest, ReportsAreReadAsUtf8AndACutCharacterWaitsForItsRest) {
    // "é" is c3 a9; the line arrives in two writes split inside it.
    writeScript(
        "raw 7b227374617465223a226f6e222c226261636b656e64223a22c3\n"
        "sleep 200\n"
        "raw a9227d0a\n"
        "raw "
        "7b227374617465223a226f6e5f636f766572735f76697369626c65222c226572726f72223a22ff227d0a\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on_covers_visible"));
    ASSERT_EQ(states(), (QStringList{"starting", "on", "on_covers_visible"}));
    EXPECT_EQ(seen[1].report->backend, QString::fromUtf8("\xc3\xa9"));
    EXPECT_EQ(seen[2].report->error, QString(QChar(0xFFFD)));
}

TEST_F(BlurDriverTest, AStartTheSystemRefusesIsReportedAndNotRetried) {
    QFile plain(tmp.filePath("not-a-program"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& program : {tmp.filePath("missing"), tmp.filePath("not-a-program")}) {
        SCOPED_TRACE(program.toStdString());
        seen.clear();
        make(program);
        run(driver->apply(kWomen));
        ASSERT_TRUE(driver->exitText());
        EXPECT_TRUE(driver->exitText()->contains(program));
        EXPECT_FALSE(driver->latest());
        EXPECT_EQ(states(), QStringList{"-"});
        spinFor(kTimings.restartDelayMs * 2);
        EXPECT_FALSE(driver->restartPending());
        EXPECT_EQ(states(), QStringList{"-"});
    }
}

// A child the app starts later (the detached filter, say) must not hold the helper's input
// open: when the app closes it, the helper has to see the end of its input.
TEST_F(BlurDriverTest, ALaterChildDoesNotKeepTheHelpersInputOpen) {
    writeScript("only_eof\nout {\"state\":\"on\"}\n");
    make();
    run(driver->apply(kWomen));
    ASSERT_TRUE(waitState("on"));
    const QString helperInput = linkOf(QString("/proc/%1/fd/0").arg(driver->helperPid()));
    ASSERT_TRUE(helperInput.startsWith("pipe:")) << helperInput.toStdString();

    qint64 later = 0;
    QProcess spawn;
    spawn.setProgram("/bin/sleep");
    spawn.setArguments({"60"});
    ASSERT_TRUE(spawn.startDetached(&later));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(QString("/proc/%1/fd").arg(later)); }));
    // Until it runs the program itself: before its exec it is a copy of this process.
    ASSERT_TRUE(
        spinUntil([&] { return linkOf(QString("/proc/%1/exe").arg(later)).endsWith("/sleep"); }));
    const QStringList fds = QDir(QString("/proc/%1/fd").arg(later))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_FALSE(fds.isEmpty());
    for (const QString& fd : fds)
        EXPECT_NE(linkOf(QString("/proc/%1/fd/%2").arg(later).arg(fd)), helperInput)
            << "fd " << fd.toStdString();

    // The stop closes the input; the helper ignores "quit" but ends at the end of its input,
    // well before it would be killed.
    run(driver->apply(BlurConfig{}));
    EXPECT_EQ(recorded("in quit").size(), 1);
    EXPECT_EQ(recorded("eof").size(), 1);
    ::kill(static_cast<pid_t>(later), SIGKILL);
}

// ---- the desktop backend's blur part ----

class BackendBlurTest : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        env.insert("STANDIN_SCRIPT", root + "/script");
        env.insert("STANDIN_RECORD", root + "/record");
        options.makeBlur = [this](const QString& engine, const QProcessEnvironment&) {
            seenEngine = engine;
            return std::make_unique<LinuxBlur>(QStringLiteral(BLUR_STANDIN),
                                               engine + "/models/vision", env, kTimings);
        };
    }
    void TearDown() override {
        if (backend && backend->blur()) run(backend->blur()->apply(BlurConfig{}));
        BackendTest::TearDown();
    }
    void writeScript(const QString& text) {
        QFile f(root + "/script");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    bool waitBlur(const std::function<bool(const BlurInfo&)>& done) {
        return spinUntil([&] { return done(state()->blur()); });
    }
    QProcessEnvironment env;
    QString seenEngine;
};

TEST_F(BackendBlurTest, TheBlurSettingsDriveTheHelperAndItsReportsBecomeTheBlurState) {
    writeScript(
        "out {\"state\":\"on\",\"backend\":\"x11\",\"covers\":2,\"ms\":12.4,\"cpu\":5.6,"
        "\"uncovered\":1}\n"
        "err cannot map\nsleep 300\nexit 4\n");
    open();
    EXPECT_EQ(seenEngine, root + "/app/engine");
    EXPECT_TRUE(state()->capabilities().blur);
    EXPECT_TRUE(state()->capabilities().screenPage);
    // Blur is on by default with nothing to cover: no helper.
    EXPECT_EQ(state()->blur(), BlurInfo::helperPresent());
    EXPECT_EQ(backend->blur()->helperPid(), 0);

    run(backend->setSetting("blur_women", true));
    ASSERT_TRUE(waitBlur([](const BlurInfo& b) { return b.state == BlurState::on; }));
    EXPECT_EQ(state()->blur().uncovered, 1);
    EXPECT_TRUE(state()->blur().ready);
    EXPECT_TRUE(state()->blur().canFailCover);
    const QString report = run(backend->diagnosticsReport());
    EXPECT_TRUE(report.contains("\nBlur: on, 1 monitor(s) not covered\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nBlur helper: backend x11, covers 2, 12 ms per frame, 6% CPU\n"))
        << report.toStdString();
    EXPECT_TRUE(
        report.contains("\nBlur models missing: person_yolox_nano.onnx, gender_v3.onnx, "
                        "nsfw_marqo_int8.onnx\n"));

    // An unexpected exit: no state, the "exited" message with the code and the error output.
    ASSERT_TRUE(waitBlur([](const BlurInfo& b) { return b.message.has_value(); }));
    EXPECT_EQ(state()->blur().state, std::nullopt);
    EXPECT_EQ(state()->blur().message, (BackendMessage{"exited", "exit code 4\ncannot map"}));
    EXPECT_EQ(state()->blur().uncovered, 0);
    EXPECT_TRUE(run(backend->diagnosticsReport())
                    .contains("\nBlur helper exited: exit code 4\ncannot map\n"));

    // Switched off: no state and no message.
    run(backend->setSetting("blur_on", false));
    EXPECT_EQ(state()->blur(), BlurInfo::helperPresent());
    EXPECT_FALSE(backend->blur()->restartPending());
}

TEST_F(BackendBlurTest, StartUpAppliesTheStoredSettingsAndNoHelperMeansNoBlur) {
    writeScript("out {\"state\":\"models_missing\",\"error\":\"gender_v3.onnx\"}\n");
    QDir().mkpath(root + "/config/Sorvil");
    QFile f(options.settingsFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"gender":"man","blur_nudity":true,"blur_strictness":2})");
    f.close();
    open();
    ASSERT_TRUE(waitBlur([](const BlurInfo& b) { return b.state == BlurState::modelsMissing; }));
    EXPECT_EQ(state()->blur().message, (BackendMessage{"models_missing", "gender_v3.onnx"}));
    QFile rec(root + "/record");
    ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rec.readAll().contains("--policy 2 --strictness 2 --fail-cover 1"));
    run(backend->blur()->apply(BlurConfig{}));
    backend.reset();

    // The real finder: no helper in the engine folder, no blur.
    options.makeBlur = {};
    open();
    EXPECT_EQ(backend->blur(), nullptr);
    EXPECT_FALSE(state()->capabilities().blur);
    EXPECT_FALSE(state()->capabilities().screenPage);
    EXPECT_EQ(state()->blur(), BlurInfo::helperMissing());
    run(backend->setSetting("blur_women", true));
    EXPECT_EQ(state()->blur(), BlurInfo::helperMissing());
}

}  // namespace
}  // namespace sorvil::test
