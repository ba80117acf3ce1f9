/*
 * Stands in for the real screen: capture and cover-window records are function tables that work on
 * the one Desktop set with use. A draw paints into a screen's covers layer, and the next grab lays
 * that layer over the picture, shrinks the result and hands it out. So use must come before a
 * factory, the clock or the wait, and the Desktop has to outlive the records.
 */
#include <cstring>
#include <new>

#include "kb_fake.h"

namespace kb_fake {

namespace {

Desktop* desk = nullptr;

struct Capture {
    // Has to stay first: the functions get a pointer to it and cast that back to the whole record.
    kb_capture base;
    // One buffer per screen; the pointer a grab gives out holds until the next grab of that screen
    // or the destroy call.
    std::vector<std::vector<uint8_t>> frames;
};

struct Overlay {
    kb_overlay base;
    int screens = 0;
};

void set_error(char* buf, int size, const char* text) {
    if (!buf || size <= 0) return;
    // strncpy writes no terminator when the text fills the room, so the last byte is set by hand:
    // size 5 turns "grab failed" into "grab".
    std::strncpy(buf, text, static_cast<size_t>(size) - 1);
    buf[size - 1] = '\0';
}

int cap_count(kb_capture*) {
    return static_cast<int>(desk->screens.size());
}

int cap_geometry(kb_capture*, int i, kb_geom* out) {
    if (i < 0 || i >= static_cast<int>(desk->screens.size()) || !out) return 0;
    *out = desk->screens[static_cast<size_t>(i)].geom;
    return 1;
}

int cap_grab(kb_capture* c, int i, const uint8_t** rgba, int* w, int* h) {
    Capture* cap = reinterpret_cast<Capture*>(c);
    if (i < 0 || i >= static_cast<int>(desk->screens.size())) return -1;
    // Comes after the index check, so a grab of a screen that does not exist uses up no planned
    // failure.
    if (desk->fail_grabs > 0) {
        --desk->fail_grabs;
        set_error(c->error, sizeof c->error, "grab failed");
        return -1;
    }
    const Screen& s = desk->screens[static_cast<size_t>(i)];
    const int sw = s.geom.width, sh = s.geom.height;
    // What the screen shows: the covers over the picture, unless captures leave them out.
    std::vector<uint32_t> shown(s.picture);
    if (!desk->excluded) {
        for (size_t k = 0; k < shown.size(); ++k) {
            // Any nonzero word counts as painted, even black, because ov_draw sets the alpha bits;
            // the mask takes them off again.
            if (s.covers[k]) shown[k] = s.covers[k] & 0xffffffu;
        }
    }
    int tw, th;
    // A 1280 x 720 screen gives a 640 x 360 frame; smaller screens are not enlarged.
    kb_scale_size(sw, sh, 640, &tw, &th);
    if (cap->frames.size() < desk->screens.size()) cap->frames.resize(desk->screens.size());
    std::vector<uint8_t>& f = cap->frames[static_cast<size_t>(i)];
    f.assign(static_cast<size_t>(tw) * th * 4, 0);
    kb_downscale(reinterpret_cast<const uint8_t*>(shown.data()), sw, sh, sw * 4, {16, 8, 0},
                 f.data(), tw, th, tw * 4);
    *rgba = f.data();
    *w = tw;
    *h = th;
    return 1;
}

int cap_fd(kb_capture*) {
    return -1;
}

int cap_dispatch(kb_capture*) {
    const bool c = desk->changed;
    desk->changed = false;
    return c ? 1 : 0;
}

int cap_ready(kb_capture*) {
    return desk->ready;
}

void cap_destroy(kb_capture* c) {
    delete reinterpret_cast<Capture*>(c);
}

int ov_sync(kb_overlay* o, const kb_geom*, int n) {
    // Noted before the failure test, so failed syncs are recorded too.
    desk->syncs.push_back(n);
    if (desk->sync_fails) {
        set_error(o->error, sizeof o->error, "cannot create the cover window");
        return 0;
    }
    reinterpret_cast<Overlay*>(o)->screens = n;
    return 1;
}

void ov_draw(kb_overlay* o, int i, const kb_paint* p, int n, const kb_cellset* cells) {
    if (i < 0 || i >= reinterpret_cast<Overlay*>(o)->screens ||
        i >= static_cast<int>(desk->screens.size())) {
        return;
    }
    // Copies the paints, so the record stays valid after the caller reuses its list.
    desk->draws.push_back({i, std::vector<kb_paint>(p, p + n)});
    Screen& s = desk->screens[static_cast<size_t>(i)];
    // Each draw replaces the whole layer; without this, covers missing from the new list would
    // stay visible.
    std::fill(s.covers.begin(), s.covers.end(), 0u);
    kb_render(s.covers.data(), s.geom.width, p, n, cells, {16, 8, 0}, 0xff000000u);
}

void ov_keep_on_top(kb_overlay*) {
    ++desk->keep_on_top;
}
int ov_fd(kb_overlay*) {
    return -1;
}
int ov_dispatch(kb_overlay* o) {
    // Passes on an exclusion lost after creation; the flag is never raised again here.
    if (!desk->excluded) o->excluded = 0;
    return 0;
}
void ov_destroy(kb_overlay* o) {
    delete reinterpret_cast<Overlay*>(o);
}

}  // namespace

void Desktop::add_screen(int x, int y, int w, int h, float scale, uint32_t rgb) {
    Screen s;
    s.geom = {x, y, w, h, scale};
    s.picture.assign(static_cast<size_t>(w) * h, rgb);
    s.covers.assign(static_cast<size_t>(w) * h, 0u);
    screens.push_back(std::move(s));
}

void Desktop::fill(int screen, int x0, int y0, int x1, int y1, uint32_t rgb) {
    Screen& s = screens[static_cast<size_t>(screen)];
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            s.picture[static_cast<size_t>(y) * s.geom.width + x] = rgb;
    }
}

