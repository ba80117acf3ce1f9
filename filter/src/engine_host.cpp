/*
 * Wraps the C functions of kd_engine in the Engine interface that the run loop drives. The factory
 * fills a config, creates the C handle and hands it to an object that owns it and destroys it at
 * the end.
 */
#include "engine_host.h"

#include "kd_engine.h"

namespace sorvil::filter {

namespace {

class KdEngine final : public Engine {
  public:
    explicit KdEngine(kd_engine* e) : e_(e) {}
    ~KdEngine() override { kd_engine_destroy(e_); }
    // Two copies would destroy the same handle twice.
    KdEngine(const KdEngine&) = delete;
    KdEngine& operator=(const KdEngine&) = delete;

    int hop() const override { return kd_engine_hop(e_); }
    int aligned_latency() const override { return kd_engine_aligned_latency(e_); }
    bool failed() const override { return kd_engine_failed(e_) != 0; }
    bool process_hops(const float* in, float* out, int hops) override {
        return kd_engine_process_hops_interleaved(e_, in, out, hops) == 0;
    }
    void reset() override { kd_engine_reset(e_); }
    void set_enabled(bool on) override { kd_engine_set_enabled(e_, on ? 1 : 0); }
    // Only an answer of exactly 1 counts as mono; any other value reads as false.
    bool set_mono(bool on) override { return kd_engine_set_mono(e_, on ? 1 : 0) == 1; }
    void set_policy(uint32_t policy) override { kd_engine_set_policy(e_, policy); }
    std::string detector_error() const override { return kd_engine_detector_error(e_); }

  private:
    kd_engine* e_;
};

}  // namespace

EngineFactory kd_engine_factory() {
    return [](const std::string& model, const std::string& detector,
              std::string& error) -> std::unique_ptr<Engine> {
        kd_engine_config cfg{};
        cfg.model_path = model.c_str();
        cfg.channels = 2;
        cfg.sample_rate = 48000;
        cfg.threads = 1;
        cfg.mono = 0;
        // The config borrows these character pointers, so both strings must outlive the create
        // call.
        cfg.detector_path = detector.empty() ? nullptr : detector.c_str();
        kd_engine* e = nullptr;
        char err[512] = {0};
        kd_engine_create(&cfg, &e, err, sizeof err);
        // The text is passed on even when there is an engine, which may exist with a model that
        // failed to load.
        error = err;
        if (!e) return nullptr;
        return std::make_unique<KdEngine>(e);
    };
}

}  // namespace sorvil::filter
