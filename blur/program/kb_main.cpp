// The blur program's main thread: options, the still-image capture, start-up, the loop with its
// phases (waiting for capture, self-test, running, halted), hand-offs to the worker, the state
// evaluation and the statistics lines.
#include "kb_main.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "blur_shared.h"
#include "kb_control.h"
#include "kb_sys.h"

// The descriptor that kb_main hands to kb_sys_init_fd, so a caller wanting another input must set
// it before calling kb_main.
int kb_main_input_fd = 0;

namespace kb_prog {

// Exists only from its allocation in kb_main until the end of that call, and is null outside that
// span; kb_main_worker_busy relies on this to answer 0.
Shared* B = nullptr;
kb_capture* cap = nullptr;
kb_overlay* ov = nullptr;
// 1 from phase0 until selftest decides. Both change it first and then force a redraw, because the
// redraw is what puts the change on screen.
int g_test = 0;
// The fail mode last applied by evaluate, which redraws only when the newly computed mode differs
// from it.
int g_fail = 0;

}  // namespace kb_prog

using namespace kb_prog;

namespace {

// Copies with truncation and always ends the text when size is positive; a null source becomes an
// empty string, and a size of zero or less leaves dst untouched.
void copy_text(char* dst, int size, const char* src) {
    if (size <= 0) return;
    std::snprintf(dst, static_cast<size_t>(size), "%s", src ? src : "");
}

// ---- the still-image capture ----

struct Ppm {
    // Must stay the first member: the callbacks cast the kb_capture pointer they receive straight
    // back to Ppm.
    kb_capture base;
    uint8_t* frame = nullptr;
    int fw = 0, fh = 0;  // the downscaled frame
    int w = 0, h = 0;    // the picture
    // Set by the first grab, so the picture is delivered as a new frame exactly once.
    bool given = false;
};

int ppm_count(kb_capture*) {
    return 1;
}
int ppm_geometry(kb_capture* c, int i, kb_geom* out) {
    const Ppm* p = reinterpret_cast<Ppm*>(c);
    if (i != 0 || !out) return 0;
    *out = {0, 0, p->w, p->h, 0.6f};
    return 1;
}
// Answers 1 once and 0 from then on. Later passes over the picture therefore come from the copy
// that handoff keeps in the slot, not from here.
int ppm_grab(kb_capture* c, int i, const uint8_t** rgba, int* w, int* h) {
    Ppm* p = reinterpret_cast<Ppm*>(c);
    if (i != 0) return -1;
    if (p->given) return 0;
    p->given = true;
    *rgba = p->frame;
    *w = p->fw;
    *h = p->fh;
    return 1;
}
int ppm_fd(kb_capture*) {
    return -1;
}
// Serves as both dispatch and ready, since 0 means "monitors unchanged" for the one and "ready"
// for the other.
int ppm_zero(kb_capture*) {
    return 0;
}
void ppm_destroy(kb_capture* c) {
    Ppm* p = reinterpret_cast<Ppm*>(c);
    std::free(p->frame);
    delete p;
}

}  // namespace

