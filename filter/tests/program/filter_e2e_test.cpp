// sorvil-filter against a private sound server, with paplay and a renamed pacat as the other
// apps, parecord on the sink's monitor, and generated gain and identity models.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "pulse_fixture.h"

using namespace sorvil::e2e;
using sorvil::testing::PulseOptions;
using sorvil::testing::PulseServer;
namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return v && *v ? v : def;
}

// Period of 1 s: 600 ms of a 1 kHz tone, 200 ms of silence, a 20 ms noise burst, 180 ms of
// silence. All at amplitude 0.5 in both channels.
std::vector<float> pattern(int seconds) {
    std::vector<float> x(static_cast<size_t>(seconds) * 48000 * 2, 0.0f);
    uint32_t seed = 12345;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        size_t t = i % 48000;
        float v = 0;
        if (t < 28800) {
            v = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 48000.0f);
        } else if (t >= 38400 && t < 39360) {
            seed = seed * 1664525u + 1013904223u;
            v = (float(seed >> 8) / float(1u << 24) - 0.5f);
        }
        x[2 * i] = x[2 * i + 1] = v;
    }
    return x;
}

std::vector<float> sine(int seconds, float f) {
    std::vector<float> x(static_cast<size_t>(seconds) * 48000 * 2);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        x[2 * i] = x[2 * i + 1] = 0.5f * std::sin(2.0f * float(M_PI) * f * float(i) / 48000.0f);
    }
    return x;
}

std::vector<float> square(int seconds, float f) {
    std::vector<float> x(static_cast<size_t>(seconds) * 48000 * 2);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        x[2 * i] = x[2 * i + 1] = std::fmod(f * float(i) / 48000.0f, 1.0f) < 0.5f ? 1.0f : -1.0f;
    }
    return x;
}

// Starts of the loud runs longer than 100 ms (the tone segments).
std::vector<size_t> tone_onsets(const std::vector<float>& rec) {
    std::vector<size_t> out;
    const size_t n = rec.size() / 2;
    size_t i = 0;
    while (i < n) {
        while (i < n && std::fabs(rec[2 * i]) < 0.01f)
            ++i;
        size_t start = i, calm = 0;
        while (i < n && calm < 480) {
            calm = std::fabs(rec[2 * i]) < 0.01f ? calm + 1 : 0;
            ++i;
        }
        if (i - start - calm > 4800) out.push_back(start);
    }
    return out;
}

// A tone's amplitude over the recording: the median of 50 ms windows, so that a short gap in
// the output of a loaded machine does not count as a wrong level.
double steady_amplitude(const std::vector<float>& rec, double f) {
    std::vector<double> a;
    for (size_t from = 4800; (from + 2400) * 2 <= rec.size(); from += 2400) {
        a.push_back(tone_amplitude(rec, from, 2400, f));
    }
    if (a.empty()) return 0;
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

double db(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-12));
}

// A wake-up this late means the machine, not the filter, held up the real-time streams: a gap
// measured with it is measured again, up to kAttempts times in all. A fault of the filter's own
// shows without such a stall, or in every attempt.
constexpr double kMachineStallMs = 20;
constexpr int kAttempts = 4;

