// The X11 capture and cover windows. Errors of single requests (a BadMatch while a monitor is
// being reconfigured) are counted, never fatal; a lost connection marks the back end lost
// instead of ending the process.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kb_layout.h"
#include "kb_sys.h"
#include "kb_x11.h"

namespace {

int g_x_errors = 0;
volatile int g_x_lost = 0;

int on_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

int on_x_io_error(Display*) {
    // Said once, in place of Xlib's own message, for the stderr tail the parent keeps.
    if (!g_x_lost) std::fputs("sorvil-blur: the connection to the X server was lost\n", stderr);
    g_x_lost = 1;
    kb_quit = 1;
    kb_sys_wake();
    return 0;
}

void on_x_io_exit(Display*, void*) {
    // The connection is gone; the main loop stops on its own.
}

Display* open_display(char* err, int size) {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        const char* name = std::getenv("DISPLAY");
        std::snprintf(err, static_cast<size_t>(size), "cannot open the display %s",
                      name ? name : "(DISPLAY is not set)");
        return nullptr;
    }
    XSetIOErrorExitHandler(d, on_x_io_exit, nullptr);
    return d;
}

// ---- capture ----

// A monitor nothing was drawn on is read again after this long all the same, so that a change
// the server did not report as damage is still seen within a second.
constexpr double kRereadMs = 1000;

struct Cap {
    kb_capture base;
    Display* dpy = nullptr;
    Window root = 0;
    int rr_event = 0;
    std::vector<kb_geom> mons;
    bool shm = false;
    XImage* img = nullptr;  // the shared image, as large as the largest monitor
    XShmSegmentInfo seg{};
    int img_w = 0, img_h = 0;
    std::vector<std::vector<uint8_t>> frames;
    // Drawing on the root and its windows, when the server reports it: a monitor without any
    // since its last read answers "nothing new" without being read.
    Damage damage = 0;
    XserverRegion region = 0;
    std::vector<char> dirty;      // per monitor: drawn on since its last read
    std::vector<char> read_once;  // per monitor: read since the monitors were listed
    std::vector<double> last_read;
};

void read_monitors(Cap* c) {
    c->mons.clear();
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(c->dpy, c->root, True, &n);
    for (int i = 0; i < n && m; ++i) {
        if (m[i].width < 2 || m[i].height < 2) continue;
        c->mons.push_back(
            {m[i].x, m[i].y, m[i].width, m[i].height, kb_scale_from_mm(m[i].width, m[i].mwidth)});
    }
    if (m) XRRFreeMonitors(m);
    if (c->mons.empty()) {
        const int s = DefaultScreen(c->dpy);
        const int w = DisplayWidth(c->dpy, s);
        c->mons.push_back(
            {0, 0, w, DisplayHeight(c->dpy, s), kb_scale_from_mm(w, DisplayWidthMM(c->dpy, s))});
    }
    c->dirty.assign(c->mons.size(), 1);
    c->read_once.assign(c->mons.size(), 0);
    c->last_read.assign(c->mons.size(), 0.0);
}

// Takes the damage the server gathered since the last call and marks the monitors it touches.
void collect_damage(Cap* c) {
    const int before = g_x_errors;
    XDamageSubtract(c->dpy, c->damage, None, c->region);
    int n = 0;
    XRectangle bounds{};
    XRectangle* r = XFixesFetchRegionAndBounds(c->dpy, c->region, &n, &bounds);
    if (g_x_errors != before || (!r && n > 0)) {
        // Not known what was drawn: every monitor is read.
        std::fill(c->dirty.begin(), c->dirty.end(), 1);
    } else {
        for (int k = 0; k < n; ++k) {
            for (size_t i = 0; i < c->mons.size(); ++i) {
                const kb_geom& g = c->mons[i];
                if (r[k].x < g.x + g.width && g.x < r[k].x + r[k].width &&
                    r[k].y < g.y + g.height && g.y < r[k].y + r[k].height) {
                    c->dirty[i] = 1;
                }
            }
        }
    }
    if (r) XFree(r);
}

void free_shm(Cap* c) {
    if (!c->img) return;
    // With the connection gone only the client side is let go.
    if (!g_x_lost) XShmDetach(c->dpy, &c->seg);
    XDestroyImage(c->img);
    shmdt(c->seg.shmaddr);
    c->img = nullptr;
}

