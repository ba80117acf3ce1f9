/* The blur program's control protocol: command lines on standard input, one JSON state line at a
 * time on standard output, the per-screen pass scheduler and the fail-cover mode. */
#ifndef KB_CONTROL_H
#define KB_CONTROL_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State numbers of the state line. */
enum {
    KB_STATE_STARTING = 0,
    KB_STATE_ON = 1,
    KB_STATE_ON_COVERS_VISIBLE = 2,
    KB_STATE_FAILING = 3,
    KB_STATE_MODELS_MISSING = 4,
    KB_STATE_NO_CAPTURE = 5,
    KB_STATE_NO_OVERLAY = 6,
    KB_STATE_IDLE = 7,
};

/* The values a command may change. */
typedef struct kb_values {
    int policy;     /* 0..3 */
    int strictness; /* 0..2 */
    int fail_cover; /* 0..1 */
} kb_values;

/* Parses one command line ("quit", "policy N", "strictness N", "fail_cover N"): 0 ignored,
 * 1 applied to *values, 2 quit. Malformed lines and values out of range change nothing. */
int kb_command(const char* line, kb_values* values);

/* "starting", "on", "on_covers_visible", "failing", "models_missing", "no_capture",
 * "no_overlay", "idle"; any other number reads "failing". */
const char* kb_state_name(int state);

/* Formats a state line into buf (cut at size) and answers its length. Texts may be null (empty);
 * the error is cut to 510 escaped bytes and the names to 62, never inside a UTF-8 sequence.
 * "uncovered" appears only above 0, ms, cpu and fps only when 0 or more. */
int kb_state_json2(char* buf, int size, int state, const char* error, const char* backend,
                   const char* overlay, int covers, int uncovered, double ms, double cpu,
                   double fps);
int kb_state_json(char* buf, int size, int state, const char* error, const char* backend,
                  const char* overlay, int covers, double ms, double cpu, double fps);

/* The length of the longest prefix of s of at most max bytes that ends on a character boundary
 * (a byte sequence that is not valid UTF-8 counts byte by byte). */
int kb_utf8_prefix(const char* s, int max);

/* The published state. */
extern int g_state;
extern char g_error[256];
extern const char* g_backend;
extern const char* g_overlay;
extern int g_covers;
/* Where state lines go; null means standard output. */
extern FILE* kb_out;

/* Writes the published state as one line and flushes it; with_stats 0 leaves out ms, cpu and
 * fps. A short write or a failed flush sets kb_quit. */
void emit(int with_stats, double ms, double cpu, double fps);
/* Publishes a state and text (null: empty; cut to 255 bytes at a character boundary); writes a
 * line only when either changed. */
void set_state(int state, const char* text);

/* Standard input split into command lines: at most 511 bytes are held; a line end removes its
 * "\n", and 511 bytes without one are thrown away. The caller reads into kb_lines_end for up
 * to kb_lines_room bytes and reports them with kb_lines_added. */
#define KB_LINE_MAX 511
typedef struct kb_line_buf {
    char text[KB_LINE_MAX + 1];
    int len;
} kb_line_buf;

int kb_lines_room(const kb_line_buf* b);
char* kb_lines_end(kb_line_buf* b);
void kb_lines_added(kb_line_buf* b, int n);
/* Moves the next complete line (without "\n", zero-terminated) into line, which holds
 * KB_LINE_MAX + 1 bytes, and answers 1; 0 when no complete line is held. */
int kb_lines_next(kb_line_buf* b, char* line);

/* Pass scheduler of one screen. */
typedef struct kb_passes {
    double last_full; /* time of the last pass that ran the nudity check */
    int full_wanted;  /* a pass skipped a wanted nudity check */
    int extra;        /* passes still to run on the unchanged frame */
    int lost;         /* a nudity cover disappeared after a pass */
    int forced;       /* a command was applied: run a full pass next */
} kb_passes;

void kb_passes_reset(kb_passes* p);
/* Starts a pass and answers whether it runs the whole-frame nudity check. repeat is the vision
 * engine's tile count while frames are slow, else 0. */
int kb_pass_begin(kb_passes* p, double now, int new_frame, int nudity_on, int repeat);
/* Whether an unchanged frame should be run again. */
int kb_pass_due(const kb_passes* p, double now, int nudity_on);
/* Notes the result of a pass: the screen had a nudity cover before it and has one now. */
void kb_pass_done(kb_passes* p, int had_nudity, int has_nudity);

/* 0 normal covers, 1 whole screens covered, 2 a red band at the top. hard: models missing,
 * capture lost or a monitor failing; age: ms since the failure began. */
int kb_fail_mode(int failing, int hard, double age_ms, int fail_cover);

#ifdef __cplusplus
}
#endif

#endif
