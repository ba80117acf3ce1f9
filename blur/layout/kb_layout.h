/* Pixel work of the blur program that is not model work: frame shrinking, the per-screen
 * thumbnail behind the mosaic colours, mosaic cell sets, the paint list of a screen and the
 * renderer of a paint list into 32-bit pixels. Plain functions over caller-owned memory. */
#ifndef KB_LAYOUT_H
#define KB_LAYOUT_H

#include <stdint.h>

#include "kd_vision.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kb_rect {
    int x, y, width, height;
} kb_rect;

/* Paint kinds. */
enum {
    KB_PAINT_MOSAIC = 0, /* a person: the mosaic of its cell set (grey without one) */
    KB_PAINT_NUDITY = 1, /* a nudity cover: grey */
    KB_PAINT_SCREEN = 2, /* the whole screen while detection fails: grey */
    KB_PAINT_BAND = 3,   /* the top band while detection fails: red */
    KB_PAINT_TEST = 4,   /* the self-test square: magenta */
};

typedef struct kb_paint {
    int x, y, width, height; /* screen pixels */
    int kind;
    int index; /* the cover's index for kind 0, else -1 */
} kb_paint;

#define KB_CELLS_MAX 8

typedef struct kb_cellset {
    int columns, rows;   /* 1..8 */
    uint32_t colors[64]; /* row by row; red in bits 16..23, green 8..15, blue 0..7 */
} kb_cellset;

#define KB_THUMB_COLUMNS 160

typedef struct kb_thumb {
    int columns, rows;
    uint8_t* rgb;   /* 3 bytes a pixel */
    uint8_t* valid; /* 1 byte a pixel */
} kb_thumb;

/* Bit shifts of red, green and blue in a 32-bit pixel word. */
typedef struct kb_layout {
    int red, green, blue;
} kb_layout;

#define KB_GREY_R 43
#define KB_GREY_G 45
#define KB_GREY_B 49

/* The working size of a frame: long side at most max, each side even and at least 2. */
void kb_scale_size(int w, int h, int max, int* out_w, int* out_h);
/* Shrinks 32-bit pixels (channels at the layout's shifts) into red, green, blue, 255 bytes with
 * 1..4 taps each way. */
void kb_downscale(const uint8_t* src, int w, int h, int stride, kb_layout layout, uint8_t* dst,
                  int tw, int th, int tstride);
/* 1 and the layout when each mask is one whole byte and all three differ, else 0. */
int kb_layout_from_masks(uint32_t red, uint32_t green, uint32_t blue, kb_layout* out);
/* 1 when the pixel at the normalised point (x, y) is magenta. */
int kb_has_magenta(const uint8_t* frame, int w, int h, int stride, float x, float y);

/* 1 on success; 0 without memory (nothing is kept). */
int kb_thumb_init(kb_thumb* t, int w, int h);
void kb_thumb_free(kb_thumb* t);
/* Refreshes the thumbnail from a frame except under the items (normalised boxes). */
void kb_thumb_update(kb_thumb* t, const uint8_t* frame, int w, int h, int stride,
                     const kd_det* items, int n);

void kb_cell_count(double width_px, double height_px, double cell_px, int* columns, int* rows);
/* The mean colour of the thumbnail under each cell of box (grey 128 without valid pixels). */
void kb_cells(const kb_thumb* t, const kd_det* box, int columns, int rows, uint32_t* colors);

/* The paint list of one screen: covers (or the whole screen in fail mode 1), the red band in
 * fail mode 2, the test square. Answers the number of paints. */
int kb_layout_paint(const kd_det* covers, int n, int width, int height, int fail_mode, int test,
                    int test_size, int band_height, kb_paint* out, int room);

/* Draws paints into 32-bit pixels (stride in pixels); cells are indexed by the paints' cover
 * index and may be null. Later paints overwrite earlier ones. Only one thread may draw at a
 * time. */
void kb_render(uint32_t* bits, int stride_px, const kb_paint* paints, int n,
               const kb_cellset* cells, kb_layout layout, uint32_t alpha);
void kb_draw_cells(uint32_t* bits, int stride_px, kb_rect r, const uint32_t* colors, int columns,
                   int rows, kb_layout layout, uint32_t alpha);
void kb_fill(uint32_t* bits, int stride_px, kb_rect r, uint32_t value);

int kb_to_pixels(const kd_det* boxes, int n, int width, int height, kb_rect* out, int room);
int kb_rects_equal(const kb_rect* a, int na, const kb_rect* b, int nb);
void kb_union(kb_rect* out, const kb_rect* rects, int n);

/* The DPI scale of a monitor: its horizontal DPI / 160, or 0.6 when its width in mm is not known
 * (so 0.6 at 96 DPI). */
float kb_scale_from_mm(int width_px, int width_mm);
/* Sizes that follow a screen's scale: the self-test square (at least 24 px), the red band (at
 * least 6 px) and the mosaic cell (scale x 140, or 84 without a scale). */
int kb_test_size(float scale);
int kb_band_height(float scale);
double kb_cell_px(float scale);

/* The male_clear threshold of a strictness: 0.99 for 1, 0.98 for 2, else 0.999. */
float kb_male_clear(int strictness);

#ifdef __cplusplus
}
#endif

#endif