bool make_shm(Cap* c, int w, int h) {
    free_shm(c);
    const int s = DefaultScreen(c->dpy);
    c->img = XShmCreateImage(c->dpy, DefaultVisual(c->dpy, s), DefaultDepth(c->dpy, s), ZPixmap,
                             nullptr, &c->seg, w, h);
    if (!c->img) return false;
    c->seg.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(c->img->bytes_per_line) * h, IPC_CREAT | 0600);
    if (c->seg.shmid < 0) {
        XDestroyImage(c->img);
        c->img = nullptr;
        return false;
    }
    c->seg.shmaddr = c->img->data = static_cast<char*>(shmat(c->seg.shmid, nullptr, 0));
    c->seg.readOnly = False;
    const int before = g_x_errors;
    const bool ok = c->seg.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(c->dpy, &c->seg);
    XSync(c->dpy, False);
    shmctl(c->seg.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    if (!ok || g_x_errors != before) {
        if (c->seg.shmaddr != reinterpret_cast<char*>(-1)) shmdt(c->seg.shmaddr);
        c->img->data = nullptr;
        XDestroyImage(c->img);
        c->img = nullptr;
        return false;
    }
    c->img_w = w;
    c->img_h = h;
    return true;
}

int cap_count(kb_capture* b) {
    return static_cast<int>(reinterpret_cast<Cap*>(b)->mons.size());
}
int cap_geometry(kb_capture* b, int i, kb_geom* out) {
    Cap* c = reinterpret_cast<Cap*>(b);
    if (i < 0 || i >= static_cast<int>(c->mons.size()) || !out) return 0;
    *out = c->mons[static_cast<size_t>(i)];
    return 1;
}

int cap_grab(kb_capture* b, int i, const uint8_t** rgba, int* w, int* h) {
    Cap* c = reinterpret_cast<Cap*>(b);
    if (g_x_lost) {
        std::snprintf(b->error, sizeof b->error, "the display connection was lost");
        return -1;
    }
    if (i < 0 || i >= static_cast<int>(c->mons.size())) return -1;
    const kb_geom g = c->mons[static_cast<size_t>(i)];
    const size_t k = static_cast<size_t>(i);
    const double now = kb_sys_now_ms();
    if (c->damage) {
        collect_damage(c);
        if (!c->dirty[k] && c->read_once[k] && now - c->last_read[k] < kRereadMs) return 0;
    }
    XImage* img = nullptr;
    bool owned = false;
    const uint8_t* data = nullptr;
    int pitch = 0;
    if (c->shm && (g.width > c->img_w || g.height > c->img_h || !c->img)) {
        int mw = 0, mh = 0;
        for (const kb_geom& m : c->mons) {
            if (m.width > mw) mw = m.width;
            if (m.height > mh) mh = m.height;
        }
        c->shm = make_shm(c, mw, mh);
    }
    if (c->shm) {
        // The shared image is as large as the largest monitor; this monitor uses its start
        // through a smaller image header. The server writes the rows at the pitch of the
        // requested width, not of the whole segment, so the rows are read at that pitch too.
        const int before = g_x_errors;
        XImage sub = *c->img;
        sub.width = g.width;
        sub.height = g.height;
        sub.bytes_per_line = (g.width * sub.bits_per_pixel + sub.bitmap_pad - 1) / sub.bitmap_pad *
                             (sub.bitmap_pad / 8);
        if (XShmGetImage(c->dpy, c->root, &sub, g.x, g.y, AllPlanes) && g_x_errors == before) {
            img = c->img;
            data = reinterpret_cast<const uint8_t*>(sub.data);
            pitch = sub.bytes_per_line;
        }
    }
    if (!img) {
        const int before = g_x_errors;
        img = XGetImage(c->dpy, c->root, g.x, g.y, static_cast<unsigned>(g.width),
                        static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
        if (!img || g_x_errors != before) {
            if (img) XDestroyImage(img);
            std::snprintf(b->error, sizeof b->error, "cannot read the screen at %d,%d %dx%d", g.x,
                          g.y, g.width, g.height);
            return -1;
        }
        owned = true;
        data = reinterpret_cast<const uint8_t*>(img->data);
        pitch = img->bytes_per_line;
    }
    kb_layout layout;
    const int bpp = img->bits_per_pixel;
    if (bpp != 32 || !kb_layout_from_masks(static_cast<uint32_t>(img->red_mask),
                                           static_cast<uint32_t>(img->green_mask),
                                           static_cast<uint32_t>(img->blue_mask), &layout)) {
        if (owned) XDestroyImage(img);
        std::snprintf(b->error, sizeof b->error, "unsupported screen format (%d bits a pixel)",
                      bpp);
        return -1;
    }
    int tw, th;
    kb_scale_size(g.width, g.height, 640, &tw, &th);
    if (c->frames.size() <= static_cast<size_t>(i)) c->frames.resize(static_cast<size_t>(i) + 1);
    std::vector<uint8_t>& f = c->frames[static_cast<size_t>(i)];
    f.resize(static_cast<size_t>(tw) * th * 4);
    kb_downscale(data, g.width, g.height, pitch, layout, f.data(), tw, th, tw * 4);
    if (owned) XDestroyImage(img);
    c->dirty[k] = 0;
    c->read_once[k] = 1;
    c->last_read[k] = now;
    *rgba = f.data();
    *w = tw;
    *h = th;
    return 1;
}

int cap_fd(kb_capture* b) {
    Cap* c = reinterpret_cast<Cap*>(b);
    return g_x_lost ? -1 : ConnectionNumber(c->dpy);
}

bool same_monitors(const std::vector<kb_geom>& a, const std::vector<kb_geom>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
            a[i].height != b[i].height || a[i].scale != b[i].scale) {
            return false;
        }
    }
    return true;
}

