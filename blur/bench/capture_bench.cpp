// The X11 capture of one 1920 x 1080 monitor on a private Xvfb: a grab with its downscale to the
// 640 x 360 working frame through MIT-SHM against the same through XGetImage (the back end's
// fallback, chosen with SORVIL_BLUR_NO_SHM), in one run, and the downscale alone from memory.
//
//   build/default/bench/blur_capture_bench
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_x11.h"
#include "kb_layout.h"
#include "kb_x11.h"

namespace {

constexpr int kW = 1920, kH = 1080;

blur_bench::Xvfb* g_x = nullptr;

// Grey with a red figure and a blue one, so that the downscale has edges to average.
blur_bench::Picture picture() {
    blur_bench::Picture p(kW, kH, 128);
    p.box(300, 150, 600, 900, 255, 0, 0);
    p.box(1200, 200, 1450, 850, 0, 0, 255);
    return p;
}

void grab_loop(benchmark::State& state, bool shm) {
    if (!g_x || !g_x->ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    if (shm) {
        unsetenv("SORVIL_BLUR_NO_SHM");
    } else {
        setenv("SORVIL_BLUR_NO_SHM", "1", 1);
    }
    char err[256] = "";
    kb_capture* c = kb_x11_capture_new(err, sizeof err);
    unsetenv("SORVIL_BLUR_NO_SHM");
    if (!c) {
        state.SkipWithError(err);
        return;
    }
    kb_geom g{};
    c->geometry(c, 0, &g);
    int w = 0, h = 0;
    for (auto _ : state) {
        const uint8_t* px = nullptr;
        if (c->grab(c, 0, &px, &w, &h) != 1) {
            state.SkipWithError(c->error);
            break;
        }
        benchmark::DoNotOptimize(px);
    }
    state.counters["monitor_w"] = g.width;
    state.counters["frame_w"] = w;
    c->destroy(c);
}

void BM_GrabShm(benchmark::State& state) {
    grab_loop(state, true);
}
void BM_GrabXGetImage(benchmark::State& state) {
    grab_loop(state, false);
}

// The downscale the grab does, from a frame already in memory.
void BM_Downscale(benchmark::State& state) {
    const blur_bench::Picture p = picture();
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (size_t k = 0; k < words.size(); ++k)
        words[k] =
            static_cast<uint32_t>(p.rgb[3 * k]) << 16 | p.rgb[3 * k + 1] << 8 | p.rgb[3 * k + 2];
    int tw = 0, th = 0;
    kb_scale_size(kW, kH, 640, &tw, &th);
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 4);
    for (auto _ : state) {
        kb_downscale(reinterpret_cast<const uint8_t*>(words.data()), kW, kH, kW * 4, {16, 8, 0},
                     out.data(), tw, th, tw * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_GrabShm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_GrabXGetImage)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_Downscale)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

// Keeps the fastest repetition of each benchmark, the figure least disturbed by other load.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
            const std::string name = r.run_name.function_name;
            auto it = best_.find(name);
            if (it == best_.end() || t < it->second) best_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_summary() const {
        auto ms = [&](const char* n) {
            auto it = best_.find(n);
            return it == best_.end() ? -1.0 : it->second * 1000;
        };
        const double shm = ms("BM_GrabShm"), get = ms("BM_GrabXGetImage"),
                     down = ms("BM_Downscale");
        if (shm <= 0 || get <= 0) {
            std::printf("grab and downscale of %dx%d: not measured\n", kW, kH);
            return;
        }
        std::printf("grab and downscale of %dx%d: MIT-SHM %.2f ms, XGetImage %.2f ms\n", kW, kH,
                    shm, get);
        std::printf("MIT-SHM / XGetImage: %.3f (goal below 1)\n", shm / get);
        if (down > 0)
            std::printf("downscale alone / MIT-SHM grab and downscale: %.3f\n", down / shm);
    }

  private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    blur_bench::Xvfb x(kW, kH);
    if (!x.ok()) {
        std::fprintf(stderr, "blur_capture_bench: Xvfb did not start\n");
        return 1;
    }
    x.paint(picture());
    setenv("DISPLAY", x.display().c_str(), 1);
    g_x = &x;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    g_x = nullptr;
    return 0;
}
