// The run loop on the fake sound system: dispatch order, settings changes, the model swap with a
// slow loader, hold-silence, the take-over of an abandoned lock and the ways out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_util.h"
#include "core/log.h"
#include "fake_engine.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_processes.h"
#include "platform/sync.h"
#include "run.h"

using namespace sorvil::filter;
using sorvil::plat::fake::FakeAudio;
using sorvil::plat::fake::FakeProcesses;
namespace fs = std::filesystem;
namespace plat = sorvil::plat;

namespace {

// The same number goes into the process table in SetUp and into own_pid in env(); the two must
// agree for the run to find its own entry.
constexpr uint32_t kSelf = 500;

// A file that does not exist reads as empty text, so a poll may call this before the state file
// has been written, and a comparison with "" cannot tell a missing file from an emptied one.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets its own folder, one output, two playing apps and a clock that moves only when the
// test moves it. A test changes the fakes, the settings file or the clock, calls turn() once per
// step, and then reads the result from the runner, the fake levels, the log and the state file.
class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's levels, state and log.
        root = fs::temp_directory_path() /
               ("sorvil-run-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would bring its stored levels and
        // log lines into this test.
        fs::remove_all(root);
        fs::create_directories(root / "rt");
        fs::permissions(root / "rt", fs::perms::owner_all);
        // Set before any Runner is built; the last argument replaces the value inherited from the
        // desktop session.
        setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
        paths.dir = (root / "filter").string();
        fs::create_directories(paths.dir);
        // The config folder is not created here, so a test that does not call settings() starts
        // with neither the folder nor the file.
        paths.settings = (root / "config/settings.json").string();
        paths.levels = paths.dir + "/levels.txt";
        paths.model = "default.onnx";
        paths.voice_model = "voice.onnx";

        fake.add_output("out", "Speakers");
        procs.add(1, 0, "init");
        procs.add(kSelf, 1, "sorvil-filter");
        procs.add(200, 1, "player");
        procs.add(300, 1, "chat");
        // The two apps have different levels, 0.5 and 1.0, so a level given back to the wrong app
        // would show. The key has the same form as the second column of the levels file, which is
        // how tests can store a level for the player or for an app that is absent.
        player = fake.add_session("out", 200, "{out}|\\apps\\player%b{r}", 0.5f);
        chat = fake.add_session("out", 300, "{out}|\\apps\\chat%b{r}", 1.0f);
    }
    void TearDown() override {
        // The runner goes first, while its log and folder still exist; then the log is closed, and
        // the folder is removed last.
        runner.reset();
        log_close();
        fs::remove_all(root);
    }
    RunEnv env() {
        RunEnv e;
        e.audio = fake.factory();
        e.processes = &procs;
        e.engine = maker.factory();
        // Reads the member at each call, so a test's "clock += 600" is what the next turn sees.
        // Sleeps in the tests take real time and do not move this clock.
        e.clock = [this] { return clock; };
        e.own_pid = kSelf;
        e.watchdog = false;
        e.session_end = false;
        // The two tests in which a give-back waits for an absent app raise this to 20.
        e.max_wait_ms = 0;
        e.takeover_wait_ms = 50;
        return e;
    }
    // Replaces the whole file, and the temporary stream is closed before this returns. Called
    // before start(), it gives the first settings; called later, it has to be followed by
    // turn_until_settings(), because the change arrives through the folder watch.
    void settings(const std::string& json) {
        fs::create_directories(root / "config");
        std::ofstream(paths.settings) << json;
    }
    void start(RunEnv e) {
        runner = std::make_unique<Runner>(paths, false, std::move(e));
        // From both calls -1 means go on; 0 or more is the exit code of a program that should end
        // here.
        ASSERT_EQ(runner->take_lock(false), -1);
        ASSERT_EQ(runner->start(false), -1);
    }
    // Turns until the loop has seen a settings change (the folder watch is asynchronous).
    void turn_until_settings(int max = 200) {
        // 200 turns with 2 ms between them give the folder watch about 0.4 s. The test clock
        // stands still meanwhile, so the 3 s and 10 s limits of the loop do not run out while
        // waiting.
        for (int i = 0; i < max; ++i) {
            ASSERT_EQ(runner->turn(), Runner::End::None);
            // The wake-ups are numbered by rank: 0 stop, 1 sessions or devices, 2 end of the
            // session, 3 settings.
            if (runner->last_wake() == 3) return;
            usleep(2000);
        }
        FAIL() << "no settings change seen";
    }
    std::string log() { return slurp(fs::path(paths.dir) / "filter.log"); }
    std::string state_json() { return slurp(fs::path(paths.dir) / "state.json"); }

