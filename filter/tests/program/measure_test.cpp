// The measurements the end-to-end scenarios and the sound benchmark take from a recording, on
// recordings built here where the answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "e2e_support.h"

namespace {

// What a sink's monitor holds while the filter runs: the app at the floor (-80 dB) and the
// filtered copy at half level `delay` frames later. Every second: 600 ms of a 1 kHz tone, then
// silence with a 20 ms noise burst at 800 ms. Stereo, both channels alike.
std::vector<float> monitor_mix(int seconds, size_t delay) {
    const size_t n = static_cast<size_t>(seconds) * 48000;
    std::vector<float> app(n, 0.0f);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        size_t t = i % 48000;
        if (t < 28800) {
            app[i] = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 48000.0f);
        } else if (t >= 38400 && t < 39360) {
            seed = seed * 1664525u + 1013904223u;
            app[i] = float(seed >> 8) / float(1u << 24) - 0.5f;
        }
    }
    std::vector<float> rec(2 * n);
    for (size_t i = 0; i < n; ++i) {
        float v = app[i] * 1e-4f + (i >= delay ? app[i - delay] * 0.5f : 0.0f);
        rec[2 * i] = rec[2 * i + 1] = v;
    }
    return rec;
}

TEST(BurstDelays, FindsTheDelayOfEveryBurstShorterOrLongerThanTheTemplate) {
    // 960 frames is the template's length: a delay below it puts the loud copy's own quiet
    // samples into the window searched for the lowered copy.
    for (size_t delay : {480u, 832u, 959u, 960u, 961u, 1440u, 4800u}) {
        std::vector<int> d = sorvil::e2e::burst_delays(monitor_mix(4, delay));
        ASSERT_EQ(d.size(), 4u) << "delay " << delay;
        for (int v : d)
            EXPECT_EQ(v, static_cast<int>(delay));
    }
}

TEST(BurstDelays, NoLoweredCopyGivesNoPair) {
    // Only the loud copy: everything below the loud threshold taken out, the app's own sound too.
    std::vector<float> rec = monitor_mix(4, 960);
    for (float& v : rec) {
        if (std::fabs(v) < 0.01f) v = 0.0f;
    }
    EXPECT_TRUE(sorvil::e2e::burst_delays(rec).empty());
}

}  // namespace
