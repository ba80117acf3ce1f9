/* Vision engine: finds persons, their gender and nudity in a screen frame with ONNX models whose
 * metadata carries the kd.vision contract.
 *
 * Every function accepts a null handle and then answers a neutral value. One engine is used by
 * one thread at a time. */
#ifndef KD_VISION_H
#define KD_VISION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a detection. */
enum { KD_MAN = 0, KD_WOMAN = 1, KD_UNSURE = 2, KD_NUDITY = 4 };

/* A detection (and a cover of the tracker): the box normalised to the frame, x0 < x1, y0 < y1. */
typedef struct kd_det {
    float x0, y0, x1, y1;
    int32_t kind;
    float score; /* detector score, or the nudity score for kind 4 */
    float male;  /* male probability; -1 when not classified and for kind 4 */
} kd_det;

#define KD_SHAPE_BANDS 16

/* A person's outline in 16 horizontal bands, relative to the box. */
typedef struct kd_shape {
    int32_t bands; /* 16 when an outline is given, else 0 */
    int32_t flags; /* bit 0: the person continues above, bit 1: below */
    float top, bottom;
    float left[KD_SHAPE_BANDS];  /* -100: open to the left */
    float right[KD_SHAPE_BANDS]; /* 100: open to the right; left > right: empty band */
} kd_shape;

typedef struct kd_vision_config {
    const char* detector_path; /* UTF-8 paths; null or empty: not loaded */
    const char* gender_path;
    const char* nsfw_path;
    int32_t threads; /* intra-op threads; 0 or less means 2 */
    int32_t policy;  /* bit 0: persons and gender; bit 1: whole-frame nudity */
    const char* segmenter_path;
} kd_vision_config;

typedef struct kd_vision_params {
    float score_min;         /* 0.1 */
    float nms_iou;           /* 0.5 */
    float male_clear;        /* 0.999 */
    float nsfw_min;          /* 0.6 */
    int32_t max_classify;    /* 12 */
    int32_t tiles;           /* 3 */
    int32_t tiles_per_frame; /* 0 = all */
    float contain;           /* 0 = off */
    float tile_score_min;    /* 0 */
    int32_t segment_on;      /* 1 */
    float mask_min;          /* 0.15 */
    float mask_cover_min;    /* 0.25 */
    int32_t max_segments;    /* 6 */
    int32_t segment_min_px;  /* 48 */
    int32_t cache_frames;    /* 0 = no gender cache */
} kd_vision_params;

typedef struct kd_vision kd_vision;

/* A new engine, also when models failed to load (see kd_vision_status and kd_vision_error); null
 * only without memory. err (may be null) receives the error text, cut to err_size - 1 bytes. */
kd_vision* kd_vision_create(const kd_vision_config* config, char* err, size_t err_size);
void kd_vision_destroy(kd_vision* v);
void kd_vision_set_policy(kd_vision* v, int32_t policy);
void kd_vision_get_params(const kd_vision* v, kd_vision_params* out);
void kd_vision_set_params(kd_vision* v, const kd_vision_params* params);
/* "no vision" for null. */
const char* kd_vision_error(const kd_vision* v);
/* The last nudity score; -1 before the classifier ran and for null. */
float kd_vision_last_nsfw(const kd_vision* v);
/* 3 for null; bit 0: persons asked for and no detector; bit 1: nudity asked for and no
 * classifier. */
int32_t kd_vision_status(const kd_vision* v);

/* Finds persons (largest first) and, with nsfw non-zero, whole-frame nudity (last) in a frame of
 * 32-bit pixels whose bytes 0, 1, 2 are red, green, blue. Answers the records written, or -1:
 * at once for bad arguments (width or height below 8, stride below 4 x width, capacity below 1),
 * after the work when a model run failed (the reason is in kd_vision_error). */
int32_t kd_vision_detect(kd_vision* v, const uint8_t* px, int32_t w, int32_t h, int32_t stride,
                         int32_t nsfw, kd_det* out, int32_t cap);
/* The same, with an outline for each person when a segmenter is loaded (shapes may be null). */
int32_t kd_vision_detect_shapes(kd_vision* v, const uint8_t* px, int32_t w, int32_t h,
                                int32_t stride, int32_t nsfw, kd_det* out, kd_shape* shapes,
                                int32_t cap);

#ifdef __cplusplus
}
#endif

#endif