    fs::path root;
    Paths paths;
    FakeAudio fake;
    FakeProcesses procs;
    test::EngineMaker maker;
    double clock = 1000;
    uint64_t player = 0, chat = 0;
    // Declared after the fakes, the engine maker and the clock, so it is destroyed before the
    // things its environment points to.
    std::unique_ptr<Runner> runner;
};

TEST_F(RunTest, RunLowersFiltersAndStopGivesTheLevelsBack) {
    start(env());
    // Already lowered by start(), before the first turn: 0.5 * 1e-4 = 5e-5. The tolerance has to
    // be 1e-9 here, since 1e-6 would be 2% of that value.
    EXPECT_NEAR(fake.level(player), 0.5f * 1e-4f, 1e-9);
    EXPECT_EQ(runner->turn(), Runner::End::None);
    EXPECT_TRUE(runner->audio()->running());
    EXPECT_EQ(runner->state().state, "filtering");
    EXPECT_EQ(runner->state().engine, "ok");
    std::string s = state_json();
    EXPECT_NE(s.find("\"state\":\"filtering\""), std::string::npos) << s;
    // -1 stands in the state while one capture takes every app; in per-app mode the number of
    // captures stands there.
    EXPECT_NE(s.find("\"captures\":-1"), std::string::npos) << s;
    EXPECT_NE(log().find("audio: playing to \"Speakers\" (output buffer 7680 frames)\n"),
              std::string::npos);

    runner->stop_event()->set();
    EXPECT_EQ(runner->turn(), Runner::End::Stop);
    EXPECT_EQ(runner->finish(Runner::End::Stop), 0);
    EXPECT_NEAR(fake.level(player), 0.5f, 1e-6);
    EXPECT_NE(state_json().find("\"state\":\"stopped\""), std::string::npos);
    // A level is stored only as long as it is owed to an app, so a complete give-back leaves
    // nothing in the file.
    EXPECT_EQ(slurp(paths.levels), "");
    EXPECT_NE(log().find("stop: giving the levels back"), std::string::npos);
}

TEST_F(RunTest, StopWinsOverEveryOtherWakeUp) {
    start(env());
    runner->turn();
    runner->sessions()->change_event().set();
    // The flags are shared by every runner in this process. A closing event left set would end the
    // turn of a later run, so tests clear it when they are done as well.
    run_flags().closing->reset();
    runner->stop_event()->set();
    // 960 samples are 480 stereo frames. With this a sessions change, a stop and captured sound
    // are all waiting for the same turn.
    fake.push(fake.captures().back(), std::vector<float>(960, 0.0f), 480);
    EXPECT_EQ(runner->turn(), Runner::End::Stop);
    EXPECT_EQ(runner->last_wake(), 0);
    // Alone, a sessions change rescans and goes on.
    runner->sessions()->change_event().set();
    // The turn that returned Stop has used the stop event up; otherwise this one would end with
    // Stop again.
    EXPECT_EQ(runner->turn(), Runner::End::None);
    EXPECT_EQ(runner->last_wake(), 1);
    // The end of the session comes before the settings and the capture.
    run_flags().closing->set();
    // A sessions change ranks before the end of the session, so one still pending would make the
    // next wake-up 1 instead of 2.
    runner->sessions()->change_event().reset();
    EXPECT_EQ(runner->turn(), Runner::End::Close);
    EXPECT_EQ(runner->last_wake(), 2);
    EXPECT_EQ(runner->finish(Runner::End::Close), 0);
    run_flags().closing->reset();
    // Finishing with Close reports through this event that the levels are back. It stays set until
    // reset, which the test does so that a later run does not find it set.
    EXPECT_TRUE(run_flags().closed->is_set());
    run_flags().closed->reset();
    EXPECT_NEAR(fake.level(player), 0.5f, 1e-6);
    EXPECT_NE(state_json().find("\"state\":\"stopped\""), std::string::npos);
    EXPECT_NE(log().find("closing: levels given back, 0 stored for apps not running"),
              std::string::npos);
}

TEST_F(RunTest, DefaultOutputChangeReopensOnTheNewDevice) {
    start(env());
    runner->turn();
    ASSERT_EQ(runner->audio()->device_id(), "out");
    fake.add_output("out2", "Headphones");
    fake.set_default("out2");
    runner->sessions()->change_event().set();
    runner->turn();
    EXPECT_NE(log().find("audio: default output changed"), std::string::npos);
    // A reopen takes two turns: the one above notices the change and stops the audio, this one
    // opens the new device.
    runner->turn();
    EXPECT_EQ(runner->audio()->device_id(), "out2");
    EXPECT_EQ(runner->state().device, "Headphones");
}

