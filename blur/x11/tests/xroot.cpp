// Test helper on an X server: "paint FILE.ppm" sets the root window's background from a binary
// PPM (kept after the helper exits), "grab FILE.ppm" writes the root window as a PPM, "covers"
// prints the number of mapped override-redirect children of the root, "watch SECONDS X,Y..."
// reads those pixels of the root every few milliseconds for that long and prints a line whenever
// one changes: the CLOCK_MONOTONIC time in seconds, then each pixel as six hex digits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {
// CLOCK_MONOTONIC is shared by all processes on a machine, so a time printed by watch can be set
// against one a test took itself from the same clock, for instance now_ms() / 1000.
double mono_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xroot: no display\n");
        return 1;
    }
    const int s = DefaultScreen(d);
    const Window root = DefaultRootWindow(d);
    const int W = DisplayWidth(d, s), H = DisplayHeight(d, s);
    if (!std::strcmp(argv[1], "paint") && argc == 3) {
        FILE* f = std::fopen(argv[2], "rb");
        int w = 0, h = 0, m = 0;
        // The picture must be exactly as large as the screen: the loops below run over w and h but
        // write into an image of W by H.
        if (!f || std::fscanf(f, "P6 %d %d %d", &w, &h, &m) != 3 || w != W || h != H) return 1;
        // The %d stops right before the single whitespace byte that ends the header; left unread,
        // it would shift every colour by one byte.
        std::fgetc(f);
        std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) return 1;
        std::fclose(f);
        // Read only to get an image in the server's own depth and byte order; each of its pixels
        // is overwritten below.
        XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H),
                                AllPlanes, ZPixmap);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                // Red goes in the high byte: 0x12, 0x34, 0x56 become 0x123456.
                XPutPixel(img, x, y, static_cast<unsigned long>(p[0]) << 16 | p[1] << 8 | p[2]);
            }
        }
        const Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(W), static_cast<unsigned>(H),
                                        static_cast<unsigned>(DefaultDepth(d, s)));
        XPutImage(d, pm, DefaultGC(d, s), img, 0, 0, 0, 0, static_cast<unsigned>(W),
                  static_cast<unsigned>(H));
        XSetWindowBackgroundPixmap(d, root, pm);
        // A new background alone changes nothing on screen; the clear draws it.
        XClearWindow(d, root);
        // Has to precede the close, which by default frees the client's pixmap and, for the last
        // client, may reset the server and its root background.
        XSetCloseDownMode(d, RetainPermanent);
        XDestroyImage(img);
        XCloseDisplay(d);
        return 0;
    }
    if (!std::strcmp(argv[1], "grab") && argc == 3) {
        XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H),
                                AllPlanes, ZPixmap);
        FILE* f = std::fopen(argv[2], "wb");
        if (!img || !f) return 1;
        std::fprintf(f, "P6\n%d %d\n255\n", W, H);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const unsigned long v = XGetPixel(img, x, y);
                // Each cast keeps the low eight bits: 0x123456 >> 8 is 0x1234, stored as 0x34.
                const unsigned char p[3] = {static_cast<unsigned char>(v >> 16),
                                            static_cast<unsigned char>(v >> 8),
                                            static_cast<unsigned char>(v)};
                std::fwrite(p, 1, 3, f);
            }
        }
        std::fclose(f);
        XDestroyImage(img);
        XCloseDisplay(d);
        return 0;
    }
    if (!std::strcmp(argv[1], "watch") && argc >= 4) {
        const double end = mono_s() + std::atof(argv[2]);
        std::vector<std::pair<int, int>> points;
        for (int i = 3; i < argc; ++i) {
            int x = -1, y = -1;
            // A point off the screen would make XGetImage fail, so it is refused before the watch
            // starts.
            if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2 || x < 0 || y < 0 || x >= W || y >= H)
                return 2;
            points.emplace_back(x, y);
        }
        // No line is empty, as there is at least one point, so the first pass prints the starting
        // colours.
        std::string last;
        while (mono_s() < end) {
            // Taken before the reads, which are one round trip per point, so the colours of a line
            // are slightly newer than its time.
            const double t = mono_s();
            std::string line;
            for (const auto& [x, y] : points) {
                XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
                if (!img) return 1;
                char hex[8];
                // A space, six digits and the final null fill the eight bytes exactly; the mask
                // keeps it so, 0xff102030 giving " 102030".
                std::snprintf(hex, sizeof hex, " %06lx", XGetPixel(img, 0, 0) & 0xffffff);
                XDestroyImage(img);
                line += hex;
            }
            if (line != last) {
                std::printf("%.4f%s\n", t, line.c_str());
                // On a pipe stdout is block buffered, and a reader would otherwise get the changes
                // late.
                std::fflush(stdout);
                last = line;
            }
            const timespec pause{0, 3000000};
            nanosleep(&pause, nullptr);
        }
        XCloseDisplay(d);
        return 0;
    }
    if (!std::strcmp(argv[1], "covers")) {
        Window r, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, root, &r, &parent, &kids, &n);
        int covers = 0;
        for (unsigned k = 0; k < n; ++k) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, kids[k], &a) && a.override_redirect) ++covers;
        }
        if (kids) XFree(kids);
        std::printf("%d\n", covers);
        XCloseDisplay(d);
        return 0;
    }
    // Reached on an unknown command or a wrong argument count; 2 means bad usage, 1 a failure
    // while running.
    return 2;
}
