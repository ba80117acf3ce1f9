// Command line, status output and the paths of "stop" on a fake process table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "platform/fake/fake_processes.h"
#include "run.h"

using namespace sorvil::filter;
namespace fs = std::filesystem;

namespace {

Paths defaults() {
    Paths p;
    p.dir = "/home/u/.local/state/Sorvil/filter";
    p.settings = "/home/u/.config/Sorvil/settings.json";
    p.levels = p.dir + "/levels.txt";
    p.model = "/opt/m.onnx";
    return p;
}

// The exact length makes any edit to the usage text show up here. The parser accepts --test-hang,
// but the usage text must not list it.
TEST(CommandLine, UsageIsTheTwoLineText) {
    EXPECT_EQ(std::string(kUsage).size(), 170u);
    EXPECT_EQ(std::string(kUsage).find("--test-hang"), std::string::npos);
}

TEST(CommandLine, ParseTable) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{}, false},
        {{"run"}, true},
        {{"run", "--model"}, false},  // option without its value
        {{"run", "--bogus"}, false},
        {{"Run"}, false},  // commands and options are case-sensitive
        {{"run", "--Bypass"}, false},
        {{"frobnicate"}, false},
        {{"status", "--dir", "/tmp/x"}, true},
        {{"stop", "--bypass", "--log-stderr"}, true},  // options go with every command
    };
    for (const auto& c : cases) {
        // A fresh Options for each row, so that nothing parsed in one row can carry over into the
        // next.
        Options o;
        EXPECT_EQ(parse_options(c.args, defaults(), o), c.ok)
            << (c.args.empty() ? "(none)" : c.args[0]) << " " << c.args.size();
    }
}

// One command line that mixes nearly all options. An empty string after --detector is a value and
// clears the path, whereas an option at the very end with nothing after it fails, as ParseTable
// shows.
TEST(CommandLine, OptionsSetPathsAndFlags) {
    Options o;
    ASSERT_TRUE(parse_options(
        {"run", "--leave-alone", "Chat.EXE", "--dir", "/d", "--bypass", "--leave-alone", "game",
         "--model", "m", "--detector", "", "--settings", "s.json", "--test-hang", "--log-stderr"},
        defaults(), o));
    EXPECT_EQ(o.command, "run");
    // A repeated --leave-alone adds to the list in order, and names are stored in lower case, so
    // Chat.EXE becomes chat.exe.
    EXPECT_EQ(o.leave_alone, (std::vector<std::string>{"chat.exe", "game"}));
    EXPECT_EQ(o.paths.dir, "/d");
    // Only --dir was given: the levels file follows the folder, although defaults() had set it
    // under another one.
    EXPECT_EQ(o.paths.levels, "/d/levels.txt");
    EXPECT_EQ(o.paths.model, "m");
    EXPECT_EQ(o.paths.detector, "");
    EXPECT_EQ(o.paths.settings, "s.json");
    EXPECT_TRUE(o.bypass && o.test_hang && o.log_stderr && o.dir_given);
}

// Only the int8 model exists, and only in the models folder above engine, so the lookup beside the
// program has to miss before the second place is tried.
TEST(CommandLine, ModelsBesideTheProgramOrOneFolderUp) {
    fs::path root = fs::temp_directory_path() / ("sorvil-models-" + std::to_string(getpid()));
    fs::create_directories(root / "engine");
    fs::create_directories(root / "models/dfn3");
    std::ofstream(root / "models/dfn3/dfn3_stream_int8.onnx") << "x";
    Paths p = default_paths((root / "engine").string(), "/l", "/r");
    // The path is compared as text with its ".." still in it, so normalising it in default_paths
    // would break this test.
    EXPECT_EQ(p.model, (root / "engine/../models/dfn3/dfn3_stream_int8.onnx").string());
    EXPECT_EQ(p.detector, "");  // missing: empty
    // Unlike the detector, the voice model's path is filled in even though no such file was
    // created.
    EXPECT_EQ(p.voice_model, (root / "engine/models/voice/v3/voice_v1_fp16.onnx").string());
    EXPECT_EQ(p.dir, "/l/Sorvil/filter");
    EXPECT_EQ(p.settings, "/r/Sorvil/settings.json");
    fs::remove_all(root);
}