// Every reopen of the loop (a failed output or capture, a new default output, another capture
// mode) keeps the old output, paused, until the new one is there: the sink is never left
// without the output's latency request.
TEST_F(RunTest, EveryReopenKeepsTheOldOutputUntilTheNewOneIsThere) {
    settings("{\"hold_silence\": true}");
    start(env());
    runner->turn();
    ASSERT_TRUE(runner->audio()->running());
    fake.add_output("out2", "Headphones");

    // The cases run in this order on one runner, and each starts from what the one before left:
    // out2 stays the default after the third, and per-app capture stays on after the fourth. The
    // flag per_app is both the mode expected afterwards and the sign that the cause is a settings
    // change.
    struct Case {
        const char* what;
        std::function<void()> cause;
        bool per_app;
    } cases[] = {
        {"a failed output", [&] { fake.render()->fail_padding = plat::kDeviceInvalidated; }, false},
        {"a failed capture", [&] { fake.captures().back()->fail_read = plat::kDeviceInvalidated; },
         false},
        {"a new default output",
         [&] {
             fake.set_default("out2");
             runner->sessions()->change_event().set();
         },
         false},
        {"a switch to per-app capture",
         [&] { settings("{\"hold_silence\": true, \"filter_off_apps\": \"chat\"}"); }, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the cause, because render() gives the new output once the reopen is done.
        auto before = fake.render();
        c.cause();
        // A settings change arrives some turns later through the folder watch; the other causes
        // are seen by the very next turn.
        if (c.per_app) {
            turn_until_settings();
        } else {
            runner->turn();
        }
        ASSERT_FALSE(runner->audio()->running());
        EXPECT_FALSE(before->closed);
        EXPECT_FALSE(before->started);
        clock += 600;  // past the retry after a failure
        runner->turn();
        ASSERT_TRUE(runner->audio()->running());
        EXPECT_EQ(runner->audio()->per_app(), c.per_app);
        auto now = fake.render();
        ASSERT_NE(now, before);
        EXPECT_EQ(now->others_open, 1) << "the old output was still there";
        EXPECT_TRUE(before->closed) << "and went once the new one was open";
    }
}

TEST_F(RunTest, SettingsChangeSwitchesCaptureModeAndIdenticalRewriteDoesNothing) {
    settings("{\n  \"hold_silence\": true\n}\n");
    start(env());
    runner->turn();
    ASSERT_FALSE(runner->audio()->per_app());

    settings("{\n  \"hold_silence\": true,\n  \"filter_off_apps\": \"chat\"\n}\n");
    turn_until_settings();
    EXPECT_NE(log().find("settings: stereo 0, women_singing 0, hold_silence 1, keep_singing 0, "
                         "1 app(s) unfiltered"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("capture: one capture per app from now"), std::string::npos);
    EXPECT_NEAR(fake.level(chat), 1.0f, 1e-6);  // unfiltered: its level back
    // The turn that read the settings only ended the old capture; this one opens the captures per
    // app.
    runner->turn();
    ASSERT_TRUE(runner->audio()->running());
    EXPECT_TRUE(runner->audio()->per_app());
    // Only the player (200). Chat (300) plays at its own level and would be heard twice if it were
    // captured too.
    EXPECT_EQ(runner->audio()->captured_pids(), (std::vector<uint32_t>{200}));

    // The identical rewrite still wakes the loop, or turn_until_settings() would fail; that it
    // changes nothing shows in a log that has not grown by a single byte.
    size_t lines = log().size();
    settings("{\n  \"hold_silence\": true,\n  \"filter_off_apps\": \"chat\"\n}\n");
    turn_until_settings();
    EXPECT_EQ(log().size(), lines) << log().substr(lines);

    settings("{\n  \"hold_silence\": true\n}\n");
    turn_until_settings();
    EXPECT_NE(log().find("capture: back to one capture of every app"), std::string::npos);
    EXPECT_NEAR(fake.level(chat), 1e-4f, 1e-9);
}

TEST_F(RunTest, ModelSwapLoadsInTheBackgroundWhileTheOldEngineRuns) {
    start(env());
    runner->turn();
    // The runner hands out the general engine type; the cast gives the test the model name and the
    // call counter of the fake one.
    auto* first = dynamic_cast<test::GainEngine*>(runner->engine());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->model(), "default.onnx");

    // Holds back the engines made from now on; the one loaded by start() is not affected.
    maker.hold = true;  // a slow model
    settings("{\"keep_singing\": true}");
    turn_until_settings();
    EXPECT_TRUE(runner->load_pending());
    EXPECT_NE(log().find("engine: keep singing on, loading the model"), std::string::npos);
    // Sound goes on through the old engine meanwhile.
    auto capture = fake.captures().back();
    // Sound waiting while the device holds 0 frames is what plan_output counts as an underrun,
    // with 20 ms of silence put in first. 960 frames keep the output from being dry.
    fake.render()->padding = 960;
    int calls = first->calls;
    for (int i = 0; i < 3; ++i) {
        // One push is 480 stereo frames, 10 ms at 48 kHz. The value 1e-5 is far below the leak
        // limit of 2.5e-4 for one app, so the leak rule does not step in.
        fake.push(capture, std::vector<float>(960, 1e-5f), 480);
        EXPECT_EQ(runner->turn(), Runner::End::None);
    }
    EXPECT_GT(first->calls, calls);
    EXPECT_EQ(runner->engine(), first);

    maker.hold = false;
    // The swap happens inside a turn, so the loop has to keep turning until the load is taken
    // over; waiting alone would not be enough. The count bounds the test if the load never ends.
    for (int i = 0; i < 500 && runner->load_pending(); ++i) {
        runner->turn();
        usleep(1000);
    }
    ASSERT_FALSE(runner->load_pending());
    auto* second = dynamic_cast<test::GainEngine*>(runner->engine());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->model(), "voice.onnx");
    EXPECT_TRUE(runner->engine_keep_singing());
    EXPECT_TRUE(runner->state().keep_singing);
    EXPECT_NE(log().find("engine: ok (keep singing)"), std::string::npos);
}

