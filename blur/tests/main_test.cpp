// The blur program on the in-memory back ends and a virtual clock: options, the still-image
// capture, the phases and both self-test outcomes, the halted heartbeat, fail-mode timing,
// monitor changes, policy changes and the ways the program stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kb_control.h"
#include "kb_fake.h"
#include "kb_main.h"
#include "kb_sys.h"

namespace {

std::string models_dir() {
    const char* d = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(d ? d : "test-models") + "/vision";
}

std::string temp_path(const std::string& name) {
    const char* b = std::getenv("SORVIL_BUILD_DIR");
    return (b ? std::string(b) + "/" : testing::TempDir()) + "blur_main_test_" + name;
}

// One run of the program: a desktop, a script called after every wait with the virtual time,
// input bytes the script queues, and the state lines written.
struct Session {
    kb_fake::Desktop d;
    std::string input;
    bool eof = false;
    std::function<void(Session&, double)> script;
    // An event queued on the cover windows' connection: the wait returns at once until the
    // overlay's dispatch takes it.
    bool ov_pending = false;
    int spins = 0;
    bool overlay_hidden = false;  // the cover windows never show on screen
    bool no_settle = false;       // the next wait does not let the worker finish first
    // Waits in a row that let no time pass (a loop spinning on its deadline), and the longest
    // such run; the run ends when there are thousands.
    int zero_waits = 0, most_zero_waits = 0;
    int grabs = 0;  // grabs of the capture so far
    std::vector<std::string> lines;
    int code = -1;

