// kd-process over 60 s of stereo audio against the engine's whole-hop entry alone on the same
// samples, measured in one run. Prints the ratio tool time / engine time (goal: at most 1.05).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void run_tool(benchmark::State& state, std::vector<std::string> extra) {
    Fixture& f = fixture();
    std::vector<std::string> args = {KD_PROCESS_PATH, "-m", kModel, f.in, f.out};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start kd-process");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("kd-process failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

void BM_Tool(benchmark::State& state) { run_tool(state, {}); }
void BM_ToolAligned(benchmark::State& state) { run_tool(state, {"--aligned"}); }

void BM_EngineHops(benchmark::State& state) {
    Fixture& f = fixture();
    kd_engine_config cfg{};
    cfg.model_path = kModel.c_str();
    cfg.channels = 2;
    cfg.sample_rate = 48000;
    cfg.threads = 1;
    kd_engine* e = nullptr;
    char err[512];
    if (kd_engine_create(&cfg, &e, err, sizeof err) != KD_ENGINE_READY) {
        state.SkipWithError(err);
        kd_engine_destroy(e);
        return;
    }
    const int32_t hop = kd_engine_hop(e);
    const int32_t hops = static_cast<int32_t>(f.samples.frames / static_cast<uint64_t>(hop));
    std::vector<float> out(f.samples.frames * 2);
    for (auto _ : state) {
        kd_engine_reset(e);
        if (kd_engine_process_hops_interleaved(e, f.samples.samples, out.data(), hops) != 0)
            state.SkipWithError("whole-hop entry refused");
        benchmark::DoNotOptimize(out.data());
    }
    kd_engine_destroy(e);
}

BENCHMARK(BM_EngineHops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ToolAligned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each benchmark's mean wall time so that the ratios come from this one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto find = [&rep](const std::string& prefix) {
        for (const auto& [name, t] : rep.ms)
            if (name.rfind(prefix + "/", 0) == 0) return t;
        return 0.0;
    };
    const double engine = find("BM_EngineHops"), tool = find("BM_Tool"),
                 aligned = find("BM_ToolAligned");
    if (engine > 0 && tool > 0)
        std::printf("ratio tool/engine = %.3f (goal <= 1.05)\n", tool / engine);
    if (engine > 0 && aligned > 0)
        std::printf("ratio tool --aligned/engine = %.3f (goal <= 1.05)\n", aligned / engine);
    benchmark::Shutdown();
    return 0;
}
