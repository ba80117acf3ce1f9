// A scripted engine for the program's tests: output = gain x input, hop by hop.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine_host.h"

namespace sorvil::filter::test {

class GainEngine : public Engine {
  public:
    GainEngine(float gain, int hop, std::string model) : gain_(gain), hop_(hop), model_(model) {}
    int hop() const override { return hop_; }
    int aligned_latency() const override { return 0; }
    // Follows from an empty model path alone, so a test gets a failed engine without any file;
    // process_hops still works on it.
    bool failed() const override { return model_.empty(); }
    bool process_hops(const float* in, float* out, int hops) override {
        // Counts floats of two channels: 2 hops of 480 frames are 1920 values. While disabled the
        // factor is 1, so the input passes unchanged.
        for (int i = 0; i < hops * hop_ * 2; ++i)
            out[i] = (enabled_ ? gain_ : 1.0f) * in[i];
        ++calls;
        return true;
    }
    void reset() override { ++resets; }
    void set_enabled(bool on) override { enabled_ = on; }
    bool set_mono(bool on) override { return mono = on; }
    void set_policy(uint32_t p) override { policy = p; }
    std::string detector_error() const override { return ""; }

    const std::string& model() const { return model_; }
    // One per process_hops call, however many hops it carried.
    int calls = 0;
    int resets = 0;
    bool mono = false;
    uint32_t policy = 0;

  private:
    float gain_;
    int hop_;
    std::string model_;
    bool enabled_ = true;
};

// Makes GainEngines; a load can be held back to stand for a slow model.
struct EngineMaker {
    float gain = 0.5f;
    int hop = 480;
    std::atomic<bool> hold{false};
    std::atomic<int> made{0};

    EngineFactory factory() {
        // The lambda keeps a pointer to this maker, which must outlive it; gain and hop are read
        // at each load, after any hold.
        return [this](const std::string& model, const std::string&,
                      std::string& error) -> std::unique_ptr<Engine> {
            while (hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Counted only once the hold is released, and for an empty model too: that load sets
            // error yet still returns an engine, whose failed() is true.
            ++made;
            if (model.empty()) error = "cannot load model";
            return std::make_unique<GainEngine>(gain, hop, model);
        };
    }
};

}  // namespace sorvil::filter::test
