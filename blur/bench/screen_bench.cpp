// sorvil-blur on a private 1920 x 1080 Xvfb with the colour-keyed test models, in one run:
//  - still screen: with a woman covered and nothing moving, the program's CPU time over the wall
//    time of SORVIL_BENCH_SECONDS (default 20) seconds, beside the X server's and the worker
//    frames run meanwhile;
//  - cover latency: ten times, a fresh program watches a screen without a woman until it is
//    still, then the root is repainted with a woman at a new place, and root captures taken
//    every few milliseconds tell when her box is dark. A still screen is grabbed every 250 ms
//    (the scheduler's idle rhythm), so the cover is due within one such pass plus the
//    detection of the frame that shows her; the changes fall at tenths of a pass apart, so
//    the worst of them meets the grab just missed. The detection time is the worker's frame
//    time (its KD_BLUR_DEBUG line) between the change and the cover.
//
//   build/default/bench/blur_screen_bench [--benchmark_filter=Still|Latency]
//   SORVIL_BENCH_VERBOSE=1 prints each change; a change not covered within 10 s leaves a root
//   capture as blur_latency_missed_N.png beside the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "x11_harness.h"

using namespace blur_xtest;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kIdlePassMs = 250;  // the grab period of a still screen

std::string models_dir() {
    const char* dir = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(dir && *dir ? dir : BLUR_TEST_MODELS_DIR) + "/vision";
}

int bench_seconds() {
    const char* v = std::getenv("SORVIL_BENCH_SECONDS");
    return v && *v ? std::max(1, std::atoi(v)) : 20;
}

// Pictures for a person to look at go beside the benchmark program.
std::string g_out_dir = ".";
std::string out_dir() {
    return g_out_dir;
}

bool verbose() {
    const char* v = std::getenv("SORVIL_BENCH_VERBOSE");
    return v && *v && *v != '0';
}

const Box kMan = {1400, 200, 1600, 800};

Image scene(const Box* woman) {
    Image p(kW, kH, 128);
    p.box(kMan.x0, kMan.y0, kMan.x1, kMan.y1, 0, 0, 255);
    if (woman) p.box(woman->x0, woman->y0, woman->x1, woman->y1, 255, 0, 0);
    return p;
}

bool wait_dark(Xvfb& x, const Box& b, double ms, double* when = nullptr) {
    const double end = now_ms() + ms;
    while (now_ms() < end) {
        if (x.dark(b)) {
            if (when) *when = now_ms();
            return true;
        }
        sleep_ms(3);
    }
    return false;
}

// Waits until the worker has run no frame for `quiet_ms`, so that the scheduler is back to the
// rhythm of a still screen.
bool wait_quiet(Program& prog, double quiet_ms, double max_ms) {
    const double end = now_ms() + max_ms;
    while (now_ms() < end) {
        double last = 0;  // the last worker frame line; other lines on stderr do not count
        for (const Line& l : prog.errors())
            if (l.text.rfind("frame ", 0) == 0) last = l.t;
        if (now_ms() - last >= quiet_ms) return true;
        sleep_ms(50);
    }
    return false;
}

std::vector<std::string> program_args() {
    return {"--models", models_dir(), "--policy", "3"};
}

