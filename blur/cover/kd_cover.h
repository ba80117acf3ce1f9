/* Cover tracker: turns the detections of one screen, frame after frame, into a steady list of
 * covers. It keeps covers up while the detector flickers, follows people who move and content
 * that scrolls, drops covers when the content changes, holds a whole-screen cover after nudity
 * and merges covers that nearly touch.
 *
 * Mode 0 (covers_visible 0): the frames show what lies under the covers. Mode 1: the frames show
 * the covers themselves, so covers are held until the content around them changes.
 *
 * Every function accepts a null handle. One tracker is used by one thread at a time; an update
 * allocates nothing and reads the frame at 48 x 32 x 9 points whatever its size. */
#ifndef KD_COVER_H
#define KD_COVER_H

#include <stdint.h>

#include "kd_vision.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths are fractions of the frame's width or height, times are ms. */
typedef struct kd_cover_params {
    float margin;        /* 0.2: cover margin per side, share of the box's width or height */
    float margin_min;    /* 0.015: least margin per side */
    float lead_ms;       /* 120: look-ahead of a moving person (mode 0) */
    float lost_ms;       /* 500: a track not seen for longer is dropped (mode 0) */
    float nudity_ms;     /* 1500: whole-screen hold after nudity; twice this in mode 1 */
    float scene_change;  /* 0.12: mean brightness change that drops all covers (mode 1) */
    float merge_gap;     /* 0.3: covers this share of the smaller height apart are merged */
    float shape_margin;  /* 0.1: margin of outline pieces */
    float bridge_gap;    /* 0.3: outline covers nearer than this get a bridge */
    float open_extend;   /* 0.8: an open outline reaches this share of its height further */
    float jitter;        /* 0.08: a move below this share of the box counts as jitter (mode 0) */
    float shrink;        /* 0.15: share of a jitter shrink applied per update (mode 0) */
    float still;         /* 0.03: a frame whose largest cell change is below this is still */
    float nudity_max_ms; /* 60000: cap of the growing nudity hold (mode 1); 0 or less: no growth */
    float blind_ms;      /* 3000: covers stay this long while the screen cannot be seen (mode 1) */
    float blind_max_ms;  /* 24000: cap of the growing blind hold */
} kd_cover_params;

typedef struct kd_cover kd_cover;

/* Kinds of the covers given out: 4 the whole-screen nudity cover, 1 (woman), 3, 2 (unsure) a
 * person; 16 + a person kind a piece of an outline cover or a bridge. */
#define KD_COVER_PIECE 16

kd_cover* kd_cover_create(int32_t covers_visible);
void kd_cover_destroy(kd_cover* c);
void kd_cover_get_params(const kd_cover* c, kd_cover_params* out);
void kd_cover_set_params(kd_cover* c, const kd_cover_params* params);
/* Forgets everything but the mode and the parameters. */
void kd_cover_reset(kd_cover* c);
/* Forgets the covers of kinds a policy no longer asks for: persons without bit 0, the nudity
 * hold without bit 1. */
void kd_cover_set_policy(kd_cover* c, int32_t policy);

/* One frame: pixels as given to kd_vision_detect (may be null or smaller than 8 x 8: then only
 * the detections and the clock count), its detections (n of 0 or less: none) and room for cap
 * covers. Answers the number of covers written; 0 and no change for a null array or cap < 1. */
int32_t kd_cover_update(kd_cover* c, double now, const uint8_t* px, int32_t w, int32_t h,
                        int32_t stride, const kd_det* dets, int32_t n, kd_det* out, int32_t cap);
/* The same with an outline per detection (shapes may be null). */
int32_t kd_cover_update_shapes(kd_cover* c, double now, const uint8_t* px, int32_t w, int32_t h,
                               int32_t stride, const kd_det* dets, const kd_shape* shapes,
                               int32_t n, kd_det* out, int32_t cap);

#ifdef __cplusplus
}
#endif

#endif
