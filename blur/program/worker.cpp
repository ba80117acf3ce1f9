// The screen slots (set-up, release, redraw) and the worker thread that runs detection, the
// cover tracker and the mosaic cells on one frame at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blur_shared.h"
#include "kb_sys.h"

namespace kb_prog {

namespace {

// Releases the slot's frame, cells and paint buffers and leaves null pointers, so a second call is
// harmless and redraw() can see that the slot has no paint list. The tracker and thumbnail are
// left alone: worker_reset_screens() releases those.
void free_slot(Slot& s) {
    std::free(s.frame);
    std::free(s.cells);
    std::free(s.paints);
    std::free(s.painted);
    s.frame = nullptr;
    s.cells = nullptr;
    s.paints = nullptr;
    s.painted = nullptr;
}

}  // namespace

void free_screens() {
    if (!B) return;
    for (Slot& s : B->slots)
        free_slot(s);
}

// Rebuilds the slots from the capture's screen list and passes the geometry to the overlay.
// Returns 0 when a buffer cannot be allocated or the overlay's sync fails. With no screens, or a
// negative count, the old buffers still go and sync gets a count of 0.
int setup_screens() {
    int n = cap->count(cap);
    if (n > kMaxScreens) n = kMaxScreens;
    kb_geom g[kMaxScreens] = {};
    if (n < 1) {
        free_screens();
        B->nscreens = n < 0 ? 0 : n;
    } else {
        for (int i = 0; i < n; ++i) {
            // A screen whose geometry cannot be read keeps its slot with zero size, so the indexes
            // of the other screens do not shift.
            if (!cap->geometry(cap, i, &g[i])) g[i] = {0, 0, 0, 0, 0.6f};
        }
        free_screens();
        B->nscreens = n;
        for (int i = 0; i < n; ++i) {
            Slot& s = B->slots[i];
            s.geom = g[i];
            s.has_frame = 0;
            s.fw = s.fh = 0;
            s.nshown = s.nbefore = s.ncovers = s.npaints = 0;
            kb_passes_reset(&s.passes);
            s.last_pass = 0;
            s.grab_failures = 0;
            s.cells = static_cast<kb_cellset*>(std::calloc(kMaxCovers, sizeof(kb_cellset)));
            s.paints = static_cast<kb_paint*>(std::calloc(kMaxPaints, sizeof(kb_paint)));
            s.painted = static_cast<kb_cellset*>(std::calloc(kMaxPaints, sizeof(kb_cellset)));
            if (!s.cells || !s.paints || !s.painted) return 0;
        }
    }
    return ov->sync(ov, g, B->nscreens) ? 1 : 0;
}

void redraw(int index, int force) {
    if (!ov || index < 0 || index >= B->nscreens) return;
    Slot& s = B->slots[index];
    if (!s.paints) return;
    const int m = kb_test_size(s.geom.scale);
    const int band = kb_band_height(s.geom.scale);
    const int test = index == 0 && g_test;
    kb_paint list[kMaxPaints];
    const int n = kb_layout_paint(s.covers, s.ncovers, s.geom.width, s.geom.height, g_fail, test, m,
                                  band, list, kMaxPaints);
    if (!force && n == s.npaints && !std::memcmp(list, s.paints, sizeof(kb_paint) * n)) {
        // A mosaic entry holds the index of its cells, not their colours, so an equal list can
        // still need a redraw. The cells are compared with the copy kept from the last draw.
        bool same = true;
        for (int k = 0; k < n && same; ++k) {
            const kb_paint& e = list[k];
            if (e.kind == KB_PAINT_MOSAIC && e.index >= 0 && e.index < s.ncovers) {
                same = !std::memcmp(&s.cells[e.index], &s.painted[k], sizeof(kb_cellset));
            }
        }
        if (same) return;
    }
    for (int k = 0; k < n; ++k) {
        const kb_paint& e = list[k];
        if (e.kind == KB_PAINT_MOSAIC && e.index >= 0 && e.index < s.ncovers) {
            // painted is indexed by position in the paint list, cells by cover number.
            s.painted[k] = s.cells[e.index];
        }
    }
    std::memcpy(s.paints, list, sizeof(kb_paint) * n);
    s.npaints = n;
    ov->draw(ov, index, s.paints, n, s.cells);
    // The previous draw's covers move to before, so this copy must come ahead of refilling shown.
    std::memcpy(s.before, s.shown, sizeof s.shown);
    s.nbefore = s.nshown;
    int shown = 0;
    if (g_fail == 1) {
        s.shown[shown++] = {0, 0, 1, 1, KD_NUDITY, 1.0f, -1.0f};
    } else {
        for (int k = 0; k < s.ncovers && shown < kMaxCovers; ++k)
            s.shown[shown++] = s.covers[k];
    }
    // Adds the test square at the left edge, starting halfway down. Covers are fractions of the
    // screen, so the pixel size is divided by width and height: with m 96 on 1920x1080, x1 is 0.05
    // and y1 about 0.589. The size check prevents division by zero.
    if (test && s.geom.width > 0 && s.geom.height > 0) {
        s.shown[shown++] = {0,
                            0.5f,
                            static_cast<float>(m) / s.geom.width,
                            0.5f + static_cast<float>(m) / s.geom.height,
                            KD_NUDITY,
                            1.0f,
                            -1.0f};
    }
    s.nshown = shown;
}

void worker_reset_screens() {
    for (Slot& s : B->slots) {
        kd_cover_destroy(s.tracker);
        s.tracker = nullptr;
        if (s.has_thumb) kb_thumb_free(&s.thumb);
        s.has_thumb = 0;
    }
}

namespace {

// Whether at least 90 % of a sparse sample of the frame is the cover grey: then the picture is
// the program's own cover and holds no nudity.
bool mostly_cover_grey(const uint8_t* px, int w, int h) {
    int samples = 0, matches = 0;
    for (int y = 0; y < h; y += 8) {
        for (int x = 0; x < w; x += 8) {
            const uint8_t* q = px + (static_cast<size_t>(y) * w + x) * 4;
            ++samples;
            if (q[0] >= 32 && q[0] <= 54 && q[1] >= 34 && q[1] <= 56 && q[2] >= 38 && q[2] <= 60)
                ++matches;
        }
    }
    // Integer form of the 90 % test. A 1920x1080 frame gives 240 * 135 = 32400 samples and needs
    // 29160 matches; an empty frame gives false.
    return samples > 0 && matches * 10 >= samples * 9;
}

}  // namespace

// Handles one job at a time, holding B->mu except while an engine is being made, a frame is
// processed or the thread shuts down. A job is pending while job_screen is 0 or more; setting it
// to -1 hands the results back.
void worker(const kb_platform*) {
    kd_vision* engine = nullptr;
    int last_policy = 0;
    int tracker_policy = -1;  // the policy the trackers last dropped covers for
    float applied_clear = -1;
    static kd_det dets[kMaxCovers];
    static kd_det covers[kMaxCovers];
    std::unique_lock<std::mutex> lock(B->mu);
    for (;;) {
        // A policy change ends the wait even without a job. Policy 0 needs no engine and the old
        // one is kept, so going from 2 to 0 and back to 2 does not build it again.
        while (!B->quit && !B->reset && B->job_screen < 0 &&
               (B->policy == 0 || B->policy == last_policy) && B->policy == tracker_policy) {
            B->cv.wait(lock);
        }
        if (B->quit) {
            lock.unlock();
            kd_vision_destroy(engine);
            worker_reset_screens();
            return;
        }
        if (B->reset) {
            worker_reset_screens();
            B->reset = 0;
        }
        // Covers of kinds the policy no longer asks for go at once, not when their holds end.
        if (B->policy != tracker_policy) {
            tracker_policy = B->policy;
            for (Slot& s : B->slots) {
                if (s.tracker) kd_cover_set_policy(s.tracker, tracker_policy);
            }
        }
        if (B->policy != 0 && B->policy != last_policy) {
            // B->policy may change while the lock is released, so the engine is recorded under the
            // policy it was built for and a later change is noticed on the next turn of the loop.
            const int policy = B->policy;
            B->creating = 1;
            kd_vision_config cfg{};
            cfg.detector_path = B->det_path;
            cfg.gender_path = B->gender_path;
            cfg.nsfw_path = B->nsfw_path;
            cfg.threads = B->threads;
            cfg.policy = policy;
            lock.unlock();
            // The old engine goes first, so two are not held in memory together.
            kd_vision_destroy(engine);
            char err[256];
            engine = kd_vision_create(&cfg, err, sizeof err);
            lock.lock();
            B->creating = 0;
            if (!engine) {
                B->models_failed = 1;
                std::snprintf(B->models_error, sizeof B->models_error, "out of memory");
            } else {
                B->models_failed = kd_vision_status(engine) != 0;
                std::snprintf(B->models_error, sizeof B->models_error, "%s",
                              B->models_failed ? kd_vision_error(engine) : "");
                kd_vision_params prm;
                kd_vision_get_params(engine, &prm);
                if (B->nsfw_score > 0) prm.nsfw_min = B->nsfw_score;
                if (B->slow) prm.tiles_per_frame = 1;
                kd_vision_set_params(engine, &prm);
                B->tiles = prm.tiles;
            }
            // Set even when creation failed, so the attempt is not repeated until another non-zero
            // policy is chosen.
            last_policy = policy;
            B->engine_policy = policy;
            // A new engine has not been given the male_clear value yet, so this makes the next job
            // set it.
            applied_clear = -1;
            if (B->job_screen < 0) continue;
        }
        if (B->job_screen < 0) continue;
        // A reset may have arrived while the lock was released for engine creation; it must take
        // effect before this job uses a tracker.
        if (B->reset) {
            worker_reset_screens();
            B->reset = 0;
        }
        const float clear = kb_male_clear(B->strictness);
        if (engine && clear != applied_clear) {
            kd_vision_params prm;
            kd_vision_get_params(engine, &prm);
            prm.male_clear = clear;
            kd_vision_set_params(engine, &prm);
            applied_clear = clear;
        }
        const int screen = B->job_screen;
        Slot& s = B->slots[screen];
        if (!s.tracker) {
            s.tracker = kd_cover_create(B->covers_visible);
            // The policy step above reaches existing trackers only, so a new one must be told
            // here.
            if (s.tracker) kd_cover_set_policy(s.tracker, tracker_policy);
            s.has_thumb = kb_thumb_init(&s.thumb, B->job_w, B->job_h);
        }
        B->job_start = B->job_time;
        // The pixels are not copied, and job_time and the job items are read later without the
        // lock. The job's fields and frame must therefore stay unchanged until job_screen is -1
        // again.
        const int w = B->job_w, h = B->job_h, nsfw = B->job_nsfw;
        const uint8_t* px = B->job_frame;
        const kb_geom geom = B->job_geom;
        const bool fake = B->fake_nudity != 0;
        lock.unlock();

        const double t0 = kb_sys_now_ms();
        const double cpu0 = kb_sys_thread_cpu_ms();
        // -1 means no detection result, as opposed to 0 for a frame with nothing found. The
        // tracker receives either value, but only a failed detect call sets the failed flag.
        int n = -1;
        bool failed = false;
        if (engine && last_policy != 0 && fake) {
            if (!nsfw || mostly_cover_grey(px, w, h)) {
                n = 0;
            } else {
                dets[0] = {0, 0, 1, 1, KD_NUDITY, 1.0f, -1.0f};
                n = 1;
            }
        } else if (engine && last_policy != 0) {
            n = kd_vision_detect(engine, px, w, h, w * 4, nsfw, dets, kMaxCovers);
            failed = n < 0;
        }
        int ncovers = 0;
        if (s.tracker) {
            ncovers = kd_cover_update(s.tracker, B->job_time, px, w, h, w * 4, dets, n, covers,
                                      kMaxCovers);
        }
        const double frame_ms = kb_sys_now_ms() - t0;
        if (std::getenv("KD_BLUR_DEBUG")) {
            std::fprintf(stderr, "frame %.1f ms wall, %.1f ms worker cpu, %d dets\n", frame_ms,
                         kb_sys_thread_cpu_ms() - cpu0, n);
        }
        // Updated before the cells are made, so that the mosaic takes its colours from a thumbnail
        // that includes this frame.
        if (s.has_thumb) kb_thumb_update(&s.thumb, px, w, h, w * 4, B->job_items, B->job_nitems);
        const double cell = kb_cell_px(geom.scale);
        for (int k = 0; k < ncovers; ++k) {
            // Cell set k belongs to cover k of result_covers. It is filled without the lock, so it
            // must not be read until the job has ended.
            kb_cellset& c = B->result_cells[k];
            kb_cell_count(geom.width * (covers[k].x1 - covers[k].x0),
                          geom.height * (covers[k].y1 - covers[k].y0), cell, &c.columns, &c.rows);
            kb_cells(s.has_thumb ? &s.thumb : nullptr, &covers[k], c.columns, c.rows, c.colors);
        }

        lock.lock();
        // Running average in which 0 means no sample yet. The first frame counts in full;
        // afterwards an average of 50 and a frame of 100 ms give 55.
        B->avg_ms = B->avg_ms == 0 ? frame_ms : 0.9 * B->avg_ms + 0.1 * frame_ms;
        B->frame_ms += frame_ms;
        ++B->frames;
        // Slow mode is not switched off again here, and engines made later start with it. An
        // average of 58 and a frame of 90 ms give 61.2, which is enough to enter it.
        if (!B->slow && B->avg_ms > 60 && engine) {
            B->slow = 1;
            kd_vision_params prm;
            kd_vision_get_params(engine, &prm);
            prm.tiles_per_frame = 1;
            kd_vision_set_params(engine, &prm);
        }
        std::memcpy(B->result_covers, covers, sizeof(kd_det) * static_cast<size_t>(ncovers));
        B->result_n = ncovers;
        B->result_failed = failed ? 1 : 0;
        B->result_screen = screen;
        // Ends the job under the same lock that published the results, so whoever sees -1 while
        // holding it also sees the complete results.
        B->job_screen = -1;
        B->job_start = 0;
        kb_sys_wake();
    }
}

}  // namespace kb_prog