void BM_StillScreenCpu(benchmark::State& state) {
    for (auto _ : state) {
        Xvfb x(kW, kH);
        if (!x.ok()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        const Box woman = {300, 200, 600, 800};
        x.paint(scene(&woman));
        Program prog(BLUR_PROGRAM, program_args(), x, true);
        if (!wait_dark(x, woman, 60000)) {
            state.SkipWithError("the woman was not covered within 60 s");
            return;
        }
        wait_quiet(prog, 2000, 30000);
        const double t0 = now_ms(), cpu0 = proc_cpu_ms(prog.pid()), xcpu0 = proc_cpu_ms(x.pid());
        sleep_ms(bench_seconds() * 1000.0);
        const double t1 = now_ms(), cpu1 = proc_cpu_ms(prog.pid()), xcpu1 = proc_cpu_ms(x.pid());
        const bool still_covered = x.dark(woman);
        const size_t frames = frame_times(prog.errors(), t0, t1).size();
        const int code = prog.stop();
        if (cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("the program ended early");
            return;
        }
        const double ratio = (cpu1 - cpu0) / (t1 - t0);
        state.counters["cpu_over_wall"] = ratio;
        state.counters["xvfb_cpu_over_wall"] = (xcpu1 - xcpu0) / (t1 - t0);
        state.counters["worker_frames"] = static_cast<double>(frames);
        std::printf(
            "still screen with a cover, %.0f s: sorvil-blur CPU / wall %.4f (goal under "
            "0.02), Xvfb %.4f, %zu worker frames, cover %s, exit %d\n",
            (t1 - t0) / 1000, ratio, (xcpu1 - xcpu0) / (t1 - t0), frames,
            still_covered ? "kept" : "LOST", code);
    }
}

void BM_CoverLatency(benchmark::State& state) {
    for (auto _ : state) {
        Xvfb x(kW, kH);
        if (!x.ok()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        // Ten places for a woman of 240 x 480 px, all clear of the man.
        std::vector<Box> places;
        for (int k = 0; k < 10; ++k) {
            const int x0 = 100 + 110 * k, y0 = 50 + 130 * (k % 4);
            places.push_back({x0, y0, x0 + 240, y0 + 480});
        }
        std::vector<double> latency, passes, detection;
        int missed = 0;
        size_t most_frames = 0;
        for (const Box& b : places) {
            // Each change starts from a screen without the woman that a fresh program has seen
            // still for a while, so no cover held from an earlier change hides her.
            x.paint(scene(nullptr));
            Program prog(BLUR_PROGRAM, program_args(), x, true);
            if (!prog.wait_line("\"state\":\"on_covers_visible\"", 60000)) {
                state.SkipWithError("the program did not start running within 60 s");
                return;
            }
            sleep_ms(1500);
            wait_quiet(prog, 1500, 30000);
            // The changes fall at steps of a tenth of a pass after the same start, so that
            // together they meet the grab rhythm at every phase.
            sleep_ms(kIdlePassMs * static_cast<double>(&b - places.data()) / 10);
            // The picture goes to the server first; the change is the redraw that shows it.
            x.paint(scene(&b), false);
            const double t0 = now_ms();
            x.show();
            double t1 = 0;
            if (!wait_dark(x, b, 10000, &t1)) {
                ++missed;
                const std::string png =
                    out_dir() + "/blur_latency_missed_" + std::to_string(missed) + ".png";
                x.save(png);
                std::printf(
                    "  woman at %d,%d-%d,%d: not covered within 10 s (%zu worker frames; "
                    "%s)\n",
                    b.x0, b.y0, b.x1, b.y1, frame_times(prog.errors(), t0, now_ms()).size(),
                    png.c_str());
                continue;
            }
            const std::vector<double> f = frame_times(prog.errors(), t0, t1);
            const double d = f.empty() ? 0 : f.back();
            if (verbose())
                std::printf(
                    "  woman at %d,%d-%d,%d: covered after %.0f ms, %zu worker frames, the "
                    "last %.1f ms\n",
                    b.x0, b.y0, b.x1, b.y1, t1 - t0, f.size(), d);
            latency.push_back(t1 - t0);
            detection.push_back(d);
            passes.push_back((t1 - t0) / kIdlePassMs);
            most_frames = std::max(most_frames, f.size());
            prog.stop();
        }
        if (latency.empty()) {
            state.SkipWithError("no change was covered within 10 s");
            return;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double worst = *std::max_element(passes.begin(), passes.end());
        const double goal = 1 + median(detection) / kIdlePassMs;
        state.counters["latency_ms"] = median(latency);
        state.counters["detection_ms"] = median(detection);
        state.counters["passes"] = median(passes);
        state.counters["passes_worst"] = worst;
        std::printf(
            "picture change to cover shown over %zu changes: median %.0f ms, worst %.0f "
            "ms; detection of the frame %.1f ms (median); at most %zu worker frames a "
            "change; %d changes not covered within 10 s\n",
            latency.size(), median(latency), *std::max_element(latency.begin(), latency.end()),
            median(detection), most_frames, missed);
        std::printf(
            "in still-screen passes of %.0f ms: median %.2f, worst %.2f; goal one pass "
            "plus the detection, %.2f (worst / goal %.3f)\n",
            kIdlePassMs, median(passes), worst, goal, worst / goal);
    }
}

BENCHMARK(BM_StillScreenCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CoverLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    g_out_dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
