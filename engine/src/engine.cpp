// Placeholder bodies so that callers can build against the interface.
#include "kd_engine.h"

#include <cstdio>
#include <cstring>

extern "C" {

int32_t kd_engine_create(const kd_engine_config*, kd_engine** out, char* err, size_t err_size) {
    if (out) *out = nullptr;
    if (err && err_size) std::snprintf(err, err_size, "%s", "out of memory");
    return KD_ENGINE_OUT_OF_MEMORY;
}
void kd_engine_destroy(kd_engine*) {}
void kd_engine_reset(kd_engine*) {}
void kd_engine_process(kd_engine*, const float* const*, float* const*, int32_t) {}
void kd_engine_process_interleaved(kd_engine*, const float*, float*, int32_t) {}
int32_t kd_engine_process_hops_interleaved(kd_engine*, const float*, float*, int32_t) {
    return -1;
}
int32_t kd_engine_latency(const kd_engine*) {
    return 0;
}
int32_t kd_engine_aligned_latency(const kd_engine*) {
    return 0;
}
int32_t kd_engine_hop(const kd_engine*) {
    return 0;
}
int32_t kd_engine_model_rate(const kd_engine*) {
    return 0;
}
int32_t kd_engine_failed(const kd_engine*) {
    return 1;
}
uint32_t kd_engine_run_errors(const kd_engine*) {
    return 0;
}
const char* kd_engine_model_name(const kd_engine*) {
    return "";
}
void kd_engine_set_enabled(kd_engine*, int32_t) {}
int32_t kd_engine_set_mono(kd_engine*, int32_t) {
    return 0;
}
void kd_engine_set_gate(kd_engine*, float) {}
void kd_engine_set_policy(kd_engine*, uint32_t) {}
int32_t kd_engine_detector_status(const kd_engine*, float* probs) {
    if (probs) std::memset(probs, 0, 4 * sizeof(float));
    return -1;
}
const char* kd_engine_detector_error(const kd_engine*) {
    return "";
}
}
