/* Voice detector: a spectral front end (pre-emphasis, Hann window, FFT, power spectrum) feeding
 * a small classifier every few frames. Owned and fed by the streaming engine; usable on its own
 * with a caller's runtime environment. */
#ifndef KD_DETECTOR_H
#define KD_DETECTOR_H

#include <stddef.h>
#include <stdint.h>

#include <onnxruntime_c_api.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kd_detector kd_detector;

/* Returns null on failure and then writes "detector: ..." into err (when err_size > 0). The
 * session is created in env, which must outlive the detector. */
kd_detector* kd_detector_create(const OrtApi* api, OrtEnv* env, const char* model_path,
                                int32_t sample_rate, char* err, size_t err_size);
void kd_detector_destroy(kd_detector* detector);
void kd_detector_reset(kd_detector* detector);
/* Returns 0 when no evaluation happened in this call, 1 when at least one did and none failed,
 * -1 when one failed. 0 for a null handle or count below 1. */
int32_t kd_detector_push(kd_detector* detector, const float* samples, int32_t count);

/* These need a valid handle. The probabilities hold at least 4 values. */
const float* kd_detector_probs(const kd_detector* detector);
float kd_detector_threshold(const kd_detector* detector);
float kd_detector_release_s(const kd_detector* detector);
int32_t kd_detector_hop(const kd_detector* detector);
int32_t kd_detector_eval_every(const kd_detector* detector);

int32_t kd_detector_nout(const kd_detector* detector); /* output count n (0 for null) */
/* Copies the current window, bin-major with frames oldest first (bins x frames floats). Returns
 * 1, or 0 for a null handle or a capacity below bins x frames. */
int32_t kd_detector_power_window(const kd_detector* detector, float* out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KD_DETECTOR_H */
