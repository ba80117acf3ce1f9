/* The back-end records of the blur program: a screen capture and the cover windows, each a
 * record of a name, an error text and a table of operations, and the platform record that the
 * main loop is given (back-end factories, the clock and the wait), so that tests can run it on
 * in-memory fakes and a virtual clock. */
#ifndef KB_PLATFORM_H
#define KB_PLATFORM_H

#include <stdint.h>

#include "kb_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A monitor in desktop pixels; scale = its horizontal DPI / 160, or 0.6 when unknown. */
typedef struct kb_geom {
    int x, y, width, height;
    float scale;
} kb_geom;

typedef struct kb_capture kb_capture;
struct kb_capture {
    const char* name;
    char error[256];
    int (*count)(kb_capture*);
    int (*geometry)(kb_capture*, int i, kb_geom* out);
    /* Frames are red, green, blue, 255 bytes, stride width x 4, long side at most 640; valid
     * until the next grab of the screen. 1 new frame, 0 nothing new, -1 error. */
    int (*grab)(kb_capture*, int i, const uint8_t** rgba, int* w, int* h);
    int (*fd)(kb_capture*);       /* -1 or a descriptor to wait on */
    int (*dispatch)(kb_capture*); /* 1 when the monitors changed */
    int (*ready)(kb_capture*);    /* 0 ready, 1 not yet, -1 lost */
    int share_dialog;
    int skip_selftest; /* the back end cannot see windows: no self-test */
    void (*destroy)(kb_capture*);
};

typedef struct kb_overlay kb_overlay;
struct kb_overlay {
    const char* name;
    char error[256];
    int (*sync)(kb_overlay*, const kb_geom* g, int n); /* one cover window per screen; 1 or 0 */
    void (*draw)(kb_overlay*, int i, const kb_paint* p, int n, const kb_cellset* cells);
    void (*keep_on_top)(kb_overlay*);
    int (*fd)(kb_overlay*);
    int (*dispatch)(kb_overlay*);
    void (*destroy)(kb_overlay*);
    int excluded; /* the cover windows are left out of captures; only ever drops to 0 */
};

typedef struct kb_platform {
    kb_capture* (*capture_new)(char* err, int size);
    kb_overlay* (*overlay_new)(char* err, int size);
    double (*now_ms)(void);
    int (*wait)(int cap_fd, int ov_fd, int timeout_ms, int* input);
    /* Takes buffered input bytes as kb_sys_read_stdin does; null means kb_sys_read_stdin. */
    int (*read_input)(char* buf, int size);
} kb_platform;

#ifdef __cplusplus
}
#endif

#endif