TEST_F(RunTest, StopWaitsForAPendingLoad) {
    start(env());
    runner->turn();
    maker.hold = true;
    settings("{\"keep_singing\": true}");
    turn_until_settings();
    ASSERT_TRUE(runner->load_pending());
    // finish() blocks while the load is held, so the hold has to be lifted from another thread; a
    // line after finish() on this thread would never be reached.
    std::thread release([this] {
        usleep(50000);
        maker.hold = false;
    });
    runner->stop_event()->set();
    EXPECT_EQ(runner->turn(), Runner::End::Stop);
    EXPECT_EQ(runner->finish(Runner::End::Stop), 0);
    release.join();
    // One engine from start() and one from the held load: the load ran to its end before finish()
    // returned.
    EXPECT_EQ(maker.made.load(), 2);
}

// A second "run" next to this healthy one gave up with "already running" but left its Quit
// request behind. The stop's give-back must still wait for the app that is not playing now, and
// give way only to a run that comes after the stop.
TEST_F(RunTest, StopWaitsForAbsentAppsDespiteAnEarlierQuitRequest) {
    // A stored level of 0.7 for an app with no session in the fake, so nothing can take it back
    // and the give-back has to wait.
    std::ofstream(paths.levels) << "0.700000\t{out}|\\apps\\gone%b{r}\n";
    RunEnv e = env();
    e.max_wait_ms = 20;
    start(std::move(e));
    runner->turn();
    // This is the old request. It arrives while the run is healthy and is already there when the
    // stop begins.
    ASSERT_TRUE(plat::NamedEvent::signal(kQuitName));
    runner->turn();
    runner->stop_event()->set();
    ASSERT_EQ(runner->turn(), Runner::End::Stop);
    std::atomic<bool> quit_sent{false};
    std::thread later([&] {
        // Waits until the state shows the give-back, for at most about 1 s, so that the second
        // request surely comes after the stop.
        for (int i = 0; i < 500; ++i, usleep(2000)) {
            if (state_json().find("\"restoring\"") != std::string::npos) break;
        }
        // Leaves time for a give-back that wrongly ends on the old request to return while
        // quit_sent is still false.
        usleep(100000);
        // Set before the signal: in the other order finish() could return between the two lines
        // and the check below would fail without cause.
        quit_sent = true;
        plat::NamedEvent::signal(kQuitName);
    });
    EXPECT_EQ(runner->finish(Runner::End::Stop), 0);
    EXPECT_TRUE(quit_sent.load()) << "the give-back ended on the old request";
    later.join();
    EXPECT_NE(log().find("restore: done, 1 level(s) still stored"), std::string::npos) << log();
}

TEST_F(RunTest, HoldSilenceOffGivesLevelsBackAfter3sAndLowersAgainOnOpen) {
    settings("{\"hold_silence\": false}");
    fake.set_default("");
    start(env());
    runner->turn();
    EXPECT_EQ(runner->state().state, "failing");
    EXPECT_NEAR(fake.level(player), 0.5e-4f, 1e-9);
    // The first failure was at 1000, so this is 4000, exactly 3000 ms later, which is not yet
    // enough. The next step to 4001 is the first moment past the limit.
    clock += 3000;
    runner->turn();
    EXPECT_FALSE(runner->released());
    clock += 1;
    runner->turn();
    EXPECT_TRUE(runner->released());
    EXPECT_NEAR(fake.level(player), 0.5f, 1e-6);
    EXPECT_NE(log().find("audio failing for 3 s, hold_silence off: levels given back"),
              std::string::npos);
    fake.set_default("out");
    // Takes the clock past the pause before the next try to open the output.
    clock += 2000;
    runner->turn();
    EXPECT_TRUE(runner->audio()->running());
    EXPECT_FALSE(runner->released());
    EXPECT_NEAR(fake.level(player), 0.5e-4f, 1e-9);
}