void use(Desktop* d) {
    desk = d;
}

kb_capture* capture_new(char* err, int size) {
    if (desk->capture_fails) {
        set_error(err, size, "no monitor to capture");
        return nullptr;
    }
    Capture* c = new (std::nothrow) Capture;
    if (!c) return nullptr;
    // Clears the table alone, as zeroing the whole record would overwrite the live vector.
    std::memset(&c->base, 0, sizeof c->base);
    c->base.name = "fake";
    c->base.count = cap_count;
    c->base.geometry = cap_geometry;
    c->base.grab = cap_grab;
    c->base.fd = cap_fd;
    c->base.dispatch = cap_dispatch;
    c->base.ready = cap_ready;
    c->base.skip_selftest = desk->skip_selftest;
    c->base.destroy = cap_destroy;
    return &c->base;
}

kb_overlay* overlay_new(char* err, int size) {
    if (desk->overlay_fails) {
        set_error(err, size, "cannot open the display");
        return nullptr;
    }
    Overlay* o = new (std::nothrow) Overlay;
    if (!o) return nullptr;
    std::memset(&o->base, 0, sizeof o->base);
    o->base.name = "fake";
    o->base.sync = ov_sync;
    o->base.draw = ov_draw;
    o->base.keep_on_top = ov_keep_on_top;
    o->base.fd = ov_fd;
    o->base.dispatch = ov_dispatch;
    o->base.destroy = ov_destroy;
    o->base.excluded = desk->excluded;
    return &o->base;
}

double now_ms() {
    return desk->now;
}

int wait(int, int, int timeout_ms, int* input) {
    ++desk->waits;
    // Nothing really sleeps: at 1000 a time-out of 250 gives 1250, while zero or a negative one
    // leaves the clock alone.
    if (timeout_ms > 0) desk->now += timeout_ms;
    if (input) *input = desk->input ? 1 : 0;
    return 0;
}

kb_platform platform() {
    return {capture_new, overlay_new, now_ms, wait, nullptr};
}

}  // namespace kb_fake