kb_capture* kb_ppm_capture_new(const char* path, char* err, int size) {
    // Both messages are prepared up front because several exits share them: one for a file that
    // cannot be opened or has a wrong header, one for short pixel data or lack of memory.
    char bad_format[1100], bad_read[1100];
    std::snprintf(bad_format, sizeof bad_format, "cannot read %s (binary PPM, 8 bit)", path);
    std::snprintf(bad_read, sizeof bad_read, "cannot read %s", path);
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        copy_text(err, size, bad_format);
        return nullptr;
    }
    int w = 0, h = 0, maxval = 0;
    // Each side is capped so that the byte counts below can never overflow or ask for absurd
    // amounts of memory.
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || w <= 1 || h <= 1 ||
        w > KB_PPM_MAX_SIDE || h > KB_PPM_MAX_SIDE || maxval != 255 || std::fgetc(f) == EOF) {
        std::fclose(f);
        copy_text(err, size, bad_format);
        return nullptr;
    }
    // The header check has already consumed the single byte after the maximum value, so the file
    // position is at the first pixel. A 4 x 2 picture gives n = 8, hence 24 bytes to read and 32
    // bytes of words.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(n * 3));
    uint32_t* words = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    Ppm* p = new (std::nothrow) Ppm;
    // The allocations are tested before fread, so a failed one is never read into. The clean-up
    // below can free all three unconditionally because free and delete accept null.
    const bool ok = rgb && words && p && std::fread(rgb, 1, n * 3, f) == n * 3;
    std::fclose(f);
    if (!ok) {
        std::free(rgb);
        std::free(words);
        delete p;
        copy_text(err, size, bad_read);
        return nullptr;
    }
    // Packs each pixel as one number with red in bits 16-23, green in 8-15 and blue in 0-7,
    // matching the shifts {16, 8, 0} given to kb_downscale. The bytes 1, 2, 3 become 0x010203.
    for (size_t k = 0; k < n; ++k) {
        words[k] = static_cast<uint32_t>(rgb[3 * k]) << 16 |
                   static_cast<uint32_t>(rgb[3 * k + 1]) << 8 | rgb[3 * k + 2];
    }
    std::free(rgb);
    kb_scale_size(w, h, 640, &p->fw, &p->fh);
    p->frame = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(p->fw) * p->fh * 4));
    if (!p->frame) {
        std::free(words);
        delete p;
        copy_text(err, size, bad_read);
        return nullptr;
    }
    kb_downscale(reinterpret_cast<const uint8_t*>(words), w, h, w * 4, {16, 8, 0}, p->frame, p->fw,
                 p->fh, p->fw * 4);
    std::free(words);
    p->w = w;
    p->h = h;
    // The base has no default initialiser, so without this its error text, share_dialog and any
    // operation not assigned below would hold garbage.
    std::memset(&p->base, 0, sizeof p->base);
    p->base.name = "ppm";
    p->base.count = ppm_count;
    p->base.geometry = ppm_geometry;
    p->base.grab = ppm_grab;
    p->base.fd = ppm_fd;
    p->base.dispatch = ppm_zero;
    p->base.ready = ppm_zero;
    // A still picture can never show the test marker, so phase0 goes straight to running.
    p->base.skip_selftest = 1;
    p->base.destroy = ppm_destroy;
    return &p->base;
}

// ---- options ----

int kb_parse_options(int argc, char** argv, kb_options* o) {
    // Options come strictly in pairs of name and value. A name without a value or an unknown name
    // answers 0, while a bad value is clamped, masked or replaced. --backend and --token-file are
    // accepted and their values ignored.
    std::memset(o, 0, sizeof *o);
    o->policy = 3;
    o->fail_cover = 1;
    o->threads = 1;
    o->stats_ms = 5000;
    o->duty = 0.5;
    for (int i = 1; i < argc; i += 2) {
        const char* k = argv[i];
        if (i + 1 >= argc) return 0;
        const char* v = argv[i + 1];
        if (!std::strcmp(k, "--models")) {
            copy_text(o->models, sizeof o->models, v);
        } else if (!std::strcmp(k, "--policy")) {
            // Keeps the two lowest bits, so 5 becomes 1 and -1 becomes 3; text that is not a
            // number gives 0.
            o->policy = std::atoi(v) & 3;
        } else if (!std::strcmp(k, "--strictness")) {
            o->strictness = std::clamp(std::atoi(v), 0, 2);
        } else if (!std::strcmp(k, "--fail-cover")) {
            o->fail_cover = std::atoi(v) != 0;
        } else if (!std::strcmp(k, "--backend") || !std::strcmp(k, "--token-file")) {
        } else if (!std::strcmp(k, "--threads")) {
            o->threads = std::max(1, std::atoi(v));
        } else if (!std::strcmp(k, "--nsfw-score")) {
            o->nsfw_score = static_cast<float>(std::atof(v));
        } else if (!std::strcmp(k, "--fake-nudity")) {
            o->fake_nudity = std::atoi(v) != 0;
        } else if (!std::strcmp(k, "--stats-ms")) {
            o->stats_ms = std::atof(v);
            // Written as a negated comparison so that a NaN from atof also ends up as 100.
            if (!(o->stats_ms > 100)) o->stats_ms = 100;
        } else if (!std::strcmp(k, "--duty")) {
            o->duty = std::atof(v);
            // Out of range or NaN falls back to one half. The lower bound also keeps the 1 / duty
            // in collect finite, at most 20.
            if (!(o->duty >= 0.05 && o->duty <= 1)) o->duty = 0.5;
        } else if (!std::strcmp(k, "--capture-ppm")) {
            copy_text(o->capture_ppm, sizeof o->capture_ppm, v);
        } else if (!std::strcmp(k, "--dump-frame")) {
            copy_text(o->dump_frame, sizeof o->dump_frame, v);
        } else {
            return 0;
        }
    }
    return 1;
}