int cap_dispatch(kb_capture* b) {
    Cap* c = reinterpret_cast<Cap*>(b);
    if (g_x_lost) return 0;
    bool changed = false;
    while (!g_x_lost && XPending(c->dpy)) {
        XEvent e;
        XNextEvent(c->dpy, &e);
        if (e.type == c->rr_event + RRScreenChangeNotify || e.type == c->rr_event + RRNotify ||
            (e.type == ConfigureNotify && e.xconfigure.window == c->root)) {
            XRRUpdateConfiguration(&e);
            changed = true;
        }
    }
    if (!changed) return 0;
    // Outputs being plugged in without being used, or a mode set again as it was, also send
    // these events; only a different set or layout of monitors counts as a change, since the
    // program rebuilds its screens and cover windows on one.
    const std::vector<kb_geom> before = c->mons;
    read_monitors(c);
    return same_monitors(before, c->mons) ? 0 : 1;
}

int cap_ready(kb_capture* b) {
    if (g_x_lost) {
        std::snprintf(b->error, sizeof b->error, "the display connection was lost");
        return -1;
    }
    return 0;
}

void cap_destroy(kb_capture* b) {
    Cap* c = reinterpret_cast<Cap*>(b);
    free_shm(c);
    if (!g_x_lost) {
        if (c->damage) XDamageDestroy(c->dpy, c->damage);
        if (c->region) XFixesDestroyRegion(c->dpy, c->region);
    }
    // Closing a lost connection sends nothing; it frees Xlib's side of it.
    XCloseDisplay(c->dpy);
    delete c;
}

// ---- cover windows ----

struct Win {
    Window w = 0;
    kb_geom g{};
    std::vector<uint32_t> bits;
    bool mapped = false;
};

struct Ov {
    kb_overlay base;
    Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    Colormap cmap = 0;
    GC gc = nullptr;
    std::vector<Win> wins;
};

void destroy_windows(Ov* o) {
    for (Win& w : o->wins) {
        if (w.w) XDestroyWindow(o->dpy, w.w);
    }
    o->wins.clear();
    XSync(o->dpy, False);
}

