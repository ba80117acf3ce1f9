// The X11 capture of one monitor on a private Xvfb, at 1920 x 1080 and at 3840 x 2160: a grab with
// its downscale to the 640 x 360 working frame through MIT-SHM against the same through
// XGetImage (the back end's fallback, chosen with SORVIL_BLUR_NO_SHM), in one run, and the
// downscale alone from memory; and a grab of a still screen, which the server's damage reports
// let the back end answer without reading it. A screen the scheduler sees still is grabbed four
// times a second: four reading grabs are what watching it would cost without those reports.
//
//   build/default/bench/blur_capture_bench
#include <benchmark/benchmark.h>

#include "best_runs.h"

#include <map>
#include <string>

#include "kb_layout.h"
#include "kb_x11.h"
#include "x11_harness.h"

namespace {

struct Size {
    int w, h;
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// One server per size, started before the benchmarks run.
blur_xtest::Xvfb* g_x[2] = {nullptr, nullptr};

// Grey with a red figure and a blue one, so that the downscale has edges to average.
blur_xtest::Image picture(int w, int h) {
    blur_xtest::Image p(w, h, 128);
    p.box(w * 5 / 32, h * 5 / 36, w * 10 / 32, h * 30 / 36, 255, 0, 0);
    p.box(w * 20 / 32, h * 7 / 36, w * 24 / 32, h * 28 / 36, 0, 0, 255);
    return p;
}

// Each grab follows a one-pixel redraw, so the back end reads the whole monitor every time;
// with `still` nothing is drawn and the back end answers "nothing new" from the damage it was
// told about, reading the screen only once a second.
void grab_loop(benchmark::State& state, bool shm, bool still = false) {
    blur_xtest::Xvfb* x = g_x[state.range(0)];
    if (!x || !x->ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", x->display().c_str(), 1);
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
    double reads = 0;
    for (auto _ : state) {
        const uint8_t* px = nullptr;
        if (!still) x->touch();
        const int r = c->grab(c, 0, &px, &w, &h);
        if (r < 0 || (r == 0 && !still)) {
            state.SkipWithError(r < 0 ? c->error : "a grab after a redraw answered nothing new");
            break;
        }
        reads += r;
        benchmark::DoNotOptimize(px);
    }
    state.counters["monitor_w"] = g.width;
    state.counters["reads"] = reads;
    c->destroy(c);
}

void BM_GrabShm(benchmark::State& state) {
    grab_loop(state, true);
}
void BM_GrabXGetImage(benchmark::State& state) {
    grab_loop(state, false);
}
void BM_GrabStill(benchmark::State& state) {
    grab_loop(state, true, true);
}

// The downscale the grab does, from a frame already in memory.
void BM_Downscale(benchmark::State& state) {
    const int w = kSizes[state.range(0)].w, h = kSizes[state.range(0)].h;
    const blur_xtest::Image p = picture(w, h);
    std::vector<uint32_t> words(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < words.size(); ++k)
        words[k] =
            static_cast<uint32_t>(p.rgb[3 * k]) << 16 | p.rgb[3 * k + 1] << 8 | p.rgb[3 * k + 2];
    int tw = 0, th = 0;
    kb_scale_size(w, h, 640, &tw, &th);
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 4);
    for (auto _ : state) {
        kb_downscale(reinterpret_cast<const uint8_t*>(words.data()), w, h, w * 4, {16, 8, 0},
                     out.data(), tw, th, tw * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_GrabShm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_GrabXGetImage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(3);
BENCHMARK(BM_GrabStill)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(3);
BENCHMARK(BM_Downscale)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(3);

// The ratios of the fastest repetitions.
class RatioReporter : public sorvil::bench::BestRuns {
  public:
    void print_summary() const {
        auto ms = [&](const char* n, int size) {
            auto it = best_.find(std::string(n) + "/" + std::to_string(size));
            return it == best_.end() ? -1.0 : it->second * 1000;
        };
        for (int k = 0; k < 2; ++k) {
            const double shm = ms("BM_GrabShm", k), get = ms("BM_GrabXGetImage", k),
                         down = ms("BM_Downscale", k);
            const int w = kSizes[k].w, h = kSizes[k].h;
            if (shm <= 0 || get <= 0) {
                std::printf("grab and downscale of %dx%d: not measured\n", w, h);
                continue;
            }
            std::printf("grab and downscale of %dx%d: MIT-SHM %.2f ms, XGetImage %.2f ms\n", w, h,
                        shm, get);
            std::printf("  MIT-SHM / XGetImage: %.3f (goal below 1)\n", shm / get);
            if (down > 0) std::printf("  downscale alone / MIT-SHM grab: %.3f\n", down / shm);
            const double still = ms("BM_GrabStill", k);
            if (still > 0)
                std::printf(
                    "  grab of a still screen (nothing drawn): %.3f ms, %.4f of a changed "
                    "one\n",
                    still, still / shm);
            // The wall time includes the server's copy; the CPU time is the program's own.
            const double cpu = cpu_.at(std::string("BM_GrabShm/") + std::to_string(k)) * 1000;
            std::printf(
                "  four reading grabs a second (a still screen without damage reports): %.4f "
                "of a core in the program, %.4f of wall time\n",
                4 * cpu / 1000, 4 * shm / 1000);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int k = 0; k < 2; ++k) {
        g_x[k] = new blur_xtest::Xvfb(kSizes[k].w, kSizes[k].h);
        if (!g_x[k]->ok()) {
            std::fprintf(stderr, "blur_capture_bench: Xvfb did not start\n");
            for (int j = 0; j <= k; ++j)
                delete g_x[j];
            return 1;
        }
        g_x[k]->paint(picture(kSizes[k].w, kSizes[k].h));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    for (blur_xtest::Xvfb*& x : g_x) {
        delete x;
        x = nullptr;
    }
    return 0;
}