// Looks for the person model below exe_dir and, if it is absent there, answers the models
// directory one level up without probing it. An unknown or overlong exe_dir gives the relative
// path.
void kb_models_dir(const char* exe_dir, int (*exists)(const char* path), char* out, int size) {
    const size_t len = exe_dir ? std::strlen(exe_dir) : 0;
    // With at most 1003 bytes, the longer result adds 17 characters and a terminator, 1021 in all,
    // which fits the 1024 bytes that kb_main passes.
    if (len == 0 || len >= 1004) {
        copy_text(out, size, "models/vision");
        return;
    }
    char probe[1100];
    std::snprintf(probe, sizeof probe, "%s/models/vision/person_yolox_nano.onnx", exe_dir);
    std::snprintf(out, static_cast<size_t>(size),
                  exists(probe) ? "%s/models/vision" : "%s/../models/vision", exe_dir);
}

// Tells whether the worker still has something to finish: a job, an engine being made, a reset, or
// a policy its engine does not match yet. Policy 0 needs no engine, so a mismatch is not counted
// then.
int kb_main_worker_busy(void) {
    if (!B) return 0;
    std::lock_guard<std::mutex> lock(B->mu);
    if (!B->worker_running) return 0;
    return B->job_screen >= 0 || B->creating || B->reset ||
           (B->policy != 0 && B->policy != B->engine_policy);
}

namespace {

int policy_now() {
    std::lock_guard<std::mutex> lock(B->mu);
    return B->policy;
}

int file_exists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

void redraw_all(int force) {
    for (int i = 0; i < B->nscreens; ++i)
        redraw(i, force);
}

// Writes a binary PPM, taking three of each pixel's four bytes and dropping the last. A file that
// cannot be opened is skipped silently.
void write_dump(const char* path, const uint8_t* px, int w, int h) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int k = 0; k < w * h; ++k)
        std::fwrite(px + 4 * k, 1, 3, f);
    std::fclose(f);
}

// Holds the loop's locals across iterations.
struct Loop {
    const kb_platform* p;
    kb_options opt;
    // 0 waiting for the capture, 1 self-test, 2 running, 3 halted. Nothing leaves phase 3, which
    // lasts until the program is told to quit.
    int phase = 0;
    int visible_result = 1;
    // The screen whose job is with the worker, or -1. While it is set, run starts no other job, so
    // at most one is outstanding.
    int job_out = -1;
    int next_screen = 0;
    // Rounds of handoff in a row that found nothing to send.
    int idle = 0;
    int model_failures = 0;
    double last_handoff = 0, next_grab = 0, next_check = 0, test_deadline = 0;
    // When the present run of failures began, with 0 meaning that nothing is failing.
    double fail_start = 0;
    int last_policy = 0;
    double period_start = 0, period_cpu = 0, next_stats = 0, next_beat = 0;
    kb_line_buf lines{};
    int last_grab = 0;
    bool dump_pending = false;

    double now() const { return p->now_ms(); }
    // The first 20 empty rounds are 50 ms apart, about one second in all; after that the screens
    // are polled every 250 ms until a job resets idle.
    void idle_backoff(double t) {
        next_grab = t + (idle <= 19 ? 50 : 250);
        ++idle;
    }
    bool read_input();
    void monitor_change();
    void phase0(double t);
    bool selftest(double t);
    void collect(double t);
    void handoff(double t);
    void evaluate(double t);
    void stats(double t);
    int run();
};

// Reads standard input and runs its commands; false when the loop must end.
bool Loop::read_input() {
    int (*reader)(char*, int) = p->read_input ? p->read_input : kb_sys_read_stdin;
    int room = kb_lines_room(&lines);
    if (room > 0) {
        // One read per call. 0 means the input has ended, which quits the program; a negative
        // count adds nothing, but lines already buffered are still run.
        const int n = reader(kb_lines_end(&lines), room);
        if (n == 0) {
            kb_quit = 1;
            return false;
        }
        if (n > 0) kb_lines_added(&lines, n);
    }
    char line[KB_LINE_MAX + 1];
    while (kb_lines_next(&lines, line)) {
        // The command works on a copy, which is stored under one lock only when it reports a
        // change, so the worker cannot see half of a new setting.
        kb_values v;
        {
            std::lock_guard<std::mutex> lock(B->mu);
            v = {B->policy, B->strictness, B->fail_cover};
        }
        const int r = kb_command(line, &v);
        if (r == 1) {
            {
                std::lock_guard<std::mutex> lock(B->mu);
                B->policy = v.policy;
                B->strictness = v.strictness;
                B->fail_cover = v.fail_cover;
            }
            B->cv.notify_all();
            // Covers every slot, used or not, because the new settings apply to pictures that were
            // examined under the old ones.
            for (int i = 0; i < kMaxScreens; ++i)
                B->slots[i].passes.forced = 1;
        } else if (r == 2) {
            kb_quit = 1;
        }
    }
    return !kb_quit;
}

