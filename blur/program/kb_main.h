/* The blur program: options, the still-image capture, the main loop with its phases, the worker
 * thread and the screen slots. main() hands in the live back ends; tests hand in fakes. */
#ifndef KB_MAIN_H
#define KB_MAIN_H

#include "kb_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KB_USAGE                                                                       \
    "usage: kd-blur [--models DIR] [--policy N] [--strictness N] [--fail-cover 0|1]\n" \
    "               [--backend auto|x11|wayland] [--token-file PATH] [--threads N] "   \
    "[--nsfw-score F]\n"                                                               \
    "               [--stats-ms N] [--dump-frame PATH]\n"

typedef struct kb_options {
    char models[1024]; /* empty: search beside the program */
    int policy, strictness, fail_cover, threads, fake_nudity;
    float nsfw_score;
    double stats_ms, duty;
    char capture_ppm[1024]; /* empty: live capture */
    char dump_frame[1024];  /* empty: no dump */
} kb_options;

/* Defaults, then the option pairs of argv[1..]. 1 on success, 0 for a missing value or an
 * unknown option. */
int kb_parse_options(int argc, char** argv, kb_options* o);

/* The models folder for a program folder: "models/vision" when exe_dir is empty or 1004 bytes or
 * longer, exe_dir/models/vision when its detector file exists, else exe_dir/../models/vision. */
void kb_models_dir(const char* exe_dir, int (*exists)(const char* path), char* out, int size);

/* The still-image capture over a binary 8-bit PPM; null with the reason in err. */
#define KB_PPM_MAX_SIDE 16384
kb_capture* kb_ppm_capture_new(const char* path, char* err, int size);

/* Runs the program: exit code 0 after an orderly stop, 1 when the system layer or the buffers
 * cannot be made, 2 for a bad command line. */
int kb_main(int argc, char** argv, const kb_platform* p);

/* The descriptor the input reader takes (standard input unless a test says otherwise). */
extern int kb_main_input_fd;
/* 1 while the worker has a job or is making an engine (tests wait for it to settle). */
int kb_main_worker_busy(void);

#ifdef __cplusplus
}
#endif

#endif