// An empty state prints as {}, so a reader gets valid JSON in both cases. The second case shows
// that a state already ending in a newline gets no extra one.
TEST(Status, PrintsProcessLineThenTheState) {
    EXPECT_EQ(status_text(false, ""), "process: none\n{}\n");
    EXPECT_EQ(status_text(true, "{\"pid\":7}\n"), "process: running\n{\"pid\":7}\n");
}

// Runs the commands against a temporary folder, a fake process table and a fake clock. The locked
// flag plays the part of a running filter, and signals records which events were raised; raising
// one always succeeds here, so a test decides through the state file whether the filter answers.
class StopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sorvil-stop-" + std::to_string(getpid()));
        fs::create_directories(dir);
        paths = defaults();
        // levels was built from the old dir, so both have to be replaced, or the autostart test
        // would write outside the temporary folder.
        paths.dir = dir.string();
        paths.levels = (dir / "levels.txt").string();
        env.processes = &procs;
        env.own_pid = 10;
        env.exe = "/opt/sorvil/engine/sorvil-filter";
        // Sleeping moves the same clock that wall_ms reads. A wait of several seconds therefore
        // ends at once in real time, and a test can measure it exactly as a difference of clock.
        env.sleep_ms = [this](int ms) { clock += ms; };
        env.wall_ms = [this] { return clock; };
        env.lock_exists = [this](const std::string&) { return locked; };
        env.signal_event = [this](const std::string& n) {
            signals.push_back(n);
            return true;
        };
    }
    void TearDown() override { fs::remove_all(dir); }
    // Replaces state.json with one line, t being on the same millisecond scale as clock. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // command reads it.
    void state(const std::string& word, uint32_t pid, int64_t t) {
        std::ofstream(dir / "state.json")
            << "{\"pid\":" << pid << ",\"t\":" << t << ",\"state\":\"" << word << "\"}\n";
    }

    fs::path dir;
    Paths paths;
    CommandEnv env;
    sorvil::plat::fake::FakeProcesses procs;
    int64_t clock = 1'700'000'000'000;
    bool locked = false;
    std::vector<std::string> signals;
};

// The second call reuses out, which shows that cmd_status replaces the text instead of appending
// to it.
TEST_F(StopTest, StatusPrintsTheStateFileAsItIs) {
    std::string out;
    EXPECT_EQ(cmd_status(env, paths, out), 0);
    EXPECT_EQ(out, "process: none\n{}\n");
    locked = true;
    state("filtering", 42, 5);
    EXPECT_EQ(cmd_status(env, paths, out), 0);
    EXPECT_EQ(out, "process: running\n{\"pid\":42,\"t\":5,\"state\":\"filtering\"}\n");
}

// With the lock absent there is nobody to ask, so no stop event is raised and the restorer is
// started directly. It gets the same --dir, so that it works on the same folder.
TEST_F(StopTest, NoFilterStartsTheRestorer) {
    EXPECT_EQ(cmd_stop(env, paths), 0);
    ASSERT_EQ(procs.spawned().size(), 1u);
    auto s = procs.spawned()[0];
    EXPECT_EQ(s.argv, (std::vector<std::string>{env.exe, "restore", "--dir", paths.dir}));
    EXPECT_TRUE(s.detached);
    EXPECT_EQ(s.wait_ms, 1500);
    EXPECT_TRUE(signals.empty());
}

