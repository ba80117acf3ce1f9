// What the main thread and the worker share: the settings, the job and result hand-off, the
// worker's status and the per-screen slots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kb_layout.h"
#include "kb_platform.h"
#include "kd_cover.h"
#include "kd_vision.h"

#include "kb_control.h"

namespace kb_prog {

constexpr int kMaxScreens = 8;
constexpr int kMaxCovers = 512;
constexpr int kMaxShown = 513;
constexpr int kMaxPaints = 520;

struct Slot {
    kb_geom geom{};
    int fw = 0, fh = 0;
    uint8_t* frame = nullptr;
    int has_frame = 0;
    kd_det shown[kMaxShown];
    int nshown = 0;
    kd_det before[kMaxShown];
    int nbefore = 0;
    kd_det covers[kMaxCovers];
    int ncovers = 0;
    kb_cellset* cells = nullptr;  // one per cover
    kb_paint* paints = nullptr;   // the list last sent to the overlay
    int npaints = 0;
    kb_cellset* painted = nullptr;  // the cells of each entry of that list, by position
    kb_passes passes{};
    double last_pass = 0;
    int grab_failures = 0;
    // The worker's.
    kd_cover* tracker = nullptr;
    kb_thumb thumb{};
    int has_thumb = 0;
};

struct Shared {
    int policy = 3, strictness = 0, fail_cover = 1;
    float nsfw_score = 0;
    int fake_nudity = 0, threads = 1;
    char det_path[1024] = "", gender_path[1024] = "", nsfw_path[1024] = "";
    std::mutex mu;
    std::condition_variable cv;
    // The job.
    int job_screen = -1;
    uint8_t* job_frame = nullptr;  // 640 x 640 x 4
    int job_w = 0, job_h = 0;
    double job_time = 0;
    int job_nsfw = 0;
    kd_det job_items[2 * kMaxShown];
    int job_nitems = 0;
    kb_geom job_geom{};
    // The result.
    int result_screen = -1;
    int result_failed = 0;
    kd_det result_covers[kMaxCovers];
    kb_cellset* result_cells = nullptr;
    int result_n = 0;
    // The worker's status.
    double job_start = 0;
    int creating = 0;
    int engine_policy = 0;  // the policy the engine was made for
    int models_failed = 0;
    char models_error[256] = "";
    int slow = 0, tiles = 3;
    double avg_ms = 0;
    int frames = 0;
    double frame_ms = 0;
    // Requests to the worker.
    int covers_visible = 1, reset = 0, quit = 0;
    int worker_running = 0;
    // Screens (the main thread's, except for the trackers and thumbnails).
    Slot slots[kMaxScreens];
    int nscreens = 0;
};

extern Shared* B;
extern kb_capture* cap;
extern kb_overlay* ov;
extern int g_test;
extern int g_fail;

int setup_screens();
void redraw(int index, int force);
void free_screens();
void worker_reset_screens();
void worker(const kb_platform* p);

}  // namespace kb_prog
