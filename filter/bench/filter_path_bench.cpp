// The filter's per-hop path (capture, engine, output) on the fake sound system against the
// engine alone on the same 10 s of stereo, in one run. Prints path time / engine time.
//
//   build/default/bench/filter_path_bench [model.onnx]   (default: the test models' bench.onnx)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio_path.h"
#include "engine_host.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_processes.h"

using namespace sorvil::filter;
using sorvil::plat::fake::FakeAudio;
using sorvil::plat::fake::FakeProcesses;

namespace {

std::string g_model = SORVIL_BENCH_MODEL;
constexpr uint32_t kPacket = 480;       // 10 ms, as the sound server hands it over
constexpr size_t kFrames = 48000 * 10;  // 10 s

const std::vector<float>& signal() {
    static std::vector<float> s = [] {
        std::vector<float> v(kFrames * 2);
        for (size_t i = 0; i < kFrames; ++i) {
            float x = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 48000.0f);
            v[2 * i] = x;
            v[2 * i + 1] = 0.5f * x;
        }
        return v;
    }();
    return s;
}

std::unique_ptr<Engine> make_engine() {
    std::string err;
    auto e = kd_engine_factory()(g_model, "", err);
    if (!e || e->failed()) std::fprintf(stderr, "engine: %s\n", err.c_str());
    return e;
}

void BM_EngineAlone(benchmark::State& st) {
    auto engine = make_engine();
    if (!engine || engine->failed()) return st.SkipWithError("the model did not load");
    const auto& in = signal();
    std::vector<float> out(in.size());
    const int hop = engine->hop();
    const size_t step = static_cast<size_t>(hop) * 2;
    for (auto _ : st) {
        for (size_t i = 0; i + step <= in.size(); i += step) {
            engine->process_hops(in.data() + i, out.data() + i, 1);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

struct NoSessions : SessionView {
    std::vector<uint32_t> pids() override { return {}; }
    bool is_off(const std::string&) override { return false; }
    void ask_rescan() override {}
};

void BM_FilterPath(benchmark::State& st) {
    auto engine = make_engine();
    if (!engine || engine->failed()) return st.SkipWithError("the model did not load");
    FakeAudio fake;
    fake.add_output("out", "Speakers");
    FakeProcesses procs;
    NoSessions view;
    AudioPath path(fake.factory(), view, procs, 1, {}, nullptr);
    std::string err;
    if (path.open(false, 0, err) != AudioPath::Open::Running) return st.SkipWithError("open");
    auto capture = fake.captures().back();
    auto render = fake.render();
    // What the lowered apps play: the signal at the floor level.
    std::vector<float> lowered = signal();
    for (float& v : lowered)
        v *= kFloor;
    double now = 0;
    std::vector<std::vector<float>> packets;
    for (auto _ : st) {
        // The sound server's side (packets handed over) is set up outside the measurement.
        st.PauseTiming();
        packets.clear();
        for (size_t f = 0; f + kPacket <= kFrames; f += kPacket) {
            packets.emplace_back(lowered.begin() + static_cast<ptrdiff_t>(2 * f),
                                 lowered.begin() + static_cast<ptrdiff_t>(2 * (f + kPacket)));
        }
        st.ResumeTiming();
        for (auto& p : packets) {
            fake.push(capture, std::move(p), kPacket);
            path.read_capture(now, err);
            path.process_and_play(now, *engine, err);
            render->padding = 960;  // the device plays as fast as it is fed
            render->written.clear();
            now += 10;
        }
    }
}

BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_FilterPath)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The best of the repetitions: the least disturbed by other work on the machine.
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            double t = r.GetAdjustedRealTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_model = argv[1];
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto e = reporter.times.find("BM_EngineAlone");
    auto p = reporter.times.find("BM_FilterPath");
    if (e != reporter.times.end() && p != reporter.times.end() && e->second > 0) {
        std::printf("filter path / engine alone over 10 s stereo: %.3f (goal <= 1.15)\n",
                    p->second / e->second);
    }
    benchmark::Shutdown();
    return 0;
}