int ov_sync(kb_overlay* b, const kb_geom* g, int n) {
    Ov* o = reinterpret_cast<Ov*>(b);
    if (g_x_lost) return 0;
    destroy_windows(o);
    for (int i = 0; i < n; ++i) {
        Win w;
        w.g = g[i];
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.colormap = o->cmap;
        a.background_pixel = 0;
        a.border_pixel = 0;
        w.w = XCreateWindow(o->dpy, o->root, g[i].x, g[i].y, static_cast<unsigned>(g[i].width),
                            static_cast<unsigned>(g[i].height), 0, 32, InputOutput, o->visual,
                            CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &a);
        if (!w.w) {
            std::snprintf(b->error, sizeof b->error, "cannot create a cover window");
            destroy_windows(o);
            return 0;
        }
        XStoreName(o->dpy, w.w, "Sorvil blur");
        char res_name[] = "sorvil-blur", res_class[] = "SorvilBlurCover";
        XClassHint hint{res_name, res_class};
        XSetClassHint(o->dpy, w.w, &hint);
        XSelectInput(o->dpy, w.w, ExposureMask);
        // Clicks pass through: an empty input shape. Nothing shows until the first draw.
        XShapeCombineRectangles(o->dpy, w.w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XShapeCombineRectangles(o->dpy, w.w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        w.bits.assign(static_cast<size_t>(g[i].width) * g[i].height, 0u);
        o->wins.push_back(std::move(w));
    }
    XSync(o->dpy, False);
    return 1;
}

void ov_draw(kb_overlay* b, int i, const kb_paint* p, int n, const kb_cellset* cells) {
    Ov* o = reinterpret_cast<Ov*>(b);
    if (g_x_lost || i < 0 || i >= static_cast<int>(o->wins.size())) return;
    Win& w = o->wins[static_cast<size_t>(i)];
    const int W = w.g.width, H = w.g.height;
    // The bounding shape is cut to the painted boxes, so the windows cover exactly those with or
    // without a compositor.
    std::vector<XRectangle> rects;
    for (int k = 0; k < n; ++k) {
        int x0 = p[k].x, y0 = p[k].y, x1 = p[k].x + p[k].width, y1 = p[k].y + p[k].height;
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > W) x1 = W;
        if (y1 > H) y1 = H;
        if (x1 <= x0 || y1 <= y0) continue;
        rects.push_back({static_cast<short>(x0), static_cast<short>(y0),
                         static_cast<unsigned short>(x1 - x0),
                         static_cast<unsigned short>(y1 - y0)});
    }
    if (rects.empty()) {
        if (w.mapped) XUnmapWindow(o->dpy, w.w);
        w.mapped = false;
        XFlush(o->dpy);
        return;
    }
    std::fill(w.bits.begin(), w.bits.end(), 0u);
    kb_render(w.bits.data(), W, p, n, cells, {16, 8, 0}, 0xff000000u);
    XImage* img =
        XCreateImage(o->dpy, o->visual, 32, ZPixmap, 0, reinterpret_cast<char*>(w.bits.data()),
                     static_cast<unsigned>(W), static_cast<unsigned>(H), 32, W * 4);
    if (img) {
        XShapeCombineRectangles(o->dpy, w.w, ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, Unsorted);
        if (!w.mapped) XMapRaised(o->dpy, w.w);
        w.mapped = true;
        for (const XRectangle& r : rects) {
            XPutImage(o->dpy, w.w, o->gc, img, r.x, r.y, r.x, r.y, r.width, r.height);
        }
        img->data = nullptr;
        XDestroyImage(img);
    }
    XFlush(o->dpy);
}

void ov_keep_on_top(kb_overlay* b) {
    Ov* o = reinterpret_cast<Ov*>(b);
    if (g_x_lost) return;
    for (Win& w : o->wins) {
        if (w.mapped) XRaiseWindow(o->dpy, w.w);
    }
    XFlush(o->dpy);
}

int ov_fd(kb_overlay* b) {
    Ov* o = reinterpret_cast<Ov*>(b);
    return g_x_lost ? -1 : ConnectionNumber(o->dpy);
}

void repaint(Ov* o, Window win) {
    for (Win& w : o->wins) {
        if (w.w != win || !w.mapped) continue;
        XImage* img = XCreateImage(
            o->dpy, o->visual, 32, ZPixmap, 0, reinterpret_cast<char*>(w.bits.data()),
            static_cast<unsigned>(w.g.width), static_cast<unsigned>(w.g.height), 32, w.g.width * 4);
        if (!img) return;
        XPutImage(o->dpy, w.w, o->gc, img, 0, 0, 0, 0, static_cast<unsigned>(w.g.width),
                  static_cast<unsigned>(w.g.height));
        img->data = nullptr;
        XDestroyImage(img);
    }
}

int ov_dispatch(kb_overlay* b) {
    Ov* o = reinterpret_cast<Ov*>(b);
    while (!g_x_lost && XPending(o->dpy)) {
        XEvent e;
        XNextEvent(o->dpy, &e);
        if (e.type == Expose && e.xexpose.count == 0) repaint(o, e.xexpose.window);
    }
    if (!g_x_lost) XFlush(o->dpy);
    return 0;
}

void ov_destroy(kb_overlay* b) {
    Ov* o = reinterpret_cast<Ov*>(b);
    if (!g_x_lost) {
        destroy_windows(o);
        XFreeColormap(o->dpy, o->cmap);
    }
    XFreeGC(o->dpy, o->gc);
    XCloseDisplay(o->dpy);
    delete o;
}

}  // namespace