    int run(std::vector<std::string> args);
    bool saw(const std::string& s) const {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    const kb_fake::Draw* last_draw(int screen) const {
        for (auto it = d.draws.rbegin(); it != d.draws.rend(); ++it)
            if (it->screen == screen) return &*it;
        return nullptr;
    }
};

Session* R = nullptr;
int (*fake_ov_dispatch)(kb_overlay*) = nullptr;

int ov_dispatch(kb_overlay* o) {
    R->ov_pending = false;
    return fake_ov_dispatch(o);
}
void (*fake_ov_draw)(kb_overlay*, int, const kb_paint*, int, const kb_cellset*) = nullptr;
void ov_draw(kb_overlay* o, int i, const kb_paint* p, int n, const kb_cellset* c) {
    if (R->overlay_hidden) {
        R->d.draws.push_back({i, std::vector<kb_paint>(p, p + n)});
        return;
    }
    fake_ov_draw(o, i, p, n, c);
}

int (*fake_cap_grab)(kb_capture*, int, const uint8_t**, int*, int*) = nullptr;
int cap_grab(kb_capture* c, int i, const uint8_t** rgba, int* w, int* h) {
    ++R->grabs;
    return fake_cap_grab(c, i, rgba, w, h);
}

kb_capture* capture_new(char* err, int size) {
    kb_capture* c = kb_fake::capture_new(err, size);
    if (c) {
        fake_cap_grab = c->grab;
        c->grab = cap_grab;
    }
    return c;
}

kb_overlay* overlay_new(char* err, int size) {
    kb_overlay* o = kb_fake::overlay_new(err, size);
    if (o) {
        fake_ov_dispatch = o->dispatch;
        o->dispatch = ov_dispatch;
        fake_ov_draw = o->draw;
        o->draw = ov_draw;
    }
    return o;
}

int wait_fn(int cap_fd, int ov_fd, int timeout_ms, int* input) {
    // Let the worker finish what it was given, so that virtual time never outruns real work.
    if (!R->no_settle) {
        for (int k = 0; k < 30000 && kb_main_worker_busy(); ++k)
            usleep(1000);
    }
    R->no_settle = false;
    if (R->ov_pending) {
        // As poll(2) on a descriptor with queued events: at once, no time passes.
        ++R->d.waits;
        if (++R->spins > 5000) return -1;
        *input = !R->input.empty() || R->eof;
        return 0;
    }
    R->zero_waits = timeout_ms <= 0 ? R->zero_waits + 1 : 0;
    R->most_zero_waits = std::max(R->most_zero_waits, R->zero_waits);
    if (R->zero_waits > 5000) return -1;
    kb_fake::wait(cap_fd, ov_fd, timeout_ms, input);
    if (R->script) R->script(*R, R->d.now);
    *input = !R->input.empty() || R->eof;
    return 0;
}

int read_fn(char* buf, int size) {
    if (R->input.empty()) return R->eof ? 0 : -1;
    const int n = std::min<int>(size, static_cast<int>(R->input.size()));
    std::memcpy(buf, R->input.data(), static_cast<size_t>(n));
    R->input.erase(0, static_cast<size_t>(n));
    return n;
}

int Session::run(std::vector<std::string> args) {
    R = this;
    kb_fake::use(&d);
    kb_platform p = kb_fake::platform();
    p.capture_new = capture_new;
    p.overlay_new = overlay_new;
    p.wait = wait_fn;
    p.read_input = read_fn;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    kb_main_input_fd = fds[0];
    FILE* out = std::tmpfile();
    kb_out = out;
    args.insert(args.begin(), "sorvil-blur");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    code = kb_main(static_cast<int>(argv.size()), argv.data(), &p);
    close(fds[1]);
    kb_out = nullptr;
    std::rewind(out);
    char line[2048];
    while (std::fgets(line, sizeof line, out))
        lines.emplace_back(line);
    std::fclose(out);
    close(fds[0]);
    kb_main_input_fd = 0;
    R = nullptr;
    return code;
}

// Ends the run at a virtual time.
std::function<void(Session&, double)> quit_at(double t) {
    return [t](Session& r, double now) {
        if (now >= t && r.input.find("quit") == std::string::npos) r.input += "quit\n";
    };
}

int count_kind(const kb_fake::Draw* d, int kind) {
    int n = 0;
    if (d)
        for (const kb_paint& p : d->paints)
            n += p.kind == kind;
    return n;
}

TEST(BlurOptions, ParsedAndClamped) {
    struct Case {
        std::vector<std::string> args;
        int policy, strictness, fail_cover, threads;
        double stats, duty;
    } cases[] = {
        {{}, 3, 0, 1, 1, 5000, 0.5},
        {{"--policy", "7", "--strictness", "-4", "--duty", "2", "--stats-ms", "50"},
         3,
         0,
         1,
         1,
         100,
         0.5},
        {{"--policy", "junk", "--strictness", "9", "--fail-cover", "5", "--threads", "0"},
         0,
         2,
         1,
         1,
         5000,
         0.5},
        {{"--fail-cover", "0", "--threads", "4", "--duty", "0.25", "--stats-ms", "500", "--backend",
          "wayland", "--token-file", "/x"},
         3,
         0,
         0,
         4,
         500,
         0.25},
        {{"--duty", "0.04", "--stats-ms", "100.5"}, 3, 0, 1, 1, 100.5, 0.5},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "sorvil-blur");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        kb_options o;
        ASSERT_EQ(kb_parse_options(static_cast<int>(argv.size()), argv.data(), &o), 1);
        EXPECT_EQ(o.policy, c.policy) << args[1];
        EXPECT_EQ(o.strictness, c.strictness);
        EXPECT_EQ(o.fail_cover, c.fail_cover);
        EXPECT_EQ(o.threads, c.threads);
        EXPECT_DOUBLE_EQ(o.stats_ms, c.stats);
        EXPECT_DOUBLE_EQ(o.duty, c.duty);
    }
}

TEST(BlurOptions, BadCommandLinePrintsUsageAndWritesNoLine) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--policy"}, {"--colour", "1"}, {"--models", "m", "--duty"}}) {
        Session r;
        r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.run(args), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), KB_USAGE);
        EXPECT_TRUE(r.lines.empty());
    }
    EXPECT_EQ(std::string(KB_USAGE),
              "usage: kd-blur [--models DIR] [--policy N] [--strictness N] [--fail-cover 0|1]\n"
              "               [--backend auto|x11|wayland] [--token-file PATH] [--threads N] "
              "[--nsfw-score F]\n               [--stats-ms N] [--dump-frame PATH]\n");
}

