// The filter's file readers on large inputs, in one run: a levels file of 1M lines and an
// unfiltered-apps list of 100k names (about 1.5 MB), each against a tenth of it, so the ratio
// shows how the time grows (10 would be linear; quadratic work would show 100).
//
//   build/default/bench/filter_readers_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "core/sessions.h"
#include "core/settings.h"

using namespace sorvil::filter;

namespace {

std::string levels_text(int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i)
        t += "0.500000\tpulse\\app" + std::to_string((int64_t{i} * 7919) % lines) +
             "%bsink-input-by-x\n";
    return t;
}

std::string names_text(int names) {
    std::string t;
    for (int i = 0; i < names; ++i)
        t += "App" + std::to_string((int64_t{i} * 7919) % names) + ".exe,";
    return t;
}

void BM_Levels(benchmark::State& state) {
    const std::string text = levels_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LevelsMap m;
        int skipped = 0;
        parse_levels(text, m, &skipped);
        benchmark::DoNotOptimize(m.size());
    }
}
BENCHMARK(BM_Levels)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AppList(benchmark::State& state) {
    const std::string text = names_text(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(exe_list(text).size());
}
BENCHMARK(BM_AppList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto& m = rep.ms;
    const double l1 = m["BM_Levels/100000/iterations:2"], l10 = m["BM_Levels/1000000/iterations:2"];
    const double a1 = m["BM_AppList/10000/iterations:3"], a10 = m["BM_AppList/100000/iterations:3"];
    if (l1 > 0 && a1 > 0)
        std::printf(
            "levels file: 1M lines %.0f ms, 10x the lines took %.1fx the time; app list: 100k "
            "names %.0f ms, 10x the names took %.1fx the time\n",
            l10, l10 / l1, a10, a10 / a1);
    return 0;
}
