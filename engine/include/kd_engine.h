/* Streaming audio engine: runs a neural audio model hop by hop over a multichannel stream,
 * carrying the model's recurrent state, with an optional voice detector driving mutes.
 *
 * Every function accepts a null handle and then answers a neutral value. One handle is used by
 * one thread at a time; it may be created on one thread and handed to another. */
#ifndef KD_ENGINE_H
#define KD_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kd_engine kd_engine;

/* The whole record may be null (creation then fails with "no model path"). */
typedef struct kd_engine_config {
    const char* model_path;    /* UTF-8 path of the streaming model; null fails creation */
    int32_t channels;          /* 1..8; any other value means 2 */
    int32_t sample_rate;       /* Hz; 0 or less means 48000 */
    int32_t threads;           /* intra-op threads of the model session; below 2 means 1 */
    int32_t mono;              /* non-zero: one model instance over the channel average */
    const char* detector_path; /* UTF-8 path of the voice detector; null or empty: none */
} kd_engine_config;

/* Results of kd_engine_create. */
enum {
    KD_ENGINE_READY = 0,
    KD_ENGINE_FAILED = 2,        /* a usable handle was returned; it outputs silence */
    KD_ENGINE_OUT_OF_MEMORY = 5, /* no handle (the output is set to null) */
};

/* Policy bits of kd_engine_set_policy. */
enum {
    KD_POLICY_MUTE_FEMALE_SINGING = 1, /* score = P(woman's voice) x P(singing) */
    KD_POLICY_MUTE_FEMALE_VOICE = 2,   /* score = P(woman's voice); wins over bit 1 */
    KD_POLICY_FAIL_CLOSED = 4,         /* with bit 1 or 2: mute without a working detector */
};

#define KD_ENGINE_MAX_CHANNELS 8

/* Creates an engine. The handle is written to *out even when creation fails (status 2); it must
 * then still be destroyed. err receives the failing step's text ("" on success), cut to err_size;
 * nothing is written when err is null or err_size is 0. With out null the engine is released again
 * at once; only the status and the text tell how creation went. */
int32_t kd_engine_create(const kd_engine_config* config, kd_engine** out, char* err,
                         size_t err_size);
void kd_engine_destroy(kd_engine* engine);
/* Returns every model instance to its initial state and clears the buffers, the detector and the
 * mute; gains, enabled, mono, policy and the error counts are kept. */
void kd_engine_reset(kd_engine* engine);

/* Sample-wise entries: the output lags the input by kd_engine_latency() samples. */
void kd_engine_process(kd_engine* engine, const float* const* in, float* const* out,
                       int32_t frames);
void kd_engine_process_interleaved(kd_engine* engine, const float* in, float* out, int32_t frames);
/* Whole-hop entry over hops x hop interleaved frames: the output lags the input by
 * kd_engine_aligned_latency() samples. Returns 0, or -1 for a null handle, a negative hop count
 * or a hop left partly filled by the sample-wise entries. */
int32_t kd_engine_process_hops_interleaved(kd_engine* engine, const float* in, float* out,
                                           int32_t hops);

int32_t kd_engine_latency(const kd_engine* engine);         /* hop + model latency (0) */
int32_t kd_engine_aligned_latency(const kd_engine* engine); /* model latency (0) */
int32_t kd_engine_hop(const kd_engine* engine);             /* (0) */
int32_t kd_engine_model_rate(const kd_engine* engine);      /* (0) */
int32_t kd_engine_failed(const kd_engine* engine);          /* (1) */
uint32_t kd_engine_run_errors(const kd_engine* engine);     /* failed model steps (0) */
const char* kd_engine_model_name(const kd_engine* engine);  /* ("") */

/* A failed engine stays enabled whatever the flag says. */
void kd_engine_set_enabled(kd_engine* engine, int32_t enabled);
/* Returns the mono flag in force afterwards (0 for null). */
int32_t kd_engine_set_mono(kd_engine* engine, int32_t mono);
/* Output level when not muted, clamped to 0..1. */
void kd_engine_set_gate(kd_engine* engine, float level);
void kd_engine_set_policy(kd_engine* engine, uint32_t policy);

/* With a detector: copies its first 4 probabilities into probs (may be null) and returns the muted
 * flag (0 or 1). Without one: zeroes probs and returns 1 when muted (fail closed), else -1. */
int32_t kd_engine_detector_status(const kd_engine* engine, float* probs);
/* The detector's creation error ("" when it loaded or none was asked for). */
const char* kd_engine_detector_error(const kd_engine* engine);

#ifdef __cplusplus
}
#endif

#endif /* KD_ENGINE_H */