// The monitors changed: rebuild the screens once the worker is not using them, and drop any
// result made for the old set.
void Loop::monitor_change() {
    // Polls with the lock released between tries, since the worker needs it to finish. The idle
    // check, the discarding of the result and the reset request share one lock, so no result can
    // slip in between them.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(B->mu);
            if (B->job_screen < 0 && !B->creating) {
                B->result_screen = -1;
                B->reset = 1;
                break;
            }
        }
        kb_sys_sleep_ms(5);
    }
    B->cv.notify_all();
    // The discarded result will never reach collect, which normally clears this; left set, it
    // would stop all further jobs.
    job_out = -1;
    if (!setup_screens()) {
        set_state(KB_STATE_NO_OVERLAY, ov->error);
        phase = 3;
        return;
    }
    redraw_all(1);
}

void Loop::phase0(double t) {
    // 1 keeps waiting and a negative value halts. The screens are set up only at 0, when the
    // capture can be asked about its monitors.
    const int r = cap->ready(cap);
    if (r == 1) {
        set_state(KB_STATE_STARTING, cap->share_dialog ? "share_dialog" : "");
        return;
    }
    if (r < 0) {
        set_state(KB_STATE_NO_CAPTURE, cap->error);
        phase = 3;
        return;
    }
    if (r > 1) return;
    if (!setup_screens()) {
        set_state(KB_STATE_NO_OVERLAY, ov->error);
        phase = 3;
        return;
    }
    if (!cap->skip_selftest) {
        g_test = 1;
        redraw_all(1);
        // The marker has 1.5 s to appear, with the first look after 50 ms so that the window has
        // time to be drawn.
        test_deadline = t + 1500;
        next_grab = t + 50;
        phase = 1;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(B->mu);
        B->covers_visible = 0;
        B->reset = 1;
    }
    B->cv.notify_all();
    visible_result = 0;
    next_grab = t;
    phase = 2;
}

// Answers true once it has decided, whether the outcome is running or halted, and false while it
// is still looking.
bool Loop::selftest(double t) {
    bool seen = false;
    if (t >= next_grab) {
        if (B->nscreens >= 1) {
            const uint8_t* px = nullptr;
            int w = 0, h = 0;
            last_grab = cap->grab(cap, 0, &px, &w, &h);
            if (last_grab >= 1 && px) {
                const Slot& s0 = B->slots[0];
                // The last paint on screen 0 is taken as the marker, and its centre is probed as
                // fractions of the monitor because the frame is scaled down. With a width of 24 on
                // 1920 x 1080, half is 12 and the point is 12/1920 = 0.00625 across and 0.5 +
                // 12/1080 = 0.511 down.
                const double half = s0.npaints > 0 ? s0.paints[s0.npaints - 1].width / 2.0 : 12.0;
                seen = kb_has_magenta(px, w, h, w * 4, static_cast<float>(half / s0.geom.width),
                                      static_cast<float>(0.5 + half / s0.geom.height)) != 0;
            }
        }
        // Also without a screen: the wait's deadline is the next grab, which must move on.
        next_grab = t + 50;
    }
    if (!seen && t < test_deadline) return false;
    g_test = 0;
    redraw_all(1);
    // Judged by the latest grab: if that one failed, the missing marker says nothing about the
    // window, so the capture is blamed.
    if (last_grab < 0) {
        set_state(KB_STATE_NO_CAPTURE, cap->error);
        phase = 3;
        return true;
    }
    // Not seeing the marker is acceptable when the overlay is left out of captures. In that case
    // covers_visible becomes 0, as it does for a back end without a self-test.
    if (seen || ov->excluded) {
        {
            std::lock_guard<std::mutex> lock(B->mu);
            B->covers_visible = seen ? 1 : 0;
            B->reset = 1;
        }
        B->cv.notify_all();
        visible_result = seen ? 1 : 0;
        next_grab = t;
        phase = 2;
        return true;
    }
    set_state(KB_STATE_NO_OVERLAY,
              "self-test: the blur's window did not show up on screen (another window or the "
              "desktop stays above it?)");
    phase = 3;
    return true;
}