// After a give-back, per-app mode must capture the apps it lowers again at once, not only at the
// next plan two seconds later (they would be lowered and unheard meanwhile).
TEST_F(RunTest, HoldSilenceRecoveryInPerAppModeCapturesAtOnce) {
    settings("{\"hold_silence\": false, \"filter_off_apps\": \"chat\"}");
    fake.fail_render(plat::kFail);  // the output cannot be opened; no device comes or goes
    start(env());
    runner->turn();
    clock += 3001;
    runner->turn();
    ASSERT_TRUE(runner->released());
    fake.fail_render(0);
    // Without a pending sessions change, no rescan can start the capture; it has to come from the
    // recovery itself.
    runner->sessions()->change_event().reset();
    clock += 2000;
    runner->turn();
    ASSERT_TRUE(runner->audio()->running());
    EXPECT_NEAR(fake.level(player), 0.5e-4f, 1e-9);
    EXPECT_EQ(runner->audio()->captured_pids(), (std::vector<uint32_t>{200}));
    // One capture, for the player; chat is unfiltered and not counted.
    EXPECT_EQ(runner->state().captures, 1) << state_json();
}

TEST_F(RunTest, HoldSilenceOnKeepsAppsLowered) {
    fake.set_default("");
    start(env());
    // 5 steps of 2000 ms are 10 s of failure, more than three times the 3 s after which the levels
    // would go back. No settings are written here, so holding the silence is what happens without
    // a settings file.
    for (int i = 0; i < 5; ++i) {
        clock += 2000;
        runner->turn();
    }
    EXPECT_EQ(runner->state().state, "failing");
    EXPECT_NEAR(fake.level(player), 0.5e-4f, 1e-9);
    EXPECT_NE(state_json().find("\"error\":\"no output: HRESULT 0x80070490"), std::string::npos);
}

TEST_F(RunTest, ACaptureThatNeverActivatesKeepsTheLoopAndTheStateGoing) {
    fake.set_activations(FakeAudio::Activations::Never);
    start(env());
    uint64_t tick = run_flags().tick.load();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(runner->turn(), Runner::End::None);
        clock += 600;
    }
    // One tick per turn, although no sound has been opened. The clock has moved by 4 * 600 = 2400
    // ms, still inside the 10 s an activation is given.
    EXPECT_EQ(run_flags().tick.load(), tick + 4);
    EXPECT_TRUE(runner->audio()->opening());
    EXPECT_NE(state_json().find("\"state\":\"failing\""), std::string::npos);
    // After 10 s it is given up as a failed open and tried again 2 s later.
    clock += 10000;
    runner->turn();
    EXPECT_FALSE(runner->audio()->opening());
    EXPECT_NE(log().find("audio: capture: HRESULT 0x800705b4"), std::string::npos);
    fake.set_activations(FakeAudio::Activations::Complete);
    // The answer to the activation given up above comes in only now, and must not disturb the new
    // try.
    fake.complete_held();
    clock += 2000;
    runner->turn();
    EXPECT_TRUE(runner->audio()->running());
}

// While the whole-mode capture still activates, a new default output or a switch to per-app
// capture must not be lost: the open would come up on the old device or in the old mode.
TEST_F(RunTest, ChangesWhileTheCaptureActivatesReopen) {
    settings("{\"hold_silence\": true}");
    fake.set_activations(FakeAudio::Activations::Never);
    start(env());
    runner->turn();
    ASSERT_TRUE(runner->audio()->opening());
    ASSERT_EQ(runner->audio()->device_id(), "out");

    fake.add_output("out2", "Headphones");
    fake.set_default("out2");
    runner->sessions()->change_event().set();
    runner->turn();
    EXPECT_NE(log().find("audio: default output changed"), std::string::npos);
    // As with a running output, the turn before drops the unfinished open and this one starts
    // again on the new default.
    runner->turn();
    EXPECT_TRUE(runner->audio()->opening());
    EXPECT_EQ(runner->audio()->device_id(), "out2");

    settings("{\"hold_silence\": true, \"filter_off_apps\": \"chat\"}");
    turn_until_settings();
    EXPECT_NE(log().find("capture: one capture per app from now"), std::string::npos) << log();
    fake.set_activations(FakeAudio::Activations::Complete);
    // Also answers the requests made for the whole mix before the switch, which are the ones that
    // must not come to life.
    fake.complete_held();
    runner->turn();
    runner->turn();
    ASSERT_TRUE(runner->audio()->running());
    EXPECT_TRUE(runner->audio()->per_app());
    EXPECT_EQ(runner->audio()->device_id(), "out2");
    EXPECT_EQ(runner->audio()->captured_pids(), (std::vector<uint32_t>{200}));
    // Goes through the abandoned captures as well. One of everything may have been created before
    // the switch, but it must not have been started.
    for (auto& c : fake.captures()) {
        EXPECT_FALSE(c->started && c->exclude) << "no capture of everything may run";
    }
}