class FilterE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sorvil-filter-e2eXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        exe = env_or("SORVIL_ENGINE_DIR", ".") + "/sorvil-filter";
        models = env_or("SORVIL_TEST_MODELS_DIR", ".");
        dir = root + "/filter";
        settings = root + "/settings.json";
        write_wav(root + "/pattern.wav", pattern(40));
        write_wav(root + "/tone1k.wav", sine(40, 1000));
        write_wav(root + "/tone440.wav", sine(40, 440));
    }
    // The sound server of the test, with the sinks it asks for.
    void boot(PulseOptions options = {}) {
        server = std::make_unique<PulseServer>(options);
        ASSERT_TRUE(server->ok()) << server->error();
        other = server->app_copy("otherapp");
    }
    void TearDown() override {
        stop(filter, SIGTERM);
        if (HasFailure()) {
            std::fprintf(stderr, "--- filter.log\n%s\n--- filter stderr\n%s\n",
                         read_text(dir + "/filter.log").c_str(),
                         read_text(root + "/filter.stderr").c_str());
        }
        server.reset();
        fs::remove_all(root);
    }

    pid_t app(const std::string& wav, const std::string& name = "toneapp") {
        return server->start({"paplay", "--client-name=" + name, wav});
    }
    pid_t other_app(const std::string& wav) {
        return server->start({other, "--client-name=otherapp", "--file-format=wav", wav});
    }
    bool wait_input(const std::string& name, PulseServer::SinkInput& out, int ms = 5000) {
        return PulseServer::wait_for(
            [&] {
                for (const auto& s : server->sink_inputs()) {
                    if (s.app_name == name) {
                        out = s;
                        return true;
                    }
                }
                return false;
            },
            ms);
    }
    // The sink input of the filter's own output.
    bool filter_input(PulseServer::SinkInput& out) {
        for (const auto& s : server->sink_inputs()) {
            if (s.binary == "sorvil-filter") {
                out = s;
                return true;
            }
        }
        return false;
    }
    double level_of(const std::string& name) {
        for (const auto& s : server->sink_inputs()) {
            if (s.app_name == name) return s.level;
        }
        return -1;
    }
    bool wait_level(const std::string& name, double want, double tol, int ms) {
        for (double end = mono_ms() + ms; mono_ms() < end; sleep_ms(50)) {
            if (std::fabs(level_of(name) - want) <= tol) return true;
        }
        return false;
    }
    void start_filter(std::vector<std::string> extra = {}, const std::string& model = "gain_half") {
        std::vector<std::string> argv = {
            exe,          "run",    "--dir",       dir,
            "--settings", settings, "--model",     models + "/" + model + ".onnx",
            "--detector", "",       "--log-stderr"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        filter = spawn(argv, "", root + "/filter.stderr");
        ASSERT_GT(filter, 0);
        server->adopt(filter);
    }
    std::string state() { return read_text(dir + "/state.json"); }
    bool wait_state(const std::string& part, int ms = 8000) {
        for (double end = mono_ms() + ms; mono_ms() < end; sleep_ms(50)) {
            if (state().find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<float> record(const std::string& source, int ms) {
        std::string file = root + "/rec.raw";
        pid_t r = spawn({"parecord", "--latency-msec=20", "-d", source, "--raw",
                         "--format=float32le", "--rate=48000", "--channels=2", file});
        sleep_ms(ms);
        stop(r, SIGINT);
        return read_raw(file);
    }
    // The filtered tone's amplitude in the middle of every tone segment of a recording.
    std::vector<double> tone_levels(const std::vector<float>& rec, double f) {
        std::vector<double> out;
        for (size_t on : tone_onsets(rec)) {
            if ((on + 4800 + 9600) * 2 <= rec.size()) {
                out.push_back(tone_amplitude(rec, on + 4800, 9600, f));
            }
        }
        return out;
    }
    int filter_command(const std::string& cmd, double* took_ms = nullptr) {
        double t0 = mono_ms();
        int code = -1;
        run({exe, cmd, "--dir", dir}, &code, 20000);
        if (took_ms) *took_ms = mono_ms() - t0;
        return code;
    }

    std::string root, exe, models, dir, settings, other;
    std::unique_ptr<PulseServer> server;
    pid_t filter = -1;
};

TEST_F(FilterE2E, RunLowersTheAppAndPlaysItThroughTheModel) {
    boot();
    app(root + "/pattern.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000)) << level_of("toneapp");
    sleep_ms(1000);
    PulseServer::SinkInput own;
    ASSERT_TRUE(filter_input(own));
    EXPECT_NEAR(own.level, 1.0, 1e-3) << "the filter's own stream is never lowered";
    std::string levels = read_text(dir + "/levels.txt");
    EXPECT_EQ(levels.rfind("1.000000\t", 0), 0u) << levels;
    EXPECT_EQ(std::count(levels.begin(), levels.end(), '\n'), 1) << levels;
    std::string s = state();
    // The app is listed by what its stream calls it, not by the program that plays it.
    for (const char* part : {"\"engine\":\"ok\"", "\"lowered\":1", "\"captures\":-1",
                             "\"bypass\":false", "\"device\":\"CI-Out\"", "\"error\":\"\"",
                             "\"apps\":[{\"exe\":\"pacat\",\"name\":\"toneapp\"}]"}) {
        EXPECT_NE(s.find(part), std::string::npos) << part << " in " << s;
    }

    int code = -1;
    std::string status = run({exe, "status", "--dir", dir}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(status.rfind("process: running\n{\"pid\":", 0), 0u) << status;

    auto rec = record("out.monitor", 4000);
    auto amps = tone_levels(rec, 1000);
    ASSERT_FALSE(amps.empty()) << "no filtered tone recorded";
    // The median segment: an underrun on a loaded machine puts a gap into one segment at most.
    std::sort(amps.begin(), amps.end());
    EXPECT_NEAR(db(amps[amps.size() / 2] / 0.25), 0.0, 1.0) << amps[amps.size() / 2];
    auto delays = burst_delays(rec);
    ASSERT_FALSE(delays.empty()) << "no burst pair found";
    std::sort(delays.begin(), delays.end());
    double ms = delays[delays.size() / 2] * 1000.0 / 48000.0;
    std::printf(
        "added latency (median of %zu bursts, cross-correlation): %.1f ms; engine aligned "
        "latency 0 ms, goal <= 60 ms\n",
        delays.size(), ms);
    RecordProperty("added_latency_ms", std::to_string(ms));
    EXPECT_EQ(read_text(dir + "/state.json").find("\"leaks\":0,") != std::string::npos, true)
        << state();

    // The model runtime kept no usage database in the (fresh) home folder.
    EXPECT_EQ(filter_command("stop"), 0);
    EXPECT_EQ(wait_for(filter, 5000), 0);
    filter = -1;
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        EXPECT_EQ(it->path().string().find("onnxruntime"), std::string::npos) << it->path();
    }
}

TEST_F(FilterE2E, BypassWithTheIdentityModelPassesTheToneUnchanged) {
    boot();
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter({"--bypass"}, "identity");
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    EXPECT_NE(state().find("\"bypass\":true"), std::string::npos);
    EXPECT_NE(read_text(dir + "/filter.log").find(", bypass (tests)"), std::string::npos);
    sleep_ms(1000);
    auto rec = record("out.monitor", 2000);
    ASSERT_GT(rec.size(), 48000u);
    double a = steady_amplitude(rec, 1000);
    EXPECT_NEAR(db(a / 0.5), 0.0, 0.5) << a;
}

TEST_F(FilterE2E, UserVolumeIsFollowedAndStopGivesItBack) {
    boot();
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\""));
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    // 30 % in the mixer is 0.027 linear.
    server->pactl({"set-sink-input-volume", std::to_string(in.index), "30%"});
    EXPECT_TRUE(wait_level("toneapp", 0.027e-4, 0.5e-6, 3000)) << level_of("toneapp");
    std::string levels = read_text(dir + "/levels.txt");
    EXPECT_NEAR(std::atof(levels.c_str()), 0.027, 0.0005) << levels;  // the mixer's steps
    EXPECT_NE(levels.find('\t'), std::string::npos) << levels;

    double took = 0;
    EXPECT_EQ(filter_command("stop", &took), 0);
    std::printf("stop took %.0f ms\n", took);
    EXPECT_TRUE(wait_level("toneapp", std::atof(levels.c_str()), 0.001, 1000))
        << level_of("toneapp");
    EXPECT_EQ(read_text(dir + "/levels.txt"), "");
    EXPECT_TRUE(wait_state("\"state\":\"stopped\"", 2000)) << state();
    EXPECT_EQ(wait_for(filter, 5000), 0);
    filter = -1;

    // The end of the session (SIGTERM) gives the levels back as well.
    double user = level_of("toneapp");
    start_filter();
    ASSERT_TRUE(wait_level("toneapp", user * 1e-4, user * 2e-5, 5000));
    kill(filter, SIGTERM);
    EXPECT_EQ(wait_for(filter, 8000), 0);
    filter = -1;
    EXPECT_NEAR(level_of("toneapp"), user, 0.001);
    EXPECT_NE(state().find("\"state\":\"stopped\""), std::string::npos) << state();
    EXPECT_EQ(read_text(dir + "/levels.txt"), "");
}

TEST_F(FilterE2E, AnAppStartedWhileFilteringIsLoweredAndGetsItsExactLevelBack) {
    boot();
    // The app played before at 40 % in the mixer (0.064 linear); the server keeps that level
    // for its next stream.
    pid_t first = app(root + "/tone1k.wav", "lateapp");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("lateapp", in));
    server->pactl({"set-sink-input-volume", std::to_string(in.index), "40%"});
    ASSERT_TRUE(wait_level("lateapp", 0.064, 0.001, 3000)) << level_of("lateapp");
    const double user = level_of("lateapp");
    server->stop(first);
    ASSERT_TRUE(PulseServer::wait_for([&] { return level_of("lateapp") < 0; }, 3000));

    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    const pid_t second = app(root + "/tone1k.wav", "lateapp");
    ASSERT_TRUE(wait_input("lateapp", in));
    EXPECT_TRUE(wait_level("lateapp", user * 1e-4, user * 2e-5, 3000)) << level_of("lateapp");
    EXPECT_TRUE(PulseServer::wait_for(
        [&] { return std::fabs(std::atof(read_text(dir + "/levels.txt").c_str()) - user) < 1e-6; },
        2000))
        << read_text(dir + "/levels.txt") << " for " << user;
    EXPECT_EQ(filter_command("stop"), 0);
    EXPECT_TRUE(wait_level("lateapp", user, 1e-6, 2000)) << level_of("lateapp") << " for " << user;
    EXPECT_EQ(wait_for(filter, 5000), 0);
    filter = -1;

    // With the filter off, the app's next stream starts at the user's level, not muted.
    server->stop(second);
    ASSERT_TRUE(PulseServer::wait_for([&] { return level_of("lateapp") < 0; }, 3000));
    app(root + "/tone1k.wav", "lateapp");
    ASSERT_TRUE(wait_input("lateapp", in));
    EXPECT_TRUE(wait_level("lateapp", user, 1e-6, 2000)) << level_of("lateapp");
}

// The filtered copy plays without gaps: at most 5 % of a recorded tone lost over 6 s, and no
// output underrun once the first second has passed.
TEST_F(FilterE2E, TheFilteredTonePlaysWithoutGaps) {
    boot();
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    auto number = [&](const char* key) {
        const std::string s = state();
        const std::string k = std::string("\"") + key + "\":";
        const auto at = s.find(k);
        return at == std::string::npos ? -1L : std::atol(s.c_str() + at + k.size());
    };
    auto underruns = [&] { return number("underruns"); };
    // The first second counts from the first captured sound.
    ASSERT_TRUE(PulseServer::wait_for([&] { return number("cap_frames") > 0; }, 5000)) << state();
    sleep_ms(1600);  // and a state line written after it
    for (int attempt = 1;; ++attempt) {
        const long before = underruns();
        ASSERT_GE(before, 0) << state();
        StallProbe probe;
        auto rec = record("out.monitor", 6500);
        sleep_ms(600);
        const long after = underruns();
        const double stall = probe.worst_ms();
        // 10 ms windows from 200 ms into the recording: a window is lost when the tone is
        // below half its level.
        const size_t win = 480;
        size_t windows = 0, lost = 0;
        for (size_t from = 9600; (from + win) * 2 <= rec.size() && windows < 600; from += win) {
            ++windows;
            if (tone_amplitude(rec, from, win, 1000) < 0.125) ++lost;
        }
        ASSERT_GE(windows, 550u) << "recording too short: " << rec.size() / 2 << " frames";
        const double share = 100.0 * double(lost) / double(windows);
        std::printf(
            "%s: %.1f %% of the tone lost over %zu windows, underruns %ld -> %ld, "
            "longest stall of an ordinary thread %.0f ms\n",
            server->pipewire() ? "PipeWire" : "PulseAudio", share, windows, before, after, stall);
        // PulseAudio's null sink under a loaded sanitizer build misses a deadline now and then
        // without a gap one can hear; PipeWire's output must not.
        const long allowed = server->pipewire() ? 0 : 2;
        const bool clean = share < 5.0 && after - before <= allowed;
        if (!clean && stall >= kMachineStallMs && attempt < kAttempts) {
            std::printf("the machine stalled: measuring again\n");
            continue;
        }
        EXPECT_LT(share, 5.0);
        EXPECT_LE(after - before, allowed) << state();
        break;
    }
}

// At stop the apps get their levels back before the filtered sound ends. What the filter owns
// is the order: the server hears of each app's level before the filter's output goes away (its
// event log says so, whatever the load). What a listener hears follows from it: the tone goes
// from its filtered level to its own without a moment of silence between. That part also
// depends on how far ahead the server has mixed the app's stream (a null sink of PulseAudio now
// and then mixes a few hundred milliseconds ahead), so a gap is measured again, and only a gap
// in every attempt fails.
TEST_F(FilterE2E, AtStopTheAppIsHeardAgainBeforeItsFilteredSoundEnds) {
    boot();
    // A short latency: with paplay's long one a null sink of PulseAudio may render a second and
    // more ahead, so that a level given back is heard only that much later.
    server->start({"paplay", "--latency-msec=20", "--client-name=toneapp", root + "/tone1k.wav"});
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    std::string gaps;
    for (int attempt = 1;; ++attempt) {
        start_filter();
        ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
        ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
        std::vector<PulseServer::SinkInput> outputs;
        ASSERT_TRUE(PulseServer::wait_for(
            [&] { return (outputs = server->inputs_of(filter)).size() == 1; }, 3000))
            << outputs.size() << " output streams of the filter";
        sleep_ms(1500);
        const std::string file = root + "/stop.raw";
        const std::string events = root + "/events.txt";
        StallProbe probe;
        const pid_t r = spawn({"parecord", "--latency-msec=5", "-d", "out.monitor", "--raw",
                               "--format=float32le", "--rate=48000", "--channels=2", file});
        const pid_t sub = spawn({"stdbuf", "-oL", "pactl", "subscribe"}, events);
        sleep_ms(1000);
        EXPECT_EQ(filter_command("stop"), 0);
        EXPECT_EQ(wait_for(filter, 5000), 0);
        filter = -1;
        sleep_ms(1000);
        stop(r, SIGINT);
        stop(sub, SIGINT);

        // The order the server saw: the app's level changed before the output was removed.
        const std::string log = read_text(events);
        const std::string app_change = "Event 'change' on sink-input #" + std::to_string(in.index);
        const std::string output_gone =
            "Event 'remove' on sink-input #" + std::to_string(outputs[0].index);
        auto line_at = [&](const std::string& what) {
            std::istringstream lines(log);
            std::string line;
            for (int n = 0; std::getline(lines, line); ++n)
                if (line == what) return n;
            return -1;
        };
        const int changed = line_at(app_change), gone = line_at(output_gone);
        ASSERT_GE(gone, 0) << "the output's removal was not seen:\n" << log;
        ASSERT_GE(changed, 0) << "the app's level was never changed:\n" << log;
        EXPECT_LT(changed, gone) << "the output went away before the app's level came back:\n"
                                 << log;

        const double stall = probe.worst_ms();
        const auto rec = read_raw(file);
        // 2.5 ms windows: filtered (about 0.25), the app's own (0.5) or both; silence in
        // between is the gap.
        const size_t win = 120;
        std::vector<double> amp;
        for (size_t from = 0; (from + win) * 2 <= rec.size(); from += win)
            amp.push_back(tone_amplitude(rec, from, win, 1000));
        const auto own = std::find_if(amp.begin(), amp.end(), [](double a) { return a > 0.4; });
        ASSERT_NE(own, amp.end()) << "the app's own level never came back";
        const auto filtered_from =
            std::find_if(amp.begin(), own, [](double a) { return a > 0.15; });
        ASSERT_NE(filtered_from, own) << "no filtered sound before the stop";
        // From a steady filtered tone on to the app's own level.
        const auto steady = filtered_from + std::min<ptrdiff_t>(own - filtered_from, 40);
        const auto quiet = std::find_if(steady, own, [](double a) { return a < 0.1; });
        if (quiet == own) break;
        char line[160];
        std::snprintf(line, sizeof line,
                      "attempt %d: a gap of %.1f ms from %.1f ms into the recording (stop at "
                      "about 1000 ms), longest stall of an ordinary thread %.1f ms\n",
                      attempt, double(own - quiet) * 2.5, double(quiet - amp.begin()) * 2.5,
                      stall);
        std::fputs(line, stdout);
        gaps += line;
        if (attempt == kAttempts) {
            ADD_FAILURE() << "a gap before the app is heard again in every attempt:\n" << gaps;
            break;
        }
        ASSERT_TRUE(wait_level("toneapp", 1.0, 1e-3, 5000)) << level_of("toneapp");
    }
}

// With nothing to filter the filter's output is paused and records nothing, so the sink can
// sleep; an app that starts is heard filtered, and when it ends the sink sleeps again.
TEST_F(FilterE2E, WithNothingToFilterTheOutputPausesAndTheSinkSleeps) {
    boot();
    // An idle sink suspends after a second, as a desktop's configuration has it (PipeWire's
    // session manager does so by itself, after a few seconds).
    if (!server->pipewire()) {
        ASSERT_EQ(server->pactl({"load-module", "module-suspend-on-idle", "timeout=1"}), 0);
    }
    auto sink_state = [&] {
        std::string out;
        server->pactl({"list", "short", "sinks"}, &out);
        std::istringstream lines(out);
        std::string line, idx, name;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            if (f >> idx >> name && name == "out") return line.substr(line.rfind('\t') + 1);
        }
        return std::string("?");
    };
    auto recordings = [&] {
        std::string out;
        server->pactl({"list", "short", "source-outputs"}, &out);
        return std::count(out.begin(), out.end(), '\n');
    };
    auto own_paused = [&] {
        PulseServer::SinkInput own;
        return filter_input(own) && own.corked;
    };
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    EXPECT_TRUE(PulseServer::wait_for(own_paused, 5000)) << "the idle output is paused";
    EXPECT_EQ(recordings(), 0);
    EXPECT_TRUE(PulseServer::wait_for([&] { return sink_state() == "SUSPENDED"; }, 15000))
        << sink_state();

    const pid_t player = app(root + "/tone1k.wav");
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 5000)) << level_of("toneapp");
    EXPECT_TRUE(PulseServer::wait_for([&] { return !own_paused(); }, 3000));
    sleep_ms(500);
    auto rec = record("out.monitor", 2000);
    ASSERT_GT(rec.size(), 48000u);
    EXPECT_NEAR(db(steady_amplitude(rec, 1000) / 0.25), 0.0, 1.0) << "the tone is heard filtered";

    server->stop(player);
    EXPECT_TRUE(PulseServer::wait_for(own_paused, 5000)) << "paused again";
    EXPECT_EQ(recordings(), 0);
    EXPECT_TRUE(PulseServer::wait_for([&] { return sink_state() == "SUSPENDED"; }, 15000))
        << sink_state();
    const std::string log = read_text(dir + "/filter.log");
    EXPECT_NE(log.find("audio: nothing to filter, output paused"), std::string::npos) << log;
    EXPECT_NE(log.find("audio: sound again, output started"), std::string::npos) << log;
}

