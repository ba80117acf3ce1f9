// The desktop backend, headless, against the real sorvil-filter on a private sound server, with
// paplay as the other app.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "desktop_backend.h"
#include "fakes.h"
#include "filter_engine.h"
#include "linux_engine.h"
#include "pulse_fixture.h"
#include "test_support.h"

using namespace sorvil;
using sorvil::test::readBytes;
using sorvil::testing::PulseServer;

namespace {

// An unset variable makes getenv return null, so it is turned into an empty path here; the check
// in SetUp then fails and prints the folder it looked in.
QString engineDir() {
    const char* d = std::getenv("SORVIL_ENGINE_DIR");
    return QString::fromUtf8(d ? d : "");
}

// Each test gets its own sound server, starts tone players on it and judges the filter by the
// levels that server reports for them. The filter is a separate process that survives the backend,
// so the fixture keeps its process id and state folder apart from the backend object. Closing and
// reopening the backend within one test stands for an app restart over the same options.
class DesktopE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_TRUE(QFileInfo(engineDir() + "/sorvil-filter").isFile())
            << engineDir().toStdString();
        // The real folders under the server's private home; the app folder holds engine/.
        options.appFolder = QFileInfo(engineDir()).absolutePath();
        options.preferredLanguages = QStringList{"en"};
        options.env = QProcessEnvironment::systemEnvironment();
    }
    // The order matters: the backend closes while its sound server still runs, then the filter is
    // ended, and the log is read before the server is let go, as the folders lie under its private
    // home.
    void TearDown() override {
        closeBackend();
        // The filter outlives the app by design: end it here by its process id.
        if (pid > 0) ::kill(pid, SIGKILL);
        // stateDir stays empty until a backend has opened, so a test that failed earlier has no
        // log to print. Only the last 4000 bytes are shown.
        if (HasFailure() && !stateDir.isEmpty()) {
            std::fprintf(stderr, "--- filter.log\n%s\n",
                         readBytes(stateDir + "/filter.log").right(4000).constData());
        }
        server.reset();
    }
    void openBackend() {
        backend = test::run(DesktopBackend::open(options));
        // The host is the object that knows the state folder, so the cast is how the tests find
        // state.json and filter.log.
        auto* engine = dynamic_cast<WindowsEngine*>(backend->host().get());
        ASSERT_TRUE(engine);
        stateDir = engine->stateDir();
    }
    void closeBackend() {
        if (!backend) return;
        // A refresh still running is given time to finish before the backend is destroyed. The
        // limit on passes keeps one that never ends from blocking the teardown.
        for (int i = 0; i < 2000 && backend->refreshing(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        backend.reset();
    }
    // Polls with the event loop running; whether pred came true within ms.
    static bool waitFor(const std::function<bool()>& pred, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (pred()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            20);
        }
        // One last look, for a condition that came true during the final round of events.
        return pred();
    }
    // A program without a stream gives -1.0, which would also pass as "below 0.01", so waits for a
    // lowered level ask for >= 0 as well. Only the first stream of the program is read.
    double levelOf(pid_t app) {
        const auto inputs = server->inputs_of(app);
        return inputs.empty() ? -1.0 : inputs.front().level;
    }
    // With exceptions off, a missing or half-written file parses to a discarded value instead of
    // throwing. Callers must therefore test is_object() before reading keys, and polls simply try
    // again.
    nlohmann::json stateJson() {
        const QByteArray bytes = readBytes(stateDir + "/state.json");
        return nlohmann::json::parse(bytes.toStdString(), nullptr, false);
    }
    void rememberFilterPid() {
        const auto j = stateJson();
        if (j.is_object() && j.contains("pid") && j["pid"].is_number()) pid = j["pid"].get<int>();
    }

    std::unique_ptr<PulseServer> server;
    DesktopOptions options;
    std::unique_ptr<DesktopBackend> backend;
    QString stateDir;
    // -1 means no filter is known. The value must be checked before it goes to kill(), where -1
    // addresses every process the user may signal.
    pid_t pid = -1;
};

TEST_F(DesktopE2E, StartLowersTheAppFollowsSettingsAndStopGivesTheLevelBack) {
    const pid_t app = server->play("toneapp");
    // The tone has to be heard at full level first, or a later low reading would prove nothing
    // about the filter.
    ASSERT_TRUE(PulseServer::wait_for([&] { return levelOf(app) > 0.9; }, 10000));
    openBackend();
    EXPECT_TRUE(backend->currentState()->capabilities().links);
    EXPECT_EQ(backend->currentState()->filter().state, FilterState::stopped);

    EXPECT_EQ(test::run(backend->startFilter()), StartResult::started);
    rememberFilterPid();
    EXPECT_EQ(backend->currentState()->filter().state, FilterState::filtering);
    EXPECT_FALSE(backend->currentState()->filter().message);
    EXPECT_TRUE(waitFor([&] { return levelOf(app) >= 0 && levelOf(app) < 0.01; }, 15000))
        << "level " << levelOf(app);
    // The filter read the app's settings file, where the app said.
    const auto first = stateJson();
    ASSERT_TRUE(first.is_object());
    // The fallback is the opposite of the expected value, so a missing key fails too.
    EXPECT_EQ(first.value("mono", false), true);

    // The apps the filter reports are the candidates of the unfiltered-apps list (paplay is
    // pacat under another name).
    EXPECT_TRUE(waitFor(
        [&] {
            const Value apps = test::run(backend->invoke("fix.apps"));
            for (const Value& a : apps.toList())
                if (a.toMap().value("package") == Value("pacat")) return true;
            return false;
        },
        15000))
        << readBytes(stateDir + "/state.json").toStdString();

    test::run(backend->setSetting("audio_stereo", true));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto j = stateJson();
            // The running filter must pick up the change, as the test does not restart it. The
            // fallback true keeps the poll waiting while the key is absent.
            return j.is_object() && j.value("mono", true) == false;
        },
        15000));

    // With a PIN, stopping needs it: refused first, then allowed through the lock's request.
    EXPECT_EQ(test::run(backend->invoke("protect.setPin", {{"pin", "2468"}})),
              Value(ValueMap{{"status", "done"}}));
    try {
        test::run(backend->stopFilter());
        ADD_FAILURE() << "the stop went through without the PIN";
    } catch (const BackendException& e) {
        EXPECT_EQ(e.code(), "protected");
        // The detail is compared as exact text, so the order of its keys counts as well as their
        // values.
        EXPECT_EQ(e.detail(), R"({"need":"pin","what":"stop","value":null,"delayMinutes":0})");
    }
    // A refused stop must change nothing: the filter still runs and the app stays lowered.
    EXPECT_EQ(backend->currentState()->filter().state, FilterState::filtering);
    EXPECT_LT(levelOf(app), 0.01);
    // The request with the right PIN carries out the stop itself; no second stopFilter() follows.
    EXPECT_EQ(test::run(backend->invoke("protect.request", {{"what", "stop"}, {"pin", "2468"}})),
              Value(ValueMap{{"status", "done"}}));
    EXPECT_EQ(backend->currentState()->filter().state, FilterState::stopped);
    EXPECT_TRUE(waitFor([&] { return levelOf(app) > 0.9; }, 15000)) << "level " << levelOf(app);
}