kb_capture* kb_x11_capture_new(char* err, int size) {
    // In a Wayland session the X server behind DISPLAY holds only the X11 programs' windows:
    // the root reads as black wherever the others are, so nothing on them could ever be covered
    // while the program would report itself running.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if ((wayland && *wayland) || (session && !std::strcmp(session, "wayland"))) {
        std::snprintf(err, static_cast<size_t>(size),
                      "no monitor to capture: this is a Wayland session, and the X11 capture "
                      "sees only X11 windows");
        return nullptr;
    }
    char why[200] = "";
    Display* d = open_display(why, sizeof why);
    if (!d) {
        std::snprintf(err, static_cast<size_t>(size), "no monitor to capture: %s", why);
        return nullptr;
    }
    int rr_event = 0, rr_error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &rr_event, &rr_error) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 5)) {
        std::snprintf(err, static_cast<size_t>(size),
                      "no monitor to capture: the X server has no RandR 1.5");
        XCloseDisplay(d);
        return nullptr;
    }
    Cap* c = new (std::nothrow) Cap;
    if (!c) {
        XCloseDisplay(d);
        return nullptr;
    }
    std::memset(&c->base, 0, sizeof c->base);
    c->dpy = d;
    c->root = DefaultRootWindow(d);
    c->rr_event = rr_event;
    XRRSelectInput(d, c->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(d, c->root, StructureNotifyMask);
    read_monitors(c);
    c->shm = XShmQueryExtension(d) && !std::getenv("SORVIL_BLUR_NO_SHM");
    int dmg_event = 0, dmg_error = 0, fix_event = 0, fix_error = 0, fix_major = 0, fix_minor = 0;
    if (XDamageQueryExtension(d, &dmg_event, &dmg_error) &&
        XFixesQueryExtension(d, &fix_event, &fix_error) &&
        XFixesQueryVersion(d, &fix_major, &fix_minor) && fix_major >= 2) {
        // Without the extension every grab reads the screen.
        const int before = g_x_errors;
        c->damage = XDamageCreate(d, c->root, XDamageReportNonEmpty);
        c->region = XFixesCreateRegion(d, nullptr, 0);
        XSync(d, False);
        if (g_x_errors != before) {
            if (c->damage) XDamageDestroy(d, c->damage);
            if (c->region) XFixesDestroyRegion(d, c->region);
            c->damage = 0;
            c->region = 0;
        }
    }
    c->base.name = "x11";
    c->base.count = cap_count;
    c->base.geometry = cap_geometry;
    c->base.grab = cap_grab;
    c->base.fd = cap_fd;
    c->base.dispatch = cap_dispatch;
    c->base.ready = cap_ready;
    c->base.destroy = cap_destroy;
    return &c->base;
}

kb_overlay* kb_x11_overlay_new(char* err, int size) {
    Display* d = open_display(err, size);
    if (!d) return nullptr;
    int ev = 0, er = 0;
    XVisualInfo vi;
    if (!XShapeQueryExtension(d, &ev, &er) ||
        !XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) {
        std::snprintf(err, static_cast<size_t>(size),
                      "the display has no 32-bit visual or no shape extension");
        XCloseDisplay(d);
        return nullptr;
    }
    Ov* o = new (std::nothrow) Ov;
    if (!o) {
        XCloseDisplay(d);
        return nullptr;
    }
    std::memset(&o->base, 0, sizeof o->base);
    o->dpy = d;
    o->root = DefaultRootWindow(d);
    o->visual = vi.visual;
    o->cmap = XCreateColormap(d, o->root, vi.visual, AllocNone);
    // A GC for depth-32 drawables needs one made on such a drawable.
    XSetWindowAttributes a{};
    a.colormap = o->cmap;
    a.border_pixel = 0;
    Window probe = XCreateWindow(d, o->root, 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
                                 CWColormap | CWBorderPixel, &a);
    o->gc = XCreateGC(d, probe, 0, nullptr);
    XDestroyWindow(d, probe);
    o->base.name = "x11";
    o->base.sync = ov_sync;
    o->base.draw = ov_draw;
    o->base.keep_on_top = ov_keep_on_top;
    o->base.fd = ov_fd;
    o->base.dispatch = ov_dispatch;
    o->base.destroy = ov_destroy;
    o->base.excluded = 0;
    return &o->base;
}