// The app heard unfiltered, named in the settings or left alone on the command line.
class ExemptE2E : public FilterE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(ExemptE2E, ExemptAppIsNeitherLoweredNorCapturedNorDoubled) {
    bool by_settings = GetParam();
    boot();
    if (by_settings) write_text(settings, "{\n  \"filter_off_apps\": \"otherapp\"\n}\n");
    app(root + "/tone1k.wav");
    other_app(root + "/tone440.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    ASSERT_TRUE(wait_input("otherapp", in));
    if (by_settings) {
        start_filter();
    } else {
        start_filter({"--leave-alone", "OtherApp"});
    }
    ASSERT_TRUE(wait_state("\"state\":\"filtering\""));
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    ASSERT_TRUE(wait_state("\"captures\":1,")) << state();
    sleep_ms(1000);
    EXPECT_NEAR(level_of("otherapp"), 1.0, 1e-3);
    auto rec = record("out.monitor", 2000);
    ASSERT_GT(rec.size(), 48000u);
    double a440 = steady_amplitude(rec, 440);
    double a1k = steady_amplitude(rec, 1000);
    EXPECT_NEAR(db(a440 / 0.5), 0.0, 0.5) << "440 Hz at " << a440;
    EXPECT_NEAR(db(a1k / 0.25), 0.0, 1.0) << "1 kHz at " << a1k;
    std::string s = state();
    EXPECT_NE(s.find("\"leaks\":0,"), std::string::npos) << s;
    EXPECT_NE(read_text(dir + "/filter.log").find("capture: app pid "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Exempt, ExemptE2E, ::testing::Values(true, false), [](const auto& p) {
    return std::string(p.param ? "BySettings" : "LeftAlone");
});

// A 16-bit output: PulseAudio mixes in it, so no capture can carry apps at the floor, and both
// capture modes say so in the state; PipeWire mixes in float, so the filter works there.
class CoarseOutputE2E : public FilterE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(CoarseOutputE2E, IsReportedWhereItCannotWorkAndFilteredWhereItCan) {
    const bool per_app = GetParam();
    PulseOptions options;
    options.sink_format = "s16le";
    boot(options);
    if (per_app) write_text(settings, "{\n  \"filter_off_apps\": \"otherapp\"\n}\n");
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    if (!server->pipewire()) {
        ASSERT_TRUE(wait_state("\"error\":\"capture: ")) << state();
        EXPECT_NE(state().find("too coarse"), std::string::npos) << state();
        EXPECT_NE(state().find(per_app ? "\"state\":\"filtering\"" : "\"state\":\"failing\""),
                  std::string::npos)
            << state();
        return;
    }
    ASSERT_TRUE(wait_state("\"state\":\"filtering\"")) << state();
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    if (per_app) {
        ASSERT_TRUE(wait_state("\"captures\":1,")) << state();
    }
    sleep_ms(1000);
    EXPECT_NE(state().find("\"error\":\"\""), std::string::npos) << state();
    auto rec = record("out.monitor", 2000);
    ASSERT_GT(rec.size(), 48000u);
    const double a = steady_amplitude(rec, 1000);
    EXPECT_NEAR(db(a / 0.25), 0.0, 1.0) << a;
}

INSTANTIATE_TEST_SUITE_P(Coarse, CoarseOutputE2E, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "PerApp" : "Whole"); });

TEST_F(FilterE2E, SeveralLoudAppsTogetherAreNoLeak) {
    boot();
    // Three full-scale square waves: lowered, each stays at the floor, but together they reach
    // three times it whenever they agree.
    const float freqs[] = {100.0f, 101.0f, 102.5f};
    for (int i = 0; i < 3; ++i) {
        std::string wav = root + "/square" + std::to_string(i) + ".wav";
        write_wav(wav, square(40, freqs[i]));
        app(wav, "loud" + std::to_string(i));
    }
    PulseServer::SinkInput in;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wait_input("loud" + std::to_string(i), in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\""));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wait_level("loud" + std::to_string(i), 1e-4, 2e-5, 3000));
    sleep_ms(3000);
    std::string s = state();
    EXPECT_NE(s.find("\"lowered\":3"), std::string::npos) << s;
    EXPECT_NE(s.find("\"leaks\":0,"), std::string::npos) << s;
    EXPECT_EQ(read_text(dir + "/filter.log").find("leak: "), std::string::npos);
    auto rec = record("out.monitor", 1000);
    float peak = 0;
    for (float v : rec)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.9f) << "the output must not be held silent";
}

