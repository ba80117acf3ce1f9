// How the settings reader scales with a file's number of keys and of unfiltered apps: the time for
// ten times as many, over the time for the smaller file, measured in the same run. Near 10 is
// n log n; near 100 would be a quadratic look-up. Run by hand:
// build/<preset>/bench/app_settings_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <string>

#include "state/settings_file.h"

using namespace sorvil;

namespace {

std::string manyKeys(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    return text + "\"keep_singing\": true}";
}

std::string manyApps(int n) {
    std::string text = "{\"filter_off_apps\": \"";
    for (int i = n; i-- > 0;)
        text += "app" + std::to_string(i) + ".exe,";
    return text + "\"}";
}

double parseMs(const std::string& text) {
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(SettingsFile::parse(text));
    return double(t.nsecsElapsed()) / 1e6;
}

void scaling(benchmark::State& state, std::string (*make)(int)) {
    const std::string small = make(10000), large = make(100000);
    double smallMs = 0, largeMs = 0;
    for (auto _ : state) {
        smallMs += parseMs(small);
        largeMs += parseMs(large);
    }
    const double n = double(state.iterations());
    state.counters["small_ms"] = smallMs / n;
    state.counters["large_ms"] = largeMs / n;
    state.counters["ratio_10x"] = largeMs / smallMs;
}

void BM_ManyKeys(benchmark::State& state) {
    scaling(state, manyKeys);
}
void BM_ManyApps(benchmark::State& state) {
    scaling(state, manyApps);
}
BENCHMARK(BM_ManyKeys)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyApps)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
