// 10 s of 48 kHz stereo through the engine with a model of realistic per-hop cost, against the
// bare runtime session running the same model for the same hops over the same tensors. Prints
// the ratio engine time / raw model time measured in this run.
#include <benchmark/benchmark.h>

#include <onnxruntime_c_api.h>
#include "best_runs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kd_engine.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 10;

// The environment variable wins over the folder fixed at build time. Both benchmarks load this
// same file.
std::string model_path() {
    const char* dir = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(dir ? dir : SORVIL_DEFAULT_TEST_MODELS_DIR) + "/bench.onnx";
}

// The seed is fixed, so the noise does not change from run to run. The size is given in frames:
// 480 frames make 960 floats.
std::vector<float> stereo_noise(size_t frames) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(frames * kChannels);
    for (auto& x : v)
        x = u(rng);
    return v;
}

// A null status means success. Anything else ends the whole program, so callers can use their
// results without a test of their own.
void check(const OrtApi* api, OrtStatus* st) {
    if (!st) return;
    std::fprintf(stderr, "runtime error: %s\n", api->GetErrorMessage(st));
    std::exit(1);
}

// Times one call that carries all the hops through the engine, so that an iteration covers 10 s of
// sound as in BM_RawSession and the two times can be divided. Creating the engine and filling the
// buffers stay outside the timed loop.
void BM_Engine(benchmark::State& state) {
    const std::string path = model_path();
    kd_engine_config cfg{path.c_str(), kChannels, kRate, 1, 0, nullptr};
    kd_engine* e = nullptr;
    char err[512];
    if (kd_engine_create(&cfg, &e, err, sizeof err) != KD_ENGINE_READY) {
        state.SkipWithError(err);
        kd_engine_destroy(e);
        return;
    }
    const int hop = kd_engine_hop(e);
    // Whole hops only: a hop of 480 frames gives 48000 * 10 / 480 = 1000, and a remainder would be
    // dropped.
    const int hops = kRate * kSeconds / hop;
    const std::vector<float> in = stereo_noise(static_cast<size_t>(hops) * hop);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        if (kd_engine_process_hops_interleaved(e, in.data(), out.data(), hops) != 0) {
            state.SkipWithError("process failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The engine's own error count is read after the loop. A run marked as failed is left out by
    // BestRuns and so cannot enter the ratio.
    if (kd_engine_run_errors(e) != 0) state.SkipWithError("run errors");
    kd_engine_destroy(e);
}

// The same model, session settings, tensor shapes and number of runs (one per channel per hop),
// with the state carried by swapping two preallocated tensors.
void BM_RawSession(benchmark::State& state) {
    const OrtApi* api = OrtGetApiBase()->GetApi(19);
    OrtEnv* env = nullptr;
    check(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env));
    OrtSessionOptions* opt = nullptr;
    check(api, api->CreateSessionOptions(&opt));
    // One thread within operators and one between them, so the time measured is not shortened by
    // spreading work over cores.
    check(api, api->SetIntraOpNumThreads(opt, 1));
    check(api, api->SetInterOpNumThreads(opt, 1));
    check(api, api->SetSessionExecutionMode(opt, ORT_SEQUENTIAL));
    check(api, api->SetSessionGraphOptimizationLevel(opt, ORT_ENABLE_ALL));
    OrtSession* session = nullptr;
    const std::string path = model_path();
    check(api, api->CreateSession(env, path.c_str(), opt, &session));
    // The options are needed only while the session is being created.
    api->ReleaseSessionOptions(opt);
    OrtMemoryInfo* mem = nullptr;
    check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));

    // These sizes must fit the model's tensors. They give 1000 hops, and with two channels 2000
    // runs an iteration.
    const int hop = 480, state_size = 256;
    const int hops = kRate * kSeconds / hop;
    std::vector<float> audio_in(hop), audio_out(hop);
    std::vector<float> st[kChannels][2];
    OrtValue* in_v = nullptr;
    OrtValue* out_v = nullptr;
    OrtValue* st_v[kChannels][2] = {};
    const int64_t hop_shape[1] = {hop}, state_shape[1] = {state_size};
    // The tensor uses the vector's memory without copying it. Each vector must therefore have its
    // final size before it is wrapped, and must outlive the value.
    auto wrap = [&](std::vector<float>& b, const int64_t* shape, OrtValue** v) {
        check(api,
              api->CreateTensorWithDataAsOrtValue(mem, b.data(), b.size() * sizeof(float), shape, 1,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, v));
    };
    wrap(audio_in, hop_shape, &in_v);
    wrap(audio_out, hop_shape, &out_v);
    for (int c = 0; c < kChannels; ++c) {
        for (int s = 0; s < 2; ++s) {
            st[c][s].assign(state_size, 0.0f);
            wrap(st[c][s], state_shape, &st_v[c][s]);
        }
    }
    const std::vector<float> noise = stereo_noise(static_cast<size_t>(hop));
    // Fills the input once, before timing; every hop and both channels then read the same 480
    // samples.
    std::copy(noise.begin(), noise.begin() + hop, audio_in.begin());
    const char* in_names[2] = {"audio_in", "state_in"};
    const char* out_names[2] = {"audio_out", "state_out"};
    int cur[kChannels] = {};
    for (auto _ : state) {
        for (int h = 0; h < hops; ++h) {
            for (int c = 0; c < kChannels; ++c) {
                // With cur at 0 the run reads state tensor 0 and writes tensor 1; the flip then
                // makes tensor 1 the input of the next hop, with no copy. Each channel has its own
                // pair and index, so their states never mix, while the audio tensors are shared
                // and the output is overwritten by each run.
                const OrtValue* inputs[2] = {in_v, st_v[c][cur[c]]};
                OrtValue* outputs[2] = {out_v, st_v[c][1 - cur[c]]};
                check(api, api->Run(session, nullptr, in_names, inputs, 2, out_names, 2, outputs));
                cur[c] = 1 - cur[c];
            }
            benchmark::DoNotOptimize(audio_out.data());
        }
    }
    // The values go while the vectors behind them still exist, and the environment goes last,
    // after the session created in it.
    api->ReleaseValue(in_v);
    api->ReleaseValue(out_v);
    for (auto& pair : st_v) {
        for (OrtValue* v : pair)
            api->ReleaseValue(v);
    }
    api->ReleaseMemoryInfo(mem);
    api->ReleaseSession(session);
    api->ReleaseEnv(env);
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_RawSession)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

// The ratios of the fastest repetitions.
class RatioReporter : public sorvil::bench::BestRuns {
  public:
    void print_ratio() const {
        // BestRuns files its times under the bare function name, without the suffixes for minimum
        // time and repetitions, so these strings must match the registered functions.
        auto e = best_.find("BM_Engine"), r = best_.find("BM_RawSession");
        // A benchmark has no entry when a filter left it out or all its repetitions failed.
        if (e == best_.end() || r == best_.end()) {
            std::printf("ratio engine/raw: not measured\n");
            return;
        }
        std::printf("10 s of 48 kHz stereo: engine %.1f ms, raw session %.1f ms\n", e->second * 1e3,
                    r->second * 1e3);
        // Both are wall seconds an iteration, so 11 ms against 10 ms prints 1.100.
        std::printf("ratio engine/raw = %.3f (goal 1.10 or less)\n", e->second / r->second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times are collected while the benchmarks run, so the ratio can be printed only after
    // they have finished.
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