TEST_F(FilterE2E, NewDefaultSinkMovesTheOutput) {
    PulseOptions options;
    options.extra_sinks = {{"out2", "Second-Out"}};
    boot(options);
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\""));
    uint32_t out2 = server->sink_index("out2");
    ASSERT_NE(out2, UINT32_MAX);
    server->pactl({"set-default-sink", "out2"});
    EXPECT_TRUE(PulseServer::wait_for(
        [&] {
            PulseServer::SinkInput own;
            return filter_input(own) && own.sink == out2;
        },
        3000));
    // The server may move the stream first; the filter then reopens on the new default.
    EXPECT_TRUE(PulseServer::wait_for(
        [&] {
            return read_text(dir + "/filter.log").find("audio: default output changed") !=
                   std::string::npos;
        },
        3000));
    ASSERT_TRUE(wait_state("\"device\":\"Second-Out\"", 3000)) << state();
    sleep_ms(1000);
    auto rec = record("out2.monitor", 2000);
    ASSERT_GT(rec.size(), 48000u);
    double a = steady_amplitude(rec, 1000);
    EXPECT_NEAR(db(a / 0.25), 0.0, 1.0) << a;
}

TEST_F(FilterE2E, RestoreAfterAKillAndWatchdogExitGiveTheLevelsBack) {
    boot();
    app(root + "/tone1k.wav");
    PulseServer::SinkInput in;
    ASSERT_TRUE(wait_input("toneapp", in));
    start_filter();
    ASSERT_TRUE(wait_state("\"state\":\"filtering\""));
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 3000));
    kill(filter, SIGKILL);
    EXPECT_EQ(wait_for(filter, 3000), 128 + SIGKILL);
    filter = -1;
    sleep_ms(500);
    EXPECT_NEAR(level_of("toneapp"), 1e-4, 2e-5);  // a killed filter gives nothing back
    EXPECT_NE(read_text(dir + "/levels.txt"), "");
    EXPECT_EQ(filter_command("restore"), 0);
    EXPECT_TRUE(wait_level("toneapp", 1.0, 1e-3, 1000)) << level_of("toneapp");
    EXPECT_EQ(read_text(dir + "/levels.txt"), "");

    // A main loop that stops turning: the watchdog ends the process with 3.
    double t0 = mono_ms();
    start_filter({"--test-hang"});
    ASSERT_TRUE(wait_level("toneapp", 1e-4, 2e-5, 5000));
    int code = wait_for(filter, 20000);
    double took = mono_ms() - t0;
    filter = -1;
    EXPECT_EQ(code, 3);
    std::printf("--test-hang ended with %d after %.1f s\n", code, took / 1000);
    std::string log = read_text(dir + "/filter.log");
    EXPECT_NE(log.find("test: the main loop stops here (--test-hang)"), std::string::npos);
    EXPECT_NE(log.find("watchdog: the main loop has been stuck for about 10 s"), std::string::npos);
    // The watchdog's restorer gives the level back; a stop afterwards finds nothing left.
    EXPECT_TRUE(wait_level("toneapp", 1.0, 1e-3, 5000)) << level_of("toneapp");
    EXPECT_EQ(filter_command("stop"), 0);
    EXPECT_TRUE(wait_level("toneapp", 1.0, 1e-3, 2000)) << level_of("toneapp");
    for (double end = mono_ms() + 2000; mono_ms() < end; sleep_ms(50)) {
        if (read_text(dir + "/levels.txt").empty()) break;
    }
    EXPECT_EQ(read_text(dir + "/levels.txt"), "");
}

}  // namespace