TEST_F(StopTest, AnsweringFilterNeedsNoRestorer) {
    locked = true;
    // The word "restoring" with a time 50 ms back counts as the answer to the stop.
    state("restoring", 42, clock - 50);
    const int64_t asked = clock;
    EXPECT_EQ(cmd_stop(env, paths), 0);
    EXPECT_EQ(clock, asked) << "an answer already written is taken without a wait";
    EXPECT_EQ(signals, (std::vector<std::string>{kStopName}));
    EXPECT_TRUE(procs.spawned().empty());
    EXPECT_TRUE(procs.ended().empty());
}

// The state is a minute old and nothing rewrites it during the wait, which is what marks the
// holder as stuck. It has to be ended before the restorer is started.
TEST_F(StopTest, StuckHolderIsEndedThenTheRestorerStarts) {
    locked = true;
    procs.add(42, 1, "sorvil-filter", "/opt/sorvil/engine/sorvil-filter");
    state("filtering", 42, clock - 60'000);
    EXPECT_EQ(cmd_stop(env, paths), 0);
    EXPECT_EQ(procs.ended(), (std::vector<std::pair<uint32_t, int>>{{42, 3}}));
    EXPECT_EQ(procs.spawned().size(), 1u);
}

// The state names pid 43, which is a player and must survive. The search by name then meets two
// filters, 42 and the caller's own pid 10, and may end only 42.
TEST_F(StopTest, StuckHolderFoundByNameWhenThePidIsWrong) {
    locked = true;
    procs.add(42, 1, "sorvil-filter", "/opt/sorvil/engine/sorvil-filter");
    procs.add(43, 1, "player", "/usr/bin/player");
    procs.add(10, 1, "sorvil-filter", "/opt/sorvil/engine/sorvil-filter");  // the caller
    state("filtering", 43, clock - 60'000);  // a pid that is not a filter
    EXPECT_EQ(cmd_stop(env, paths), 0);
    EXPECT_EQ(procs.ended(), (std::vector<std::pair<uint32_t, int>>{{42, 3}}));
    EXPECT_EQ(procs.spawned().size(), 1u);
}

TEST_F(StopTest, HealthyButSilentHolderIsLeftAlone) {
    locked = true;
    procs.add(42, 1, "sorvil-filter", "/opt/sorvil/engine/sorvil-filter");
    // Keeps writing "filtering": it did not take the stop, but it is alive.
    env.sleep_ms = [this](int ms) {
        clock += ms;
        state("filtering", 42, clock);
    };
    // Each sleep rewrites the state with the current time, so it stays fresh but never says
    // "restoring". The full wait passes, the command still returns 0, and no restorer is started
    // beside a live filter.
    const int64_t asked = clock;
    EXPECT_EQ(cmd_stop(env, paths), 0);
    EXPECT_EQ(clock - asked, 5000) << "the answer is waited for 5 s";
    EXPECT_TRUE(procs.ended().empty());
    EXPECT_TRUE(procs.spawned().empty());
}

// The failed spawn must reach the user in two ways: exit code 1 and the system error number in the
// message, here 13.
TEST_F(StopTest, RestorerThatCannotStartIsExitOne) {
    procs.set_spawn_result(sorvil::plat::kAccessDenied, 13);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmd_stop(env, paths), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sorvil-filter: cannot start the restorer (error 13)\n");
}

TEST_F(StopTest, AutostartRestoresOrRunsByTheMarker) {
    std::vector<bool> runs;
    // Records which mode was asked for. The odd result 7 shows whether cmd_autostart hands back
    // the exit code of run or returns its own 0.
    auto run = [&](bool restore) {
        runs.push_back(restore);
        return 7;
    };
    EXPECT_EQ(cmd_autostart(env, paths, run), 0);  // no marker, no levels: nothing to do
    // An empty levels file counts the same as none: run is not called.
    std::ofstream(paths.levels) << "";
    EXPECT_EQ(cmd_autostart(env, paths, run), 0);
    EXPECT_TRUE(runs.empty());
    // One saved level is enough to call run with restore set.
    std::ofstream(paths.levels) << "0.500000\tid\n";
    EXPECT_EQ(cmd_autostart(env, paths, run), 7);
    EXPECT_EQ(runs, (std::vector<bool>{true}));

    // With the marker the app starts in the tray (when it is there) and the filter runs.
    runs.clear();
    // The levels file from the previous step is still there, yet run now gets false: the marker
    // takes priority over restoring.
    std::ofstream(dir / "autostart") << "";
    fs::create_directories(dir / "app/engine");
    std::ofstream(dir / "app/sorvil_desktop") << "";
    // The desktop program is found from the filter's own path, one folder above engine, so exe has
    // to point into the made-up app folder.
    env.exe = (dir / "app/engine/sorvil-filter").string();
    EXPECT_EQ(cmd_autostart(env, paths, run), 7);
    EXPECT_EQ(runs, (std::vector<bool>{false}));
    ASSERT_EQ(procs.spawned().size(), 1u);
    EXPECT_EQ(procs.spawned()[0].argv,
              (std::vector<std::string>{(dir / "app/sorvil_desktop").string(), "--tray"}));
}

// The refusals in order: pid 0, the caller itself, another program, a filter in another login
// session, and a pid not in the table. The final list proves that none of them was ended on the
// way to the one allowed case.
TEST(EndFilterPid, RefusesWhatIsNotAnotherFilterOfThisLogin) {
    sorvil::plat::fake::FakeProcesses procs;
    procs.add(20, 1, "sorvil-filter", "/x/sorvil-filter");
    procs.add(21, 1, "sleep", "/bin/sleep");
    procs.add(22, 1, "sorvil-filter", "/x/SORVIL-FILTER");
    procs.add(23, 1, "sorvil-filter", "/x/sorvil-filter");
    procs.set_other_session(23);
    CommandEnv env;
    env.processes = &procs;
    env.own_pid = 20;
    EXPECT_FALSE(end_filter_pid(env, 0));
    EXPECT_FALSE(end_filter_pid(env, 20));  // itself
    EXPECT_FALSE(end_filter_pid(env, 21));
    EXPECT_FALSE(end_filter_pid(env, 23));
    EXPECT_FALSE(end_filter_pid(env, 99));
    EXPECT_TRUE(end_filter_pid(env, 22));  // names compare in lower case
    EXPECT_EQ(procs.ended(), (std::vector<std::pair<uint32_t, int>>{{22, 3}}));
}

}  // namespace

namespace {

// The age must lie from 0 to 4999 ms: 4999 is fresh, 5000 is not, and a time even 1 ms ahead is
// stale. The extreme values are there because a plain now - t overflows for INT64_MIN, which is
// undefined for signed integers.
TEST(StateTime, FreshMeansWrittenInTheLastFiveSecondsNotInTheFuture) {
    const int64_t now = 1'700'000'000'000;
    struct Case {
        int64_t t;
        bool fresh;
    } cases[] = {
        {now, true},        {now - 4999, true},       {now - 5000, false},
        {now + 1, false},   {now + 3'600'000, false}, {0, false},
        {INT64_MIN, false}, {INT64_MAX, false},       {INT64_MIN + 1, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(state_fresh(now, c.t), c.fresh) << c.t;
}

TEST_F(StopTest, AHostileTimeInTheStateCountsAsStale) {
    // The lowest and highest 64-bit values, then a number too large for 64 bits, which tests the
    // reading of the file as well as the comparison.
    for (const char* t : {"-9223372036854775808", "9223372036854775807", "99999999999999999999"}) {
        SCOPED_TRACE(t);
        procs.add(42, 1, "sorvil-filter", "/opt/sorvil/engine/sorvil-filter");
        std::ofstream(dir / "state.json")
            << "{\"pid\":42,\"t\":" << t << ",\"state\":\"filtering\"}\n";
        EXPECT_TRUE(end_stuck(env, paths.dir));
    }
    // One end per time value, so none of the three was taken for a fresh state.
    EXPECT_EQ(procs.ended().size(), 3u);
}

}  // namespace
