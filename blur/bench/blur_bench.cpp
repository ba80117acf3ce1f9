// The blur helper's budgets, each as a ratio measured in this run:
//  - detection of a 1920 x 1080 frame (tiles, resampling, suppression, gender, nudity) against
//    the bare model runs the call makes, over the same input tensors;
//  - the paint list and mosaic rendering of twenty covers into a cleared 1920 x 1080 bitmap
//    against a plain copy of the same image (also on the SSE2 path alone);
//  - the cover tracker's update of that frame against the detection.
#include <benchmark/benchmark.h>

#include "best_runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kb_layout.h"
#include "kd_cover.h"
#include "kd_vision.h"
#include "layout_internal.h"
#include "vision_internal.h"

namespace {

constexpr int kW = 1920, kH = 1080;

std::string model(const char* name) {
    const char* dir = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(dir ? dir : BLUR_TEST_MODELS_DIR) + "/vision/" + name;
}

// Grey 128 with three women, a man and a 30 % yellow band: every model has work.
std::vector<uint8_t> frame() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 128);
    auto rect = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    };
    rect(100, 200, 250, 700, 255, 0, 0);
    rect(700, 300, 800, 600, 0, 0, 255);
    rect(1000, 100, 1100, 400, 128, 0, 128);
    rect(1500, 500, 1700, 1000, 255, 0, 0);
    rect(0, 800, 1920, 1080, 255, 230, 0);
    return px;
}

struct Engine {
    Engine() {
        det = model("det_bench.onnx");
        gender = model("gender_v3.onnx");
        nsfw = model("nsfw_marqo_int8.onnx");
        kd_vision_config c = {det.c_str(), gender.c_str(), nsfw.c_str(), 1, 3, nullptr};
        v = kd_vision_create(&c, err, sizeof err);
    }
    ~Engine() { kd_vision_destroy(v); }
    bool ok() const { return v && kd_vision_status(v) == 0 && v->gender.loaded; }
    std::string det, gender, nsfw;
    char err[512] = "";
    kd_vision* v = nullptr;
};

// Model runs of one detect call on the frame: the whole frame, the tiles, the persons
// classified and the nudity classifier.
struct Runs {
    int det = 0, gender = 0, nsfw = 1;
};

Runs runs_of(kd_vision* v, int persons) {
    kd_vision_params p;
    kd_vision_get_params(v, &p);
    unsigned rot = 0;
    Runs r;
    r.det = 1 + static_cast<int>(kdv::plan_tiles(p, &rot, kW, kH).size());
    r.gender = std::min(persons, p.max_classify);
    return r;
}

int g_persons = 0;

void BM_Detect(benchmark::State& state) {
    Engine e;
    if (!e.ok()) {
        state.SkipWithError(e.err);
        return;
    }
    const auto px = frame();
    std::vector<kd_det> out(512);
    int n = 0;
    for (auto _ : state) {
        n = kd_vision_detect(e.v, px.data(), kW, kH, kW * 4, 1, out.data(), 512);
        benchmark::DoNotOptimize(out.data());
    }
    if (n < 0) state.SkipWithError(kd_vision_error(e.v));
    g_persons = 0;
    for (int i = 0; i < n; ++i)
        g_persons += out[static_cast<size_t>(i)].kind != KD_NUDITY;
    state.counters["records"] = n;
}

// The same models, sessions and tensor shapes, run as often as one detect call runs them.
void BM_RawModels(benchmark::State& state) {
    Engine e;
    if (!e.ok()) {
        state.SkipWithError(e.err);
        return;
    }
    const auto px = frame();
    std::vector<kd_det> out(512);
    int n = kd_vision_detect(e.v, px.data(), kW, kH, kW * 4, 1, out.data(), 512);
    int persons = 0;
    for (int i = 0; i < n; ++i)
        persons += out[static_cast<size_t>(i)].kind != KD_NUDITY;
    const Runs r = runs_of(e.v, persons);
    auto run = [&](kd_model& m) {
        OrtValue* o = nullptr;
        const float* d = nullptr;
        size_t k = 0;
        if (!kdv::run_model(e.v, m, &o, &d, &k)) return false;
        benchmark::DoNotOptimize(d);
        e.v->api->ReleaseValue(o);
        return true;
    };
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < r.det; ++i)
            ok &= run(e.v->det);
        for (int i = 0; i < r.gender; ++i)
            ok &= run(e.v->gender);
        for (int i = 0; i < r.nsfw; ++i)
            ok &= run(e.v->nsfw);
        if (!ok) state.SkipWithError("run failed");
    }
    state.counters["runs"] = r.det + r.gender + r.nsfw;
}