// Takes the worker's result, if there is one, into its slot and frees the hand-off for the next
// job.
void Loop::collect(double t) {
    int screen = -1;
    {
        std::lock_guard<std::mutex> lock(B->mu);
        kb_sys_drain();
        if (B->result_screen < 0) return;
        screen = B->result_screen;
        // A result for a job sent before the policy became 0 must not bring covers back, so it
        // counts as empty.
        const int n = B->policy == 0 ? 0 : B->result_n;
        if (screen < B->nscreens) {
            Slot& s = B->slots[screen];
            bool had = false, has = false;
            // The old covers must be examined before the copy below overwrites them, as
            // kb_pass_done wants both the earlier and the new finding.
            for (int k = 0; k < s.ncovers; ++k)
                had = had || s.covers[k].kind == KD_NUDITY;
            for (int k = 0; k < n; ++k)
                has = has || B->result_covers[k].kind == KD_NUDITY;
            kb_pass_done(&s.passes, had, has);
            std::memcpy(s.covers, B->result_covers, sizeof(kd_det) * static_cast<size_t>(n));
            std::memcpy(s.cells, B->result_cells, sizeof(kb_cellset) * static_cast<size_t>(n));
            s.ncovers = n;
        }
        // Counts failures in a row; one good result clears it. evaluate treats three as failing.
        model_failures = B->result_failed ? model_failures + 1 : 0;
        B->result_screen = -1;
        const double d = t - last_handoff;
        // Rests in proportion to the time the job took and keeps hand-offs at least 50 ms apart.
        // With duty 0.5 a job of 100 ms is followed by 100 ms of rest; with duty 1 a job of 30 ms
        // is followed by 20 ms.
        next_grab = t + std::max(d * (1 / opt.duty - 1), 50 - d);
    }
    job_out = -1;
    // Drawn after the lock is released, so the worker is not held up by it.
    if (screen < B->nscreens) redraw(screen, 0);
}

// Sends at most one screen per call, the first in turn with a new picture or a pass that is due.
// If none qualifies, the next attempt is put off.
void Loop::handoff(double t) {
    int policy;
    {
        std::lock_guard<std::mutex> lock(B->mu);
        policy = B->policy;
    }
    if (policy == 0 || t < next_grab) return;
    if (B->nscreens < 1) {
        idle_backoff(t);
        return;
    }
    for (int k = 0; k < B->nscreens; ++k) {
        // Starts after the screen served last, so a busy one cannot starve the others. With three
        // screens and next_screen 2 the order is 2, 0, 1; the remainder also copes with a value
        // left from a larger set.
        const int i = (next_screen + k) % B->nscreens;
        Slot& s = B->slots[i];
        const uint8_t* px = nullptr;
        int w = 0, h = 0;
        const int r = cap->grab(cap, i, &px, &w, &h);
        if (r < 0) {
            ++s.grab_failures;
            continue;
        }
        s.grab_failures = 0;
        // The size limit keeps the copy within job_frame, which holds 640 x 640 pixels of four
        // bytes.
        bool fresh = r >= 1 && px && w > 0 && h > 0 && w <= 640 && h <= 640;
        // A back end may report a new frame whose pixels are identical; comparing them avoids
        // examining the same picture again.
        if (fresh && s.has_frame && s.fw == w && s.fh == h &&
            !std::memcmp(s.frame, px, static_cast<size_t>(w) * h * 4)) {
            fresh = false;
        }
        int new_frame = 0;
        if (fresh) {
            const size_t bytes = static_cast<size_t>(w) * h * 4;
            if (!s.frame || s.fw != w || s.fh != h) {
                uint8_t* f = static_cast<uint8_t*>(std::realloc(s.frame, bytes));
                // A failed realloc leaves the old block valid, and the slot keeps its old size to
                // match it.
                if (!f) continue;
                s.frame = f;
            }
            std::memcpy(s.frame, px, bytes);
            s.fw = w;
            s.fh = h;
            s.has_frame = 1;
            s.last_pass = t;
            new_frame = 1;
            if (dump_pending && i == 0) {
                write_dump(opt.dump_frame, s.frame, w, h);
                dump_pending = false;
            }
        } else {
            // An unchanged picture is sent again only when a pass is due or when a nudity cover
            // has stood for more than 500 ms since the last pass.
            bool nudity_shown = false;
            for (int c = 0; c < s.ncovers; ++c)
                nudity_shown |= s.covers[c].kind == KD_NUDITY;
            if (!s.has_frame || !(kb_pass_due(&s.passes, t, (policy & 2) != 0) ||
                                  (nudity_shown && t - s.last_pass > 500))) {
                continue;
            }
            s.last_pass = t;
        }
        {
            std::lock_guard<std::mutex> lock(B->mu);
            // The slot's copy is sent, not px, because an unchanged screen may have delivered no
            // pixels at all.
            std::memcpy(B->job_frame, s.frame, static_cast<size_t>(s.fw) * s.fh * 4);
            B->job_w = s.fw;
            B->job_h = s.fh;
            B->job_time = t;
            B->job_nsfw =
                kb_pass_begin(&s.passes, t, new_frame, (policy & 2) != 0, B->slow ? B->tiles : 0);
            // The shown items come first and the earlier ones follow. Each list holds at most
            // kMaxShown entries, which is why job_items has room for twice that.
            std::memcpy(B->job_items, s.shown, sizeof(kd_det) * static_cast<size_t>(s.nshown));
            std::memcpy(B->job_items + s.nshown, s.before,
                        sizeof(kd_det) * static_cast<size_t>(s.nbefore));
            B->job_nitems = s.nshown + s.nbefore;
            B->job_geom = s.geom;
            // A non-negative screen marks the job as present, and the worker sees it together with
            // the rest because everything is filled in under one lock.
            B->job_screen = i;
        }
        B->cv.notify_all();
        next_screen = i + 1;
        idle = 0;
        job_out = i;
        last_handoff = t;
        return;
    }
    idle_backoff(t);
}

