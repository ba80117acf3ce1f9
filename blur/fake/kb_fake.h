// In-memory back ends for tests: a desktop of screens with pictures and a layer the cover
// windows paint into, a capture that sees the picture (and the covers unless the cover windows
// are excluded from captures), cover windows that record what they are asked, and a virtual
// clock whose wait moves time on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kb_platform.h"

namespace kb_fake {

struct Screen {
    kb_geom geom{0, 0, 1280, 720, 0.6f};
    std::vector<uint32_t> picture;  // 0x00RRGGBB, geom.width x geom.height
    std::vector<uint32_t> covers;   // painted cover pixels (alpha set), 0 elsewhere
};

struct Draw {
    int screen;
    std::vector<kb_paint> paints;
};

struct Desktop {
    std::vector<Screen> screens;
    // Capture knobs.
    int ready = 0;
    int skip_selftest = 0;
    int fail_grabs = 0;          // the next grabs that fail
    bool changed = false;        // dispatch answers 1 once
    bool capture_fails = false;  // capture_new gives no record
    // Overlay knobs and records.
    int excluded = 1;
    bool overlay_fails = false;
    bool sync_fails = false;
    std::vector<int> syncs;  // screen count of every sync
    std::vector<Draw> draws;
    int keep_on_top = 0;
    // Virtual clock.
    double now = 1000.0;
    int waits = 0;
    bool input = false;  // the wait reports input

    void add_screen(int x, int y, int w, int h, float scale, uint32_t rgb);
    void fill(int screen, int x0, int y0, int x1, int y1, uint32_t rgb);
};

// The desktop the factories below use (one per test).
void use(Desktop* d);

kb_capture* capture_new(char* err, int size);
kb_overlay* overlay_new(char* err, int size);
double now_ms();
// Advances the clock by the whole time-out and reports input when asked.
int wait(int cap_fd, int ov_fd, int timeout_ms, int* input);

kb_platform platform();

}  // namespace kb_fake