TEST_F(DesktopE2E, AKilledFilterReadsAsSilencedAndTheNextOpenRestoresTheLevels) {
    const pid_t app = server->play("toneapp");
    ASSERT_TRUE(PulseServer::wait_for([&] { return levelOf(app) > 0.9; }, 10000));
    openBackend();
    // Without holding silence, levels left by a crash are given back at the next start.
    test::run(backend->setSetting("hold_silence", false));
    ASSERT_EQ(test::run(backend->startFilter()), StartResult::started);
    rememberFilterPid();
    // A pid of 0 or below would make kill() signal a whole group of processes.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return levelOf(app) >= 0 && levelOf(app) < 0.01; }, 15000));

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            // Each poll asks for a new reading, so the test does not depend on when the backend
            // would next look by itself.
            test::run(backend->refresh());
            return backend->currentState()->filter().state == FilterState::silenced;
        },
        15000))
        << enumName(backend->currentState()->filter().state).toStdString();
    // The killed filter could not give the level back.
    EXPECT_LT(levelOf(app), 0.01);

    // Nothing calls startFilter() after this, so the level must come back through opening the
    // backend alone.
    closeBackend();
    openBackend();
    EXPECT_TRUE(waitFor([&] { return levelOf(app) > 0.9; }, 15000)) << "level " << levelOf(app);
}

TEST_F(DesktopE2E, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    openBackend();
    auto* engine = dynamic_cast<WindowsEngine*>(backend->host().get());
    // options.env is a copy of this process's environment, so the XDG_CONFIG_HOME read below is
    // the one the backend was given.
    const QString entry = engine->autostart().filterEntryPath();
    EXPECT_TRUE(
        entry.startsWith(QString::fromUtf8(std::getenv("XDG_CONFIG_HOME")) + "/autostart/"));
    test::run(backend->setAutostart(true));
    EXPECT_TRUE(backend->currentState()->filter().autostart);
    EXPECT_TRUE(readBytes(entry).contains("\"run\" \"--dir\""));
    test::run(backend->setAutostart(false));
    EXPECT_FALSE(backend->currentState()->filter().autostart);
    EXPECT_FALSE(QFileInfo::exists(entry));
}

// Three players run but two names are expected: the one called "Sorvil filter" must be left out,
// and the quotes inside a name must survive the parsing.
TEST_F(DesktopE2E, PactlListsThePlayingApps) {
    server->play("First App");
    server->play("Sorvil filter");
    server->play("Quote \"x\" app");
    LinuxEngine engine(engineDir(), QProcessEnvironment::systemEnvironment(),
                       std::make_shared<QtProcs>());
    QStringList names;
    EXPECT_TRUE(waitFor(
        [&] {
            names = test::run(engine.playingApps());
            return names.size() >= 2;
        },
        10000));
    // Compared after the wait, which ends at two or more names, so an extra name or another order
    // still fails.
    EXPECT_EQ(names, QStringList({"First App", "Quote \"x\" app"}));
}

TEST(QtProcsE2E, ExitCodesOutputFailuresAndTheTimeLimit) {
    QtProcs procs;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    RunResult r =
        test::run(procs.run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, env, 10000));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    // Arguments are never read by a shell.
    r = test::run(procs.run("/bin/echo", {"a; rm -rf /nothing", "$HOME"}, env, 10000));
    EXPECT_EQ(r.out, "a; rm -rf /nothing $HOME\n");
    r = test::run(procs.run("/no/such/program", {}, env, 10000));
    // A program that cannot be started is reported as a result with code 127 and a reason in err,
    // not as an exception.
    EXPECT_EQ(r.code, 127);
    EXPECT_FALSE(r.err.isEmpty());
    QElapsedTimer t;
    t.start();
    r = test::run(procs.run("/bin/sleep", {"30"}, env, 300));
    EXPECT_EQ(r.code, -9);
    // The sleep would take 30 s and its limit is 300 ms. Ending within 20 s shows it was cut
    // short, with room for a slow machine.
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_TRUE(procs.startDetached("/no/such/program", {}, env));
}

}  // namespace
