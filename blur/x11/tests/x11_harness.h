// Helpers of the blur tests and benchmarks that need an X server: a private Xvfb in a temporary
// folder of its own (the server picks a free display through -displayfd, no TCP), test pictures
// painted as the root window's background, root reads, the blur program as a child with its
// standard streams on pipes, and the CPU time of a process. Everything started here is stopped
// by its process id.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace blur_xtest {

inline double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

inline void sleep_ms(double ms) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms * 1000));
}

// Waits up to `ms` for the child to end; kills it when it does not.
inline int reap(pid_t pid, double ms) {
    if (pid <= 0) return -1;
    int status = 0;
    const double end = now_ms() + ms;
    while (now_ms() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// CPU time (user + system) of a process, all its threads, in ms; -1 when it is gone.
inline double proc_cpu_ms(pid_t pid) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(st, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream f(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An RGB picture, 3 bytes a pixel.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Image(int width, int height, uint8_t grey)
        : w(width), h(height), rgb(static_cast<size_t>(width) * height * 3, grey) {}
    void box(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    }
};

struct Box {
    int x0, y0, x1, y1;
};

// A private Xvfb with one screen (24 bits deep unless asked), and a connection to it that
// paints and reads the root.
class Xvfb {
  public:
    Xvfb(int w, int h, int depth = 24) : w_(w), h_(h) {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/blur-x11-XXXXXX";
        if (!mkdtemp(t.data())) return;
        dir_ = t;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen =
                std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        const double end = now_ms() + 30000;
        while (number.find('\n') == std::string::npos && now_ms() < end) {
            if (poll(&p, 1, 500) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        number = number.substr(0, number.find('\n'));
        if (number.empty()) return;
        display_ = ":" + number;
        dpy_ = XOpenDisplay(display_.c_str());
    }
    ~Xvfb() {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            reap(pid_, 10000);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    const std::string& display() const { return display_; }
    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    Display* dpy() const { return dpy_; }

    // Sets the picture as the root's background; it stays while this connection is open. With
    // `clear` false nothing is redrawn yet: an XClearArea then shows a part of it.
    void paint(const Image& pic, bool clear = true) {
        Display* d = dpy_;
        const int s = DefaultScreen(d);
        const Window root = DefaultRootWindow(d);
        std::vector<uint32_t> words(static_cast<size_t>(pic.w) * pic.h);
        for (size_t k = 0; k < words.size(); ++k) {
            const uint8_t* p = &pic.rgb[3 * k];
            words[k] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        XImage* img =
            XCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap,
                         0, reinterpret_cast<char*>(words.data()), static_cast<unsigned>(pic.w),
                         static_cast<unsigned>(pic.h), 32, pic.w * 4);
        const Pixmap pm =
            XCreatePixmap(d, root, static_cast<unsigned>(pic.w), static_cast<unsigned>(pic.h),
                          static_cast<unsigned>(DefaultDepth(d, s)));
        XPutImage(d, pm, DefaultGC(d, s), img, 0, 0, 0, 0, static_cast<unsigned>(pic.w),
                  static_cast<unsigned>(pic.h));
        img->data = nullptr;
        XDestroyImage(img);
        XSetWindowBackgroundPixmap(d, root, pm);
        XFreePixmap(d, pm);
        if (clear) XClearWindow(d, root);
        XSync(d, False);
    }

    // Redraws the whole root with its background.
    void show() {
        XClearWindow(dpy_, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }

    // Redraws one pixel of the root's background: damage that makes the next grab read.
    void touch() {
        XClearArea(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, False);
        XSync(dpy_, False);
    }

    // Whether every pixel of the box is dark (no channel above 80) on screen.
    bool dark(const Box& b) {
        XImage* img =
            XGetImage(dpy_, DefaultRootWindow(dpy_), b.x0, b.y0, static_cast<unsigned>(b.x1 - b.x0),
                      static_cast<unsigned>(b.y1 - b.y0), AllPlanes, ZPixmap);
        if (!img) return false;
        bool all = true;
        const bool words = img->bits_per_pixel == 32;
        for (int y = 0; y < b.y1 - b.y0 && all; ++y) {
            const char* row = img->data + static_cast<size_t>(y) * img->bytes_per_line;
            for (int x = 0; x < b.x1 - b.x0 && all; ++x) {
                uint32_t w32 = 0;
                if (words) std::memcpy(&w32, row + 4 * x, 4);
                const unsigned long v = words ? w32 : XGetPixel(img, x, y);
                all = ((v >> 16) & 0xff) <= 80 && ((v >> 8) & 0xff) <= 80 && (v & 0xff) <= 80;
            }
        }
        XDestroyImage(img);
        return all;
    }

    // Writes the whole root as a PNG (through ImageMagick's convert when present, else as PPM
    // under the same name with .ppm) for a person to look at.
    void save(const std::string& png) {
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w_),
                                static_cast<unsigned>(h_), AllPlanes, ZPixmap);
        if (!img) return;
        const std::string ppm = png.substr(0, png.rfind('.')) + ".ppm";
        if (FILE* f = std::fopen(ppm.c_str(), "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", w_, h_);
            for (int y = 0; y < h_; ++y) {
                for (int x = 0; x < w_; ++x) {
                    const unsigned long v = XGetPixel(img, x, y);
                    const uint8_t p[3] = {static_cast<uint8_t>(v >> 16),
                                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
                    std::fwrite(p, 1, 3, f);
                }
            }
            std::fclose(f);
        }
        XDestroyImage(img);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("convert", "convert", ppm.c_str(), png.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (reap(pid, 60000) == 0) std::remove(ppm.c_str());
    }

    int width() const { return w_; }
    int height() const { return h_; }

  private:
    int w_, h_;
    std::string dir_, display_;
    pid_t pid_ = -1;
    Display* dpy_ = nullptr;
};

// A line of a child's output with the time it arrived.
struct Line {
    double t;
    std::string text;
};

// The blur program on a display, its input on a pipe kept open, its state lines and its
// standard error (the worker's frame lines with KD_BLUR_DEBUG) read by two threads.
class Program {
  public:
    Program(const std::string& exe, const std::vector<std::string>& args, const Xvfb& x,
            bool debug) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            if (chdir(x.dir().c_str()) != 0) _exit(127);
            setenv("DISPLAY", x.display().c_str(), 1);
            if (debug) setenv("KD_BLUR_DEBUG", "1", 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        readers_.emplace_back([this, fd = out[0]] { read_lines(fd, lines_); });
        readers_.emplace_back([this, fd = err[0]] { read_lines(fd, errors_); });
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // Closing the input ends the program; its exit code, or -1 when it had to be killed.
    int stop() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        int code = -1;
        if (pid_ > 0) code = reap(pid_, 30000);
        pid_ = -1;
        for (std::thread& t : readers_)
            t.join();
        readers_.clear();
        return code;
    }

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    std::vector<Line> errors() {
        std::lock_guard<std::mutex> lock(mu_);
        return errors_;
    }
    // Waits until a state line holds `text`.
    bool wait_line(const char* text, double ms) {
        const double end = now_ms() + ms;
        while (now_ms() < end) {
            for (const Line& l : lines())
                if (l.text.find(text) != std::string::npos) return true;
            sleep_ms(20);
        }
        return false;
    }

  private:
    void read_lines(int fd, std::vector<Line>& into) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            const double t = now_ms();
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mu_);
                into.push_back({t, pending.substr(0, nl)});
                pending.erase(0, nl + 1);
            }
        }
        close(fd);
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::mutex mu_;
    std::vector<Line> lines_, errors_;
    std::vector<std::thread> readers_;
};

// The worker's frame lines ("frame 12.3 ms wall, ...") after time t0 and before t1.
inline std::vector<double> frame_times(const std::vector<Line>& errors, double t0, double t1) {
    std::vector<double> ms;
    for (const Line& l : errors) {
        double v = 0;
        if (l.t > t0 && l.t <= t1 && std::sscanf(l.text.c_str(), "frame %lf ms wall", &v) == 1)
            ms.push_back(v);
    }
    return ms;
}

}  // namespace blur_xtest