// Runs about every 500 ms: it gathers the signs of failure, derives the fail mode from them,
// redraws if that changed and reports one state.
void Loop::evaluate(double t) {
    int models_failed, creating, policy, fail_cover;
    double job_start;
    char models_error[256];
    {
        // Takes a snapshot, error text included, so that the drawing and reporting below run
        // without the lock.
        std::lock_guard<std::mutex> lock(B->mu);
        models_failed = B->models_failed;
        job_start = B->job_start;
        creating = B->creating;
        policy = B->policy;
        fail_cover = B->fail_cover;
        std::memcpy(models_error, B->models_error, sizeof models_error);
    }
    const bool lost = cap->ready(cap) < 0;
    int failing_monitor = -1;
    for (int i = 0; i < B->nscreens && failing_monitor < 0; ++i) {
        // A single failed grab is tolerated. A successful one sets the count back to 0, so only
        // three in a row count as failing.
        if (B->slots[i].grab_failures >= 3) failing_monitor = i;
    }
    const bool slow = job_start > 0 && t - job_start > 1500;
    bool failing = false;
    if (policy == 0) {
        fail_start = 0;
    } else {
        failing = models_failed || model_failures >= 3 || slow || lost || failing_monitor >= 0;
        // The start is kept across checks so that the duration grows: failing first at 10000 gives
        // 0 then and 500 at the check at 10500.
        if (failing && fail_start == 0) fail_start = t;
        if (!failing) fail_start = 0;
    }
    // A slow frame or repeated model failures are not hard. kb_fail_mode is told the difference
    // along with how long the trouble has lasted.
    const bool hard = models_failed || lost || failing_monitor >= 0;
    const int mode = kb_fail_mode(failing, hard, failing ? t - fail_start : 0, fail_cover);
    if (mode != g_fail) {
        g_fail = mode;
        redraw_all(0);
    }
    ov->keep_on_top(ov);
    int covers = 0;
    for (int i = 0; i < B->nscreens; ++i)
        covers += B->slots[i].ncovers;
    g_covers = covers;
    char text[600] = "";
    if (slow) {
        std::snprintf(text, sizeof text, "a frame has taken %.0f ms", t - job_start);
    } else if (model_failures >= 3) {
        std::snprintf(text, sizeof text, "the models failed on %d frames", model_failures);
    } else if (failing_monitor >= 0) {
        std::snprintf(text, sizeof text, "screen capture failing on monitor %d: %s",
                      failing_monitor + 1, cap->error);
    }
    // Only one state is reported, so the order sets the priority: policy 0 hides all failures, and
    // missing models or a lost capture are named before the general failing state.
    if (policy == 0) {
        set_state(KB_STATE_IDLE, "");
    } else if (models_failed) {
        set_state(KB_STATE_MODELS_MISSING, models_error);
    } else if (lost) {
        set_state(KB_STATE_NO_CAPTURE, cap->error);
    } else if (failing) {
        set_state(KB_STATE_FAILING, text);
    } else if (phase == 1 || creating) {
        set_state(KB_STATE_STARTING, "");
    } else {
        set_state(visible_result ? KB_STATE_ON_COVERS_VISIBLE : KB_STATE_ON, "");
    }
}