// Twenty covers of 240 x 240 px on a 5 x 4 grid, with 4 x 4 mosaic cells each.
struct Covers {
    Covers() {
        for (int i = 0; i < 20; ++i) {
            const float x = (40.0f + 384.0f * static_cast<float>(i % 5)) / kW;
            const float y = (15.0f + 270.0f * static_cast<float>(i / 5)) / kH;
            dets.push_back({x, y, x + 240.0f / kW, y + 240.0f / kH, KD_WOMAN, 0.9f, 0.0f});
            kb_cellset c{};
            c.columns = c.rows = 4;
            for (int k = 0; k < 16; ++k)
                c.colors[k] = 0x102030u * static_cast<uint32_t>(k + i);
            cells.push_back(c);
        }
    }
    std::vector<kd_det> dets;
    std::vector<kb_cellset> cells;
};

void BM_RenderCovers(benchmark::State& state) {
    Covers c;
    std::vector<uint32_t> bits(static_cast<size_t>(kW) * kH);
    kb_paint paints[520];
    for (auto _ : state) {
        std::memset(bits.data(), 0, bits.size() * 4);
        const int n = kb_layout_paint(c.dets.data(), 20, kW, kH, 0, 0, 24, 6, paints, 520);
        kb_render(bits.data(), kW, paints, n, c.cells.data(), {16, 8, 0}, 0xff000000u);
        benchmark::DoNotOptimize(bits.data());
    }
}

// The same on the SSE2 path alone, for CPUs without AVX2.
void BM_RenderCoversSse2(benchmark::State& state) {
    kb_mosaic_isa(1);
    BM_RenderCovers(state);
    kb_mosaic_isa(-1);
}

void BM_CopyImage(benchmark::State& state) {
    const auto px = frame();
    std::vector<uint8_t> dst(px.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), px.data(), px.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_Tracker(benchmark::State& state) {
    Engine e;
    if (!e.ok()) {
        state.SkipWithError(e.err);
        return;
    }
    const auto px = frame();
    std::vector<kd_det> dets(512), out(512);
    const int n = kd_vision_detect(e.v, px.data(), kW, kH, kW * 4, 1, dets.data(), 512);
    kd_cover* c = kd_cover_create(1);
    double now = 0;
    for (auto _ : state) {
        const int k =
            kd_cover_update(c, now, px.data(), kW, kH, kW * 4, dets.data(), n, out.data(), 512);
        benchmark::DoNotOptimize(k);
        now += 100;
    }
    kd_cover_destroy(c);
}

BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_RawModels)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_RenderCovers)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_RenderCoversSse2)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_Tracker)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(3);

// The ratios of the fastest repetitions.
class RatioReporter : public sorvil::bench::BestRuns {
  public:
    void print_ratios() const {
        ratio("detection / raw model runs", "BM_Detect", "BM_RawModels", 1.15);
        ratio("cover rendering / plain copy", "BM_RenderCovers", "BM_CopyImage", 3.0);
        ratio("cover rendering, SSE2 only / plain copy", "BM_RenderCoversSse2", "BM_CopyImage",
              3.0);
        ratio("tracker update / detection", "BM_Tracker", "BM_Detect", 0.02);
    }

  private:
    void ratio(const char* what, const char* a, const char* b, double goal) const {
        auto ia = best_.find(a), ib = best_.find(b);
        if (ia == best_.end() || ib == best_.end() || ib->second <= 0) {
            std::printf("%s: not measured\n", what);
            return;
        }
        std::printf("%s: %.3f (goal %.2f or less)\n", what, ia->second / ib->second, goal);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