TEST(BlurOptions, ModelsFolderBesideOrAboveTheProgram) {
    static std::string present;
    auto exists = [](const char* path) { return present == path ? 1 : 0; };
    char out[1100];
    present = "/opt/s/bin/models/vision/person_yolox_nano.onnx";
    kb_models_dir("/opt/s/bin", exists, out, sizeof out);
    EXPECT_STREQ(out, "/opt/s/bin/models/vision");
    present = "";
    kb_models_dir("/opt/s/bin", exists, out, sizeof out);
    EXPECT_STREQ(out, "/opt/s/bin/../models/vision");
    kb_models_dir("", exists, out, sizeof out);
    EXPECT_STREQ(out, "models/vision");
    const std::string long_dir(1004, 'a');
    kb_models_dir(long_dir.c_str(), exists, out, sizeof out);
    EXPECT_STREQ(out, "models/vision");
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string ppm(int w, int h, uint32_t bg, int rx0, int ry0, int rx1, int ry1, uint32_t fg) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = (x >= rx0 && x < rx1 && y >= ry0 && y < ry1) ? fg : bg;
            s += static_cast<char>(c >> 16);
            s += static_cast<char>(c >> 8 & 0xff);
            s += static_cast<char>(c & 0xff);
        }
    }
    return s;
}