void Loop::stats(double t) {
    const double cpu = kb_sys_cpu_ms();
    int frames;
    double total;
    {
        // Reading and clearing under the same lock keeps a frame finished meanwhile from being
        // lost or counted twice.
        std::lock_guard<std::mutex> lock(B->mu);
        frames = B->frames;
        total = B->frame_ms;
        B->frames = 0;
        B->frame_ms = 0;
    }
    // Ten frames totalling 800 ms within 5000 ms give 80 ms per frame and 2 frames per second;
    // 1000 ms of processor time gives 20 percent. Intervals of 1 ms or less are guarded against
    // division by almost nothing.
    const double wall = t - period_start;
    emit(1, frames ? total / frames : 0, wall > 1 ? (cpu - period_cpu) * 100 / wall : 0,
         frames * 1000.0 / (wall > 1 ? wall : 1));
    period_start = t;
    period_cpu = cpu;
    next_stats = t + opt.stats_ms;
}

int Loop::run() {
    while (!kb_quit) {
        const int cap_fd = cap ? cap->fd(cap) : -1;
        const int ov_fd = ov ? ov->fd(ov) : -1;
        double t = now();
        double deadline = next_check;
        // The next grab shortens the wait only when a grab could really happen. Otherwise a time
        // already past would make every wait return at once and the loop would spin.
        if (phase == 1 || (phase == 2 && job_out < 0 && policy_now() != 0)) {
            deadline = std::min(deadline, next_grab);
        }
        // Rounded up so that 0.3 ms left waits 1 ms instead of waking early with nothing to do.
        const int timeout = static_cast<int>(std::clamp(std::ceil(deadline - t), 0.0, 500.0));
        int input = 0;
        if (p->wait(cap_fd, ov_fd, timeout, &input) < 0) break;
        t = now();
        if (input && !read_input()) break;
        if (kb_quit) break;
        if (phase == 3) {
            // Halted: the back ends' queues are still emptied, or their pending events would
            // end every wait at once.
            if (cap) cap->dispatch(cap);
            if (ov) ov->dispatch(ov);
            next_check = t + 500;
            if (t >= next_beat) {
                // The first halted round only starts the timer; later ones repeat the status line
                // every stats_ms, to the nearest wake-up.
                if (next_beat > 0) emit(0, 0, 0, 0);
                next_beat = t + opt.stats_ms;
            }
            continue;
        }
        // A change reported in phase 0 needs no rebuild, as phase0 has yet to set up the screens.
        if (cap->dispatch(cap) == 1 && phase != 0) {
            monitor_change();
            if (phase == 3) continue;
        }
        ov->dispatch(ov);
        if (phase == 0) phase0(t);
        // The self-test's decision ends the iteration.
        if (phase == 1 && selftest(t)) continue;
        if (phase == 3) continue;
        collect(t);
        int policy;
        {
            std::lock_guard<std::mutex> lock(B->mu);
            policy = B->policy;
        }
        if (policy != last_policy) {
            if (policy == 0) {
                // The covers are dropped before the redraw, which would otherwise still find them
                // in the slots.
                for (int i = 0; i < B->nscreens; ++i)
                    B->slots[i].ncovers = 0;
            }
            redraw_all(0);
            last_policy = policy;
        }
        // Placed after collect, so a result taken in this round can be followed by the next job at
        // once if next_grab allows it.
        if (phase == 2 && job_out < 0) handoff(t);
        if (t >= next_check) {
            if (phase == 1 || phase == 2) evaluate(t);
            next_check = t + 500;
            if (t >= next_stats) stats(t);
        }
    }
    return 0;
}

}  // namespace

