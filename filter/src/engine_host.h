// The streaming engine as the filter drives it. The run loop holds an Engine so that tests can
// put a scripted one in the place of a model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct kd_engine;

namespace sorvil::filter {

class Engine {
  public:
    virtual ~Engine() = default;
    virtual int hop() const = 0;
    virtual int aligned_latency() const = 0;
    virtual bool failed() const = 0;
    // Whole hops of interleaved stereo in, as many out; false when the engine refused them.
    virtual bool process_hops(const float* in, float* out, int hops) = 0;
    virtual void reset() = 0;
    virtual void set_enabled(bool on) = 0;
    // Returns the mono flag in force afterwards.
    virtual bool set_mono(bool on) = 0;
    virtual void set_policy(uint32_t policy) = 0;
    virtual std::string detector_error() const = 0;
};

// Creates an engine for the model and detector (empty: none). A model that does not load still
// gives an engine (failed() true, the reason in `error`); null means out of memory.
using EngineFactory = std::function<std::unique_ptr<Engine>(
    const std::string& model, const std::string& detector, std::string& error)>;

// The real engine: 2 channels, 48000 Hz, 1 thread, not mono.
EngineFactory kd_engine_factory();

}  // namespace sorvil::filter