TEST(StillImageCapture, ReadsAndDownscalesOnce) {
    const std::string path = temp_path("still.ppm");
    write_file(path, ppm(1280, 720, 0x808080, 0, 0, 2, 2, 0xff0000));
    char err[256] = "";
    kb_capture* c = kb_ppm_capture_new(path.c_str(), err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    EXPECT_STREQ(c->name, "ppm");
    EXPECT_EQ(c->count(c), 1);
    EXPECT_EQ(c->skip_selftest, 1);
    EXPECT_EQ(c->fd(c), -1);
    EXPECT_EQ(c->ready(c), 0);
    kb_geom g{};
    ASSERT_EQ(c->geometry(c, 0, &g), 1);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 720);
    EXPECT_FLOAT_EQ(g.scale, 0.6f);
    const uint8_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(c->grab(c, 0, &px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(px[0], 255);  // the red corner, bytes red, green, blue, 255
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[4 * 10], 128);
    EXPECT_EQ(c->grab(c, 0, &px, &w, &h), 0);
    c->destroy(c);
}

TEST(StillImageCapture, RefusesBadAndHugeFiles) {
    const std::string path = temp_path("bad.ppm");
    const std::string fmt = "cannot read " + path + " (binary PPM, 8 bit)";
    const std::string rd = "cannot read " + path;
    struct Case {
        std::string bytes, error;
    } cases[] = {
        {"P3\n2 2\n255\n", fmt},
        {"P6\n1 5\n255\n", fmt},
        {"P6\n4 4\n65535\n", fmt},
        {"P6\n4 4\n255", fmt},
        // Sides whose byte count overflows 32 bits, with a few bytes that would overrun a short
        // allocation.
        {"P6\n65536 65536\n255\n" + std::string(64, 'x'), fmt},
        {"P6\n16385 2\n255\n" + std::string(64, 'x'), fmt},
        {"P6\n4 4\n255\n" + std::string(47, 'x'), rd},
    };
    for (const Case& c : cases) {
        write_file(path, c.bytes);
        char err[256] = "";
        EXPECT_EQ(kb_ppm_capture_new(path.c_str(), err, sizeof err), nullptr) << c.bytes.size();
        EXPECT_EQ(std::string(err), c.error);
    }
    char err[256] = "";
    EXPECT_EQ(kb_ppm_capture_new((path + ".missing").c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot read " + path + ".missing (binary PPM, 8 bit)");
}

const char kFirstLine[] =
    "{\"state\":\"starting\",\"error\":\"\",\"backend\":\"\",\"overlay\":\"\",\"covers\":0}\n";

TEST(BlurPhases, SelfTestAndBackEndOutcomes) {
    const std::string selftest_text =
        "self-test: the blur's window did not show up on screen (another window or the desktop "
        "stays above it?)";
    struct Case {
        const char* name;
        int excluded;
        bool hidden;
        int ready;
        bool capture_fails, overlay_fails;
        std::string state, error;
    } cases[] = {
        {"covers seen in capture", 0, false, 0, false, false, "on_covers_visible", ""},
        {"covers left out of capture", 1, false, 0, false, false, "on", ""},
        {"covers never shown", 0, true, 0, false, false, "no_overlay", selftest_text},
        {"capture lost while waiting", 1, false, -1, false, false, "no_capture", ""},
        {"no capture", 1, false, 0, true, false, "no_capture", "no monitor to capture"},
        {"no overlay", 1, false, 0, false, true, "no_overlay", "cannot open the display"},
    };
    for (const Case& c : cases) {
        Session r;
        r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
        r.d.excluded = c.excluded;
        r.overlay_hidden = c.hidden;
        r.d.ready = c.ready;
        r.d.capture_fails = c.capture_fails;
        r.d.overlay_fails = c.overlay_fails;
        r.script = quit_at(r.d.now + 4000);
        ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1"}), 0) << c.name;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], kFirstLine) << c.name;
        const std::string want = "{\"state\":\"" + c.state + "\",\"error\":\"" + c.error + "\"";
        EXPECT_TRUE(r.lines.back().rfind(want, 0) == 0) << c.name << ": " << r.lines.back();
        for (size_t k = 1; k < r.lines.size(); ++k)
            EXPECT_NE(r.lines[k].find("\"backend\":\"x11\""), std::string::npos) << r.lines[k];
    }
}

// A woman (red) and a man (blue): only the woman gets a cover, at her place.
TEST(BlurRunning, WomanCoveredManLeftAlone) {
    for (int excluded : {0, 1}) {
        Session r;
        r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
        r.d.fill(0, 200, 100, 400, 500, 0xff0000);
        r.d.fill(0, 800, 100, 1000, 500, 0x0000ff);
        r.d.excluded = excluded;
        r.script = quit_at(r.d.now + 4000);
        ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--stats-ms", "500"}), 0);
        EXPECT_TRUE(r.saw(excluded ? "\"state\":\"on\"" : "\"state\":\"on_covers_visible\""));
        EXPECT_TRUE(r.saw("\"covers\":1,")) << excluded;
        const kb_fake::Draw* d = r.last_draw(0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(count_kind(d, KB_PAINT_MOSAIC), 1) << excluded;
        const kb_paint& m = d->paints[0];
        EXPECT_LE(m.x, 200);
        EXPECT_LE(m.y, 100);
        EXPECT_GE(m.x + m.width, 400);
        EXPECT_GE(m.y + m.height, 500);
        EXPECT_LT(m.x + m.width, 800);  // the man stays visible
        const std::string& last = r.lines.back();
        EXPECT_NE(last.find("\"fps\":"), std::string::npos) << last;
    }
}

// Policy 0 removes every cover at once and reports idle; policy 1 brings them back.
TEST(BlurRunning, PolicyChanges) {
    Session r;
    r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
    r.d.fill(0, 200, 100, 400, 500, 0xff0000);
    int covered_at_3s = -1, covered_at_5s = -1;
    std::string state_at_5s;
    r.script = [&](Session& run, double now) {
        const double t = now - 1000;
        if (t >= 3000 && covered_at_3s < 0) {
            covered_at_3s = count_kind(run.last_draw(0), KB_PAINT_MOSAIC);
            run.input += "policy 0\n";
        }
        if (t >= 5000 && covered_at_5s < 0) {
            covered_at_5s = count_kind(run.last_draw(0), KB_PAINT_MOSAIC);
            run.input += "policy 1\n";
        }
        if (t >= 8000) run.input += "quit\n";
    };
    ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--stats-ms", "500"}), 0);
    EXPECT_EQ(covered_at_3s, 1);
    EXPECT_EQ(covered_at_5s, 0);
    EXPECT_TRUE(
        r.saw("{\"state\":\"idle\",\"error\":\"\",\"backend\":\"x11\",\"overlay\":\"fake\""));
    EXPECT_EQ(count_kind(r.last_draw(0), KB_PAINT_MOSAIC), 1);
}

// Missing models: the whole screen goes grey at once, and after 4 s of the hard failure a red band
// takes its place; with fail_cover 0 the band comes at once.
TEST(BlurFailMode, GreyThenBand) {
    for (int fail_cover : {1, 0}) {
        Session r;
        r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
        r.d.excluded = 1;
        double grey_at = -1, band_at = -1;
        r.script = [&](Session& run, double now) {
            const kb_fake::Draw* d = run.last_draw(0);
            if (grey_at < 0 && count_kind(d, KB_PAINT_SCREEN)) grey_at = now;
            if (band_at < 0 && count_kind(d, KB_PAINT_BAND)) band_at = now;
            if (now > 9000) run.input = "quit\n";
        };
        ASSERT_EQ(r.run({"--models", "/nonexistent", "--fail-cover", std::to_string(fail_cover)}),
                  0);
        EXPECT_TRUE(r.saw("\"state\":\"models_missing\",\"error\":\"/nonexistent/"))
            << r.lines.back();
        ASSERT_GT(band_at, 0);
        if (fail_cover) {
            ASSERT_GT(grey_at, 0);
            // The self-test ends 1.5 s after the start; the failure shows at the next check.
            EXPECT_LE(grey_at, 1000 + 1500 + 600);
            EXPECT_GE(band_at - grey_at, 4000 - 1);
            EXPECT_LE(band_at - grey_at, 4000 + 600);
        } else {
            EXPECT_LT(grey_at, 0);
            EXPECT_LE(band_at, 1000 + 1500 + 600);
        }
        EXPECT_EQ(count_kind(r.last_draw(0), KB_PAINT_SCREEN), 0);
    }
}

// Halted with an event queued on the overlay's connection: the loop takes it and goes back to
// sleeping, and repeats its state line once per statistics period.
TEST(BlurHalted, HeartbeatWithoutBusyWaiting) {
    Session r;
    r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
    r.d.excluded = 0;
    r.overlay_hidden = true;  // the self-test fails: halted in no_overlay
    int waits_at_halt = -1, waits_after = -1;
    double halted_at = -1;
    r.script = [&](Session& run, double now) {
        if (halted_at < 0 && now > 4000) {
            halted_at = now;
            waits_at_halt = run.d.waits;
            run.ov_pending = true;
        }
        if (halted_at > 0 && waits_after < 0 && now >= halted_at + 2000) {
            waits_after = run.d.waits - waits_at_halt;
        }
        if (now > 4000 + 11000) run.input = "quit\n";
    };
    ASSERT_EQ(r.run({"--models", models_dir(), "--stats-ms", "5000"}), 0);
    EXPECT_LT(r.spins, 5);
    EXPECT_GE(waits_after, 3);
    EXPECT_LE(waits_after, 6);
    int repeats = 0;
    for (const auto& l : r.lines)
        repeats += l.rfind("{\"state\":\"no_overlay\"", 0) == 0;
    EXPECT_GE(repeats, 3);  // the change and two heartbeats over 11 s
    EXPECT_LE(repeats, 4);
}

// A second monitor appears while a job may be out: the screens are rebuilt (no hang), every
// screen is redrawn, and a woman on the new monitor is covered there.
TEST(BlurMonitors, ChangeRebuildsScreens) {
    Session r;
    r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
    r.d.excluded = 1;
    size_t draws_before = 0;
    bool changed = false;
    r.script = [&](Session& run, double now) {
        if (!changed && now >= 4000) {
            changed = true;
            run.d.add_screen(1280, 0, 1280, 720, 0.6f, 0x808080);
            run.d.fill(1, 200, 100, 400, 500, 0xff0000);
            run.d.changed = true;
            run.no_settle = true;
            draws_before = run.d.draws.size();
        }
        if (now > 8000) run.input = "quit\n";
    };
    ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--stats-ms", "500"}), 0);
    ASSERT_GE(r.d.syncs.size(), 2u);
    EXPECT_EQ(r.d.syncs.back(), 2);
    bool redrew[2] = {false, false};
    for (size_t k = draws_before; k < r.d.draws.size(); ++k)
        redrew[r.d.draws[k].screen] = true;
    EXPECT_TRUE(redrew[0] && redrew[1]);
    EXPECT_EQ(count_kind(r.last_draw(0), KB_PAINT_MOSAIC), 0);
    ASSERT_EQ(count_kind(r.last_draw(1), KB_PAINT_MOSAIC), 1);
    const kb_paint& m = r.last_draw(1)->paints[0];
    EXPECT_LE(m.x, 200);
    EXPECT_GE(m.x + m.width, 400);
}

// The monitors change right after a frame of the old screen 0 went to the worker: what it
// finds there belongs to a monitor that is gone and is not drawn on the new screen 0.
TEST(BlurMonitors, ResultForTheOldScreensIsDropped) {
    Session r;
    r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
    r.d.fill(0, 200, 100, 400, 500, 0xff0000);
    r.d.excluded = 1;
    size_t draws_before = 0;
    bool changed = false;
    int grabs_seen = 0;
    bool flip = false;
    r.script = [&](Session& run, double now) {
        const bool handed_off = run.grabs != grabs_seen;
        grabs_seen = run.grabs;
        if (!changed) {
            // A corner that changes at every wait, so that every grab hands a frame off.
            flip = !flip;
            run.d.fill(0, 1200, 680, 1216, 696, flip ? 0x404040 : 0x808080);
        }
        if (!changed && now >= 4000 && handed_off) {
            changed = true;
            // The monitor with the woman is unplugged; a plain one takes its place as screen 0.
            run.d.screens.clear();
            run.d.add_screen(1280, 0, 1280, 720, 0.6f, 0x808080);
            run.d.changed = true;
            draws_before = run.d.draws.size();
        }
        if (now > 7000) run.input = "quit\n";
    };
    ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--stats-ms", "500"}), 0);
    ASSERT_TRUE(changed);
    ASSERT_GE(r.d.syncs.size(), 2u);
    EXPECT_EQ(r.d.syncs.back(), 1);
    bool covered_before = false;
    for (size_t k = 0; k < draws_before; ++k)
        covered_before |= count_kind(&r.d.draws[k], KB_PAINT_MOSAIC) > 0;
    EXPECT_TRUE(covered_before);
    size_t after = 0;
    for (size_t k = draws_before; k < r.d.draws.size(); ++k) {
        ++after;
        EXPECT_EQ(count_kind(&r.d.draws[k], KB_PAINT_MOSAIC), 0) << "draw " << k;
    }
    EXPECT_GE(after, 1u);
}

// Without any monitor the self-test still paces its grabs: it waits for its deadline instead of
// spinning on it, and the program goes on running.
TEST(BlurPhases, SelfTestWithoutScreensWaits) {
    Session r;
    r.d.excluded = 1;
    r.script = quit_at(r.d.now + 3000);
    ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--stats-ms", "500"}), 0);
    EXPECT_LT(r.most_zero_waits, 10);
    EXPECT_TRUE(r.saw("{\"state\":\"on\",\"error\":\"\""));
}

TEST(BlurStop, QuitEndOfInputAndSignal) {
    enum { kQuit, kEof, kSignal };
    for (int how : {kQuit, kEof, kSignal}) {
        Session r;
        r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
        r.script = [how](Session& run, double now) {
            if (now < 3000) return;
            if (how == kQuit) run.input = " quit \r\n";
            if (how == kEof) run.eof = true;
            if (how == kSignal) std::raise(SIGTERM);
        };
        EXPECT_EQ(r.run({"--models", models_dir(), "--policy", "1"}), 0) << how;
        EXPECT_LT(r.d.now, 3000 + 1000) << how;
    }
}

// The still image skips the self-test and is covered at the picture's coordinates; the first
// frame is dumped.
TEST(BlurRunning, StillImageWithDump) {
    const std::string pic = temp_path("woman.ppm"), dump = temp_path("dump.ppm");
    write_file(pic, ppm(1280, 720, 0x808080, 200, 100, 400, 500, 0xff0000));
    std::remove(dump.c_str());
    Session r;
    r.d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080);
    r.script = quit_at(r.d.now + 3000);
    ASSERT_EQ(r.run({"--models", models_dir(), "--policy", "1", "--capture-ppm", pic,
                     "--dump-frame", dump, "--stats-ms", "500"}),
              0);
    EXPECT_TRUE(r.saw("\"state\":\"on\",\"error\":\"\",\"backend\":\"x11\""));
    EXPECT_TRUE(r.saw("\"covers\":1,"));
    std::ifstream f(dump, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string head = "P6\n640 360\n255\n";
    ASSERT_EQ(bytes.size(), head.size() + 640u * 360 * 3);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    const size_t red = head.size() + (static_cast<size_t>(150) * 640 + 150) * 3;
    EXPECT_EQ(static_cast<uint8_t>(bytes[red]), 255);
    EXPECT_EQ(static_cast<uint8_t>(bytes[red + 2]), 0);
}

}  // namespace
