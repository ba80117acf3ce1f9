// kd-process over 60 s of stereo audio against the engine's whole-hop entry alone on the same
// samples, measured in one run. Prints the ratio tool time / engine time (goal: at most 1.05).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kd_engine.h"
#include "wav.h"

extern char** environ;

namespace {

const std::string kModel = std::string(KD_TEST_MODELS_DIR) + "/bench.onnx";

struct Fixture {
    std::string dir, in, out;
    wav_data samples;
    Fixture() {
        char tmpl[] = "/tmp/kd_process_bench.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        in = dir + "/in.wav";
        out = dir + "/out.wav";
        // 60 s of two detuned tones with a little noise, loud throughout so the model always runs.
        const uint64_t frames = 60 * 48000;
        std::vector<float> s(frames * 2);
        uint32_t seed = 1;
        for (uint64_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float n = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.02f;
            s[2 * i] = 0.3f * std::sin(6.2831853f * 220.0f * i / 48000.0f) + n;
            s[2 * i + 1] = 0.3f * std::sin(6.2831853f * 331.0f * i / 48000.0f) - n;
        }
        wav_data w;
        w.channels = 2;
        w.sample_rate = 48000;
        w.frames = frames;
        w.samples = s.data();
        if (!wav_write_f32(in.c_str(), &w)) std::abort();
        char err[256];
        if (!wav_read(in.c_str(), &samples, err, sizeof err)) std::abort();
    }
    ~Fixture() {
        wav_free(&samples);
        std::filesystem::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Times {
    double wall = -1, cpu = -1;  // seconds; -1 when the run failed
};

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs kd-process once over the fixture: its wall time, and its CPU time (all its threads).
Times time_tool(const std::vector<std::string>& extra) {
    Fixture& f = fixture();
    std::vector<std::string> args = {KD_PROCESS_PATH, "-m", kModel, f.in, f.out};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // A fresh target each time: freeing the previous output's blocks is file-system work that
    // no single run of the tool would do.
    std::remove(f.out.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int status = -1;
    rusage ru{};
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    Times t;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
    t.wall = std::chrono::duration<double>(t1 - t0).count();
    t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return t;
}

// The engine alone: one pass of the whole-hop entry over the same samples, on an engine made
// beforehand (its creation is not timed).
struct EngineRun {
    kd_engine* e = nullptr;
    std::string error;
    std::vector<float> out;
    EngineRun() {
        kd_engine_config cfg{};
        cfg.model_path = kModel.c_str();
        cfg.channels = 2;
        cfg.sample_rate = 48000;
        cfg.threads = 1;
        char err[512] = "";
        if (kd_engine_create(&cfg, &e, err, sizeof err) != KD_ENGINE_READY) error = err;
        out.resize(fixture().samples.frames * 2);
    }
    ~EngineRun() { kd_engine_destroy(e); }
    Times time_pass() {
        Fixture& f = fixture();
        const int32_t hops =
            static_cast<int32_t>(f.samples.frames / static_cast<uint64_t>(kd_engine_hop(e)));
        kd_engine_reset(e);
        const double c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc =
            kd_engine_process_hops_interleaved(e, f.samples.samples, out.data(), hops);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpu_now();
        benchmark::DoNotOptimize(out.data());
        Times t;
        if (rc == 0) {
            t.wall = std::chrono::duration<double>(t1 - t0).count();
            t.cpu = c1 - c0;
        }
        return t;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> g_ratios;  // the rounds' own ratios tool / engine, for their spread

// Each round runs the engine, the tool and the tool with --aligned back to back, so that load
// from other work on the machine falls on all three alike; the ratios are the medians of the
// rounds' own ratios. The order turns from round to round, so that none of the three always
// follows the same one (and the disk work a finished run leaves behind); an untimed first round
// brings files and code into memory for all three.
void BM_ToolVsEngine(benchmark::State& state) {
    EngineRun eng;
    if (!eng.error.empty()) {
        state.SkipWithError(eng.error.c_str());
        return;
    }
    auto run = [&](int which) {
        return which == 0 ? eng.time_pass()
                          : time_tool(which == 1 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"--aligned"});
    };
    for (int which = 0; which < 3; ++which)
        if (run(which).wall < 0) {
            state.SkipWithError("a run failed");
            return;
        }
    std::vector<double> te, tt, ta, r, ra, rc, rac;
    int round = 0;
    for (auto _ : state) {
        Times got[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            got[which] = run(which);
        }
        ++round;
        const Times &e = got[0], &t = got[1], &a = got[2];
        if (e.wall < 0 || t.wall < 0 || a.wall < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        te.push_back(e.wall);
        tt.push_back(t.wall);
        ta.push_back(a.wall);
        r.push_back(t.wall / e.wall);
        ra.push_back(a.wall / e.wall);
        rc.push_back(t.cpu / e.cpu);
        rac.push_back(a.cpu / e.cpu);
        state.SetIterationTime(e.wall + t.wall + a.wall);
    }
    g_ratios = r;
    // Load from other work only ever slows a run down: the best runs of each side, compared,
    // show the tool's own overhead where the machine is busy.
    state.counters["best_ratio"] =
        *std::min_element(tt.begin(), tt.end()) / *std::min_element(te.begin(), te.end());
    state.counters["engine_ms"] = median(te) * 1e3;
    state.counters["tool_ms"] = median(tt) * 1e3;
    state.counters["aligned_ms"] = median(ta) * 1e3;
    state.counters["ratio"] = median(r);
    state.counters["ratio_aligned"] = median(ra);
    state.counters["cpu_ratio"] = median(rc);
    state.counters["cpu_ratio_aligned"] = median(rac);
}

BENCHMARK(BM_ToolVsEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// Keeps the counters so that the ratios can be printed plainly at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred)
                for (const auto& [name, c] : r.counters)
                    counters[name] = c.value;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
    // The engine here runs as in the tool, which turns off the runtime's usage database.
    setenv("ORT_DISABLE_TELEMETRY", "1", 0);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (rep.counters.count("ratio")) {
        std::printf(
            "60 s stereo, bench.onnx: engine %.0f ms, kd-process %.0f ms, --aligned %.0f ms\n",
            rep.counters["engine_ms"], rep.counters["tool_ms"], rep.counters["aligned_ms"]);
        const auto [lo, hi] = std::minmax_element(g_ratios.begin(), g_ratios.end());
        std::printf("ratio tool/engine = %.3f (goal <= 1.05; median of %zu rounds, %.3f to %.3f)\n",
                    rep.counters["ratio"], g_ratios.size(), *lo, *hi);
        std::printf("ratio of the best runs tool/engine = %.3f\n", rep.counters["best_ratio"]);
        std::printf("ratio tool --aligned/engine = %.3f (goal <= 1.05)\n",
                    rep.counters["ratio_aligned"]);
        std::printf("CPU time ratios: tool/engine = %.3f, tool --aligned/engine = %.3f\n",
                    rep.counters["cpu_ratio"], rep.counters["cpu_ratio_aligned"]);
    }
    benchmark::Shutdown();
    return 0;
}