// Answers 2 for bad options and 1 when initialisation or memory fails. A missing capture or
// overlay is no exit: the loop runs halted, reports the state and still obeys its input, and the
// answer is 0.
int kb_main(int argc, char** argv, const kb_platform* p) {
    kb_options opt;
    if (!kb_parse_options(argc, argv, &opt)) {
        std::fputs(KB_USAGE, stderr);
        return 2;
    }
    char dir[1024];
    if (opt.models[0]) {
        copy_text(dir, sizeof dir, opt.models);
    } else {
        char exe[1100];
        kb_sys_exe_dir(exe, sizeof exe);
        kb_models_dir(exe, file_exists, dir, sizeof dir);
    }
    kb_quit = 0;
    if (!kb_sys_init_fd(kb_main_input_fd)) return 1;

    B = new (std::nothrow) Shared;
    if (!B) {
        kb_sys_shutdown();
        return 1;
    }
    B->policy = opt.policy;
    B->strictness = opt.strictness;
    B->fail_cover = opt.fail_cover;
    B->nsfw_score = opt.nsfw_score;
    B->fake_nudity = opt.fake_nudity;
    B->threads = opt.threads;
    // Each path is cut at 1023 bytes.
    copy_text(B->det_path, sizeof B->det_path,
              (std::string(dir) + "/person_yolox_nano.onnx").c_str());
    copy_text(B->gender_path, sizeof B->gender_path,
              (std::string(dir) + "/gender_v3.onnx").c_str());
    copy_text(B->nsfw_path, sizeof B->nsfw_path,
              (std::string(dir) + "/nsfw_marqo_int8.onnx").c_str());
    // These globals outlive a call, so they are set again here for a process that runs kb_main
    // more than once.
    g_test = 0;
    g_fail = 0;

    g_state = KB_STATE_STARTING;
    g_error[0] = '\0';
    g_backend = "";
    g_overlay = "";
    g_covers = 0;
    emit(0, 0, 0, 0);
    g_backend = "x11";

    char err[256] = "";
    cap = opt.capture_ppm[0] ? kb_ppm_capture_new(opt.capture_ppm, err, sizeof err)
                             : p->capture_new(err, sizeof err);
    char ov_err[256] = "";
    // The overlay is not attempted without a capture, so the state names the first thing that
    // failed.
    ov = cap ? p->overlay_new(ov_err, sizeof ov_err) : nullptr;
    if (ov) g_overlay = ov->name;
    if (!cap) {
        set_state(KB_STATE_NO_CAPTURE, err);
    } else if (!ov) {
        set_state(KB_STATE_NO_OVERLAY, ov_err);
    }

    B->result_cells = static_cast<kb_cellset*>(std::calloc(kMaxCovers, sizeof(kb_cellset)));
    B->job_frame = static_cast<uint8_t*>(std::malloc(640 * 640 * 4));
    int code = 0;
    if (!B->result_cells || !B->job_frame) {
        code = 1;
    } else {
        Loop loop;
        loop.p = p;
        loop.opt = opt;
        loop.dump_pending = opt.dump_frame[0] != '\0';
        std::thread worker_thread;
        const bool started = cap && ov;
        if (started) {
            // Set before the thread starts, so no lock is needed for the worker to see it.
            B->worker_running = 1;
            worker_thread = std::thread(worker, p);
            loop.phase = 0;
        } else {
            loop.phase = 3;
        }
        const double t0 = p->now_ms();
        loop.period_start = t0;
        loop.period_cpu = kb_sys_cpu_ms();
        loop.next_stats = t0 + opt.stats_ms;
        // Starting from the given policy keeps the first running round from taking it for a change
        // and redrawing.
        loop.last_policy = opt.policy;
        loop.run();
        if (started) {
            {
                std::lock_guard<std::mutex> lock(B->mu);
                // Set under the lock so that a worker about to wait cannot miss the wake-up.
                B->quit = 1;
            }
            B->cv.notify_all();
            // The worker uses B, its buffers and the slots, so it must have ended before anything
            // below is released.
            worker_thread.join();
        }
    }
    if (ov) ov->destroy(ov);
    if (cap) cap->destroy(cap);
    ov = nullptr;
    cap = nullptr;
    // Must come before B is deleted, because the slots it works on are part of B.
    free_screens();
    std::free(B->result_cells);
    std::free(B->job_frame);
    delete B;
    B = nullptr;
    kb_sys_shutdown();
    return code;
}
