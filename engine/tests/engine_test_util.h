// Small helpers for the engine's tests: model paths and an owning engine wrapper.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kd_engine.h"

namespace kdtest {

inline std::string model(const std::string& name) {
    const char* dir = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(dir ? dir : "test-models") + "/" + name;
}

struct Engine {
    kd_engine* e = nullptr;
    int32_t status = -99;
    std::string err;

    explicit Engine(const kd_engine_config* cfg) { create(cfg); }
    Engine(const std::string& model_name, int channels = 2, int mono = 0,
           const std::string& detector = {}) {
        std::string m = model(model_name);
        std::string d = detector.empty() ? std::string() : model(detector);
        kd_engine_config cfg{m.c_str(), channels, 48000, 1, mono, d.empty() ? nullptr : d.c_str()};
        create(&cfg);
    }
    ~Engine() { kd_engine_destroy(e); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void create(const kd_engine_config* cfg) {
        char buf[512];
        std::memset(buf, 'x', sizeof buf);
        status = kd_engine_create(cfg, &e, buf, sizeof buf);
        err = buf;
    }
    operator kd_engine*() const { return e; }
};

// Uniform noise in [-amp, amp], never quiet enough to trip the silence rule for long.
inline std::vector<float> noise(size_t n, float amp = 0.5f, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

// Runs whole hops of a constant value through the engine; returns the interleaved output.
inline std::vector<float> run_hops(kd_engine* e, int channels, int hops, float value) {
    const size_t n = static_cast<size_t>(kd_engine_hop(e)) * channels * hops;
    std::vector<float> in(n, value), out(n, -7.0f);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), hops), 0);
    return out;
}

}  // namespace kdtest
