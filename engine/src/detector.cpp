// Placeholder bodies so that callers can build against the interface.
#include "kd_detector.h"

#include <cstdio>

extern "C" {

kd_detector* kd_detector_create(const OrtApi*, OrtEnv*, const char*, int32_t, char* err,
                                size_t err_size) {
    if (err && err_size) std::snprintf(err, err_size, "%s", "detector: no model");
    return nullptr;
}
void kd_detector_destroy(kd_detector*) {}
void kd_detector_reset(kd_detector*) {}
int32_t kd_detector_push(kd_detector*, const float*, int32_t) {
    return 0;
}
const float* kd_detector_probs(const kd_detector*) {
    return nullptr;
}
float kd_detector_threshold(const kd_detector*) {
    return 0.5f;
}
float kd_detector_release_s(const kd_detector*) {
    return 2.0f;
}
int32_t kd_detector_hop(const kd_detector*) {
    return 0;
}
int32_t kd_detector_eval_every(const kd_detector*) {
    return 0;
}
int32_t kd_detector_nout(const kd_detector*) {
    return 0;
}
int32_t kd_detector_power_window(const kd_detector*, float*, size_t) {
    return 0;
}
}