TEST_F(RunTest, LeftAloneAppsUsePerAppCaptureEvenWithoutUnfilteredApps) {
    RunEnv e = env();
    // Left alone by the command line instead of the settings. A capture of everything would take
    // in this app's sound at full level, so the mode has to be per app from the first open.
    e.leave_alone = {"chat"};
    start(std::move(e));
    runner->turn();
    ASSERT_TRUE(runner->audio()->running());
    EXPECT_TRUE(runner->audio()->per_app());
    EXPECT_NEAR(fake.level(chat), 1.0f, 1e-6);  // never lowered
    for (auto& c : fake.captures()) {
        EXPECT_FALSE(c->exclude);  // no capture of everything
        EXPECT_NE(c->pid, 300u);
    }
    EXPECT_EQ(runner->audio()->captured_pids(), (std::vector<uint32_t>{200}));
}

TEST_F(RunTest, TakesOverAnAbandonedLock) {
    pid_t child = fork();
    if (child == 0) {
        std::string err;
        auto m = plat::NamedMutex::create(kMutexName, &err);
        // _exit() runs no destructors and no exit handlers, so the lock is not released in order
        // and the child does not run the test program's own clean-up.
        _exit(m && m->take(0) == plat::NamedMutex::Take::Owned ? 0 : 1);  // ends holding it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // 0 only if the child really owned the lock; otherwise the take-over below would prove
    // nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    start(env());
    EXPECT_NE(log().find("run: the previous filter ended without stopping; taking over"),
              std::string::npos);
}

TEST_F(RunTest, RestoreLeavesAHeldLockAloneAndRunSaysAlreadyRunning) {
    std::string err;
    auto holder = plat::NamedMutex::create(kMutexName, &err);
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->take(0), plat::NamedMutex::Take::Owned);
    // The holder writes a fresh state: it is alive.
    std::ofstream(fs::path(paths.dir) / "state.json")
        << "{\"pid\":999,\"t\":" << plat::wall_unix_ms() << "}\n";
    Runner restorer(paths, false, env());
    // A restore gives way with exit code 0 and without a word: it must not even create the log
    // file in the folder of the living run.
    EXPECT_EQ(restorer.take_lock(true), 0);
    EXPECT_FALSE(fs::exists(fs::path(paths.dir) / "filter.log"));

    Runner second(paths, false, env());
    testing::internal::CaptureStderr();
    EXPECT_EQ(second.take_lock(false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorvil-filter: already running\n");
    // The fresh time in the state counts as a sign of life, so the holder's process is not ended
    // to get the lock.
    EXPECT_TRUE(procs.ended().empty());
}

TEST_F(RunTest, RunTakesOverFromARestorerThatWaitsForAnApp) {
    // A level of an app that is not playing keeps the restorer waiting.
    std::ofstream(paths.levels) << "0.700000\t{out}|\\apps\\gone%b{r}\n";
    RunEnv re = env();
    re.max_wait_ms = 20;
    Runner restorer(paths, false, std::move(re));
    ASSERT_EQ(restorer.take_lock(true), -1);
    // start(true) does not return while a level still waits for its app, so it needs its own
    // thread. It ends with 0 when the new run asks it to quit.
    std::thread t([&] { EXPECT_EQ(restorer.start(true), 0); });
    // The new run may start only once the restorer is really waiting; otherwise the test would not
    // show that a waiting one gives way.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500; ++i, usleep(2000)) {
            if (state_json().find("\"restoring\"") != std::string::npos) return true;
        }
        return false;
    }());
    RunEnv e = env();
    // The 50 ms of env() could be too short: the restorer has to notice the request, finish and
    // let go of the lock first.
    e.takeover_wait_ms = 3000;
    start(std::move(e));  // asks the restorer to quit, then takes the lock
    t.join();
    EXPECT_NE(log().find("restore: done, 1 level(s) still stored"), std::string::npos);
    EXPECT_EQ(runner->turn(), Runner::End::None);
    EXPECT_NE(state_json().find("\"state\":\"filtering\""), std::string::npos);
}

