// One PIN check (a derivation at the app's rounds) against one bare OpenSSL PBKDF2 call of the
// same rounds, in the same run, and the check's share of the 150 ms that an interface freeze may
// take before a person notices. Prints ratios; run by hand:
//   build/<preset>/bench/protection_pin_bench
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "protection/pin_record.h"

using namespace sorvil;

namespace {

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_PinCheckAgainstOpenSsl(benchmark::State& state) {
    const QString record = pinRecord("24681357");
    unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char out[32];
    std::vector<double> ours, bare;
    bool order = false;
    for (auto _ : state) {
        // Alternate which runs first, so neither always gets the warmer cache or the quieter
        // moment.
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) != order;
            const auto t = std::chrono::steady_clock::now();
            if (runOurs) {
                benchmark::DoNotOptimize(pinMatches("24681357", record));
                ours.push_back(msSince(t));
            } else {
                PKCS5_PBKDF2_HMAC("24681357", 8, salt, sizeof salt, kPinIterations, EVP_sha256(),
                                  sizeof out, out);
                benchmark::DoNotOptimize(out);
                bare.push_back(msSince(t));
            }
        }
        order = !order;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    const double oursMedian = ours[ours.size() / 2];
    const double bareMedian = bare[bare.size() / 2];
    state.counters["check_over_openssl"] = oursMedian / bareMedian;
    state.counters["best_check_over_best_openssl"] = ours.front() / bare.front();
    state.counters["check_share_of_150ms"] = oursMedian / 150.0;
    std::printf(
        "PIN check %.1f ms (median), bare PBKDF2 %.1f ms: ratio %.3f (goal 1.05 or less); "
        "%.0f%% of a 150 ms budget\n",
        oursMedian, bareMedian, oursMedian / bareMedian, 100.0 * oursMedian / 150.0);
}
BENCHMARK(BM_PinCheckAgainstOpenSsl)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