TEST_F(RunTest, RestoreGivesStoredLevelsBackAndEmptiesTheFile) {
    std::ofstream(paths.levels) << "0.500000\t{out}|\\apps\\player%b{r}\n";
    fake.user_set_level(player, 1e-4f);  // left at the floor by a crashed run
    Runner r(paths, false, env());
    ASSERT_EQ(r.take_lock(true), -1);
    // Returns at once with 0, because the only stored level belongs to an app that is playing.
    EXPECT_EQ(r.start(true), 0);
    EXPECT_NEAR(fake.level(player), 0.5f, 1e-6);
    EXPECT_EQ(slurp(paths.levels), "");
    EXPECT_NE(state_json().find("\"state\":\"stopped\""), std::string::npos);
}

}  // namespace

namespace {

TEST_F(RunTest, AppsHeardUnfilteredAreNeverLoweredEvenAtTheStart) {
    settings("{\"filter_off_apps\": \"chat\"}");
    start(env());
    runner->turn();
    EXPECT_NEAR(fake.level(player), 0.5f * 1e-4f, 1e-9);
    // Looks at every level that was set, not only the last: an app lowered for a moment and then
    // given back would pass the check below.
    for (auto& [key, level] : fake.sets())
        EXPECT_NE(key, chat) << "the unfiltered app was set to " << level;
    EXPECT_NEAR(fake.level(chat), 1.0f, 1e-6);
}

TEST_F(RunTest, WithoutADetectorTheStateSaysAllSoundIsHeldSilent) {
    struct Case {
        const char* settings;
        const char* detector;
        const char* engine;
        uint32_t policy;
    } cases[] = {
        {"{\"mute_women_singing\": true}", "",
         "detector not loaded, no detector file; all sound "
         "is held silent",
         5},
        {"{\"mute_women_singing\": true}", "det.onnx", "ok", 5},
        {"{\"mute_women_singing\": false}", "", "ok", 0},
    };
    // Each case is a complete run in the same folder. The settings and the detector path have to
    // be in place before start(), which builds the Runner from them.
    for (auto& c : cases) {
        SCOPED_TRACE(c.settings + std::string(" ") + c.detector);
        settings(c.settings);
        paths.detector = c.detector;
        start(env());
        runner->turn();
        EXPECT_EQ(runner->state().engine, c.engine);
        EXPECT_NE(state_json().find(std::string("\"engine\":\"") + c.engine + "\""),
                  std::string::npos)
            << state_json();
        auto* engine = dynamic_cast<test::GainEngine*>(runner->engine());
        ASSERT_NE(engine, nullptr);
        // The policy stays the same without a detector: the filter is not relaxed, and the engine
        // text in the state says why nothing is heard.
        EXPECT_EQ(engine->policy, c.policy);
        runner->stop_event()->set();
        // turn() sees the stop and its result goes straight to finish(), which gives the lock and
        // the levels back before the next case.
        EXPECT_EQ(runner->finish(runner->turn()), 0);
        runner.reset();
    }
}

TEST_F(RunTest, AStartWaitsForASoundServerThatIsNotThereYet) {
    auto real = fake.factory();
    std::atomic<int> refusals{3};
    RunEnv e = env();
    e.audio = [&, real](std::unique_ptr<plat::AudioSystem>& out) {
        // Counts 3, 2, 1 and refuses each time; the fourth call finds 0 and gets the real factory.
        if (refusals.fetch_sub(1) > 0) return plat::kServiceNotRunning;
        return real(out);
    };
    e.server_retry_ms = 10;
    start(std::move(e));
    EXPECT_NEAR(fake.level(player), 0.5f * 1e-4f, 1e-9);
    EXPECT_NE(log().find("; waiting up to 30 s for the sound server"), std::string::npos) << log();
    EXPECT_NE(log().find("sessions: the sound server answers now"), std::string::npos) << log();
    runner->stop_event()->set();
    EXPECT_EQ(runner->finish(runner->turn()), 0);
    runner.reset();

    // A server that never comes: the wait ends, and so does the run, saying why.
    e = env();
    e.audio = [](std::unique_ptr<plat::AudioSystem>&) { return plat::kServiceNotRunning; };
    // The wait ends after 100 ms of real time, tried every 10 ms, and start() returns 1 instead of
    // -1: the run is over before its first turn.
    e.server_wait_ms = 100;
    e.server_retry_ms = 10;
    runner = std::make_unique<Runner>(paths, false, e);
    ASSERT_EQ(runner->take_lock(false), -1);
    EXPECT_EQ(runner->start(false), 1);
    EXPECT_NE(state_json().find("\"state\":\"failing\""), std::string::npos) << state_json();
    EXPECT_NE(state_json().find("\"error\":\"audio service: "), std::string::npos);
    runner.reset();

    // A stop asked for while it waits ends the wait at once.
    e.server_wait_ms = 30000;
    runner = std::make_unique<Runner>(paths, false, e);
    ASSERT_EQ(runner->take_lock(false), -1);
    // Set before the wait begins; the event stays set, so the wait finds it.
    runner->stop_event()->set();
    EXPECT_EQ(runner->start(false), 0);
    EXPECT_NE(state_json().find("\"state\":\"stopped\""), std::string::npos) << state_json();
    runner.reset();

    // So does the end of the session, which then hears that nothing is left to give back.
    runner = std::make_unique<Runner>(paths, false, e);
    ASSERT_EQ(runner->take_lock(false), -1);
    run_flags().closing->set();
    EXPECT_EQ(runner->start(false), 0);
    // Set by start() itself, since finish() is not called on this way out.
    EXPECT_TRUE(run_flags().closed->is_set());
    run_flags().closing->reset();
    run_flags().closed->reset();
}

TEST_F(RunTest, TheHeartbeatAndTheStateGoOnWhileTheModelLoads) {
    maker.hold = true;
    // Built by hand and not with the start() helper, because start() blocks while the model is
    // held and has to run on its own thread.
    runner = std::make_unique<Runner>(paths, false, env());
    ASSERT_EQ(runner->take_lock(false), -1);
    // -2 is not a value the other tests see from start(), so it means "has not returned yet".
    std::atomic<int> code{-2};
    std::thread t([&] { code = runner->start(false); });
    const uint64_t tick = run_flags().tick.load();
    // Real time, as the model load is. Two ticks in 700 ms are asked for, and only the growth
    // counts, since the counter goes on from earlier runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_GE(run_flags().tick.load(), tick + 2) << "the watchdog would take the load for a hang";
    EXPECT_NE(state_json().find("\"state\":\"starting\""), std::string::npos) << state_json();
    EXPECT_EQ(code.load(), -2);
    maker.hold = false;
    t.join();
    EXPECT_EQ(code.load(), -1);
    runner->turn();
    EXPECT_NE(state_json().find("\"state\":\"filtering\""), std::string::npos) << state_json();
}

TEST_F(RunTest, SettingsProblemsAreLoggedOnlyWhenTheSettingsChange) {
    settings("{\"keep_singing\": 1, \"hold_silence\": true}");
    start(env());
    runner->turn();
    const std::string said = "settings: keep_singing is not true or false";
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Searches on from one character after the last hit, and reads the log afresh each time.
        for (size_t at = log().find(what); at != std::string::npos; at = log().find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(said), 1u) << log();
    settings("{\"keep_singing\": 1, \"hold_silence\": true}");
    turn_until_settings();
    EXPECT_EQ(count(said), 1u) << log();
    settings("{\"keep_singing\": 1, \"hold_silence\": false}");
    // The faulty line is the same as before, but another value has changed, so the whole file is
    // judged again and the problem is said a second time.
    turn_until_settings();
    EXPECT_EQ(count(said), 2u) << log();

    // A file far too large is refused whole, said once, and the settings in use stay.
    settings("{\"hold_silence\": true, \"x\": \"" + std::string(kMaxSettingsBytes, 'x') + "\"}");
    turn_until_settings();
    settings("{\"hold_silence\": true, \"x\": \"" + std::string(kMaxSettingsBytes, 'y') + "\"}");
    turn_until_settings();
    // Both refused files say true; false comes from the last file that was accepted.
    EXPECT_FALSE(runner->settings().hold_silence);
    EXPECT_EQ(count("the settings in use stay"), 1u) << log();
}

TEST_F(RunTest, PerAppCaptureOnACoarseOutputSaysSoInTheState) {
    settings("{\"filter_off_apps\": \"chat\"}");
    fake.set_activations(FakeAudio::Activations::Fail, plat::kFormatTooCoarse);
    start(env());
    // The clock stands still, so these turns are not spread over any retry pause; they only let
    // the failed activation reach the state.
    for (int i = 0; i < 3; ++i)
        runner->turn();
    ASSERT_TRUE(runner->audio()->per_app());
    EXPECT_EQ(runner->state().error, "capture: " + kd_hr(plat::kFormatTooCoarse));
    EXPECT_NE(state_json().find("\"error\":\"capture: "), std::string::npos) << state_json();
}

}  // namespace
