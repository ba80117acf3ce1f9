// The system layer on Linux: eventfds for the wake-up and the input signal, poll(2) for the wait,
// a reader thread on the input descriptor.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "kb_sys.h"

volatile sig_atomic_t kb_quit = 0;

namespace {

// Read by the reader thread and the signal handler while the main thread sets them.
std::atomic<int> wake_fd{-1};  // set by the worker and by the signal handler
std::atomic<int> in_fd{-1};    // set by the reader after every read
std::mutex in_mu;              // guards in_buf, in_len and in_eof
char in_buf[KB_SYS_INPUT_SIZE];
int in_len = 0;
int in_eof = 0;
std::thread reader;

void signal_event(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter (never reached here) or EAGAIN still leaves the descriptor readable.
    ssize_t r;
    do {
        r = write(fd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void drain_event(int fd) {
    if (fd < 0) return;
    uint64_t v;
    ssize_t r;
    do {
        r = read(fd, &v, sizeof v);
    } while (r > 0 || (r < 0 && errno == EINTR));
}

void on_signal(int) {
    const int saved = errno;
    kb_quit = 1;
    signal_event(wake_fd);
    errno = saved;
}

void stdin_reader(int fd) {
    char chunk[KB_SYS_CHUNK];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        bool done = n <= 0;
        {
            std::lock_guard<std::mutex> lock(in_mu);
            if (n > 0) {
                if (in_len + n > KB_SYS_INPUT_SIZE) in_len = 0;  // drop what was not taken
                std::memcpy(in_buf + in_len, chunk, static_cast<size_t>(n));
                in_len += static_cast<int>(n);
            } else {
                in_eof = 1;
            }
        }
        signal_event(in_fd);
        if (done) return;
    }
}

void set_stop_signals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void close_events() {
    if (wake_fd >= 0) close(wake_fd);
    if (in_fd >= 0) close(in_fd);
    wake_fd = in_fd = -1;
}

}  // namespace

extern "C" int kb_sys_init_fd(int fd) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);

    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    in_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0 || in_fd < 0) {
        close_events();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(in_mu);
        in_len = 0;
        in_eof = 0;
    }
    set_stop_signals(on_signal);
    try {
        reader = std::thread(stdin_reader, fd);
    } catch (...) {
        close_events();
        return 0;
    }
    return 1;
}

extern "C" int kb_sys_init(void) {
    return kb_sys_init_fd(0);
}

extern "C" void kb_sys_shutdown(void) {
    if (reader.joinable()) {
        bool ended;
        {
            std::lock_guard<std::mutex> lock(in_mu);
            ended = in_eof != 0;
        }
        if (ended) {
            reader.join();
        } else {
            reader.detach();  // blocked in read: it ends with the process
        }
    }
    set_stop_signals(SIG_DFL);
    // A detached reader may still signal in_fd: keep that descriptor until the process ends.
    if (wake_fd >= 0) close(wake_fd);
    wake_fd = -1;
    in_fd = -1;
}

extern "C" void kb_sys_wake(void) {
    signal_event(wake_fd);
}

extern "C" void kb_sys_drain(void) {
    drain_event(wake_fd);
}

extern "C" int kb_sys_wait(int cap_fd, int ov_fd, int timeout_ms, int* input) {
    if (input) *input = 0;
    if (timeout_ms < 0) timeout_ms = 0;
    struct pollfd fds[4];
    int n = 0;
    fds[n++] = {wake_fd, POLLIN, 0};
    fds[n++] = {in_fd, POLLIN, 0};
    if (cap_fd >= 0) fds[n++] = {cap_fd, POLLIN, 0};
    if (ov_fd >= 0) fds[n++] = {ov_fd, POLLIN, 0};
    const double deadline = kb_sys_now_ms() + timeout_ms;
    int left = timeout_ms;
    for (;;) {
        const int r = poll(fds, static_cast<nfds_t>(n), left);
        if (r >= 0) break;
        if (errno != EINTR) return -1;
        const double rest = deadline - kb_sys_now_ms();
        left = rest > 0 ? static_cast<int>(rest + 0.999) : 0;
    }
    // Both events reset themselves when a wait has seen them, so a signal wakes one wait only.
    if (fds[0].revents & POLLIN) drain_event(wake_fd);
    if (fds[1].revents & POLLIN) drain_event(in_fd);
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) return -1;
    std::lock_guard<std::mutex> lock(in_mu);
    if (input) *input = (in_len > 0 || in_eof) ? 1 : 0;
    return 0;
}

extern "C" int kb_sys_read_stdin(char* buf, int size) {
    std::lock_guard<std::mutex> lock(in_mu);
    if (in_len == 0) return in_eof ? 0 : -1;
    if (!buf || size <= 0) return -1;
    const int n = size < in_len ? size : in_len;
    std::memcpy(buf, in_buf, static_cast<size_t>(n));
    std::memmove(in_buf, in_buf + n, static_cast<size_t>(in_len - n));
    in_len -= n;
    return n;
}

namespace {
double clock_ms(clockid_t id) {
    struct timespec ts;
    if (clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

extern "C" double kb_sys_now_ms(void) {
    return clock_ms(CLOCK_MONOTONIC);
}
extern "C" double kb_sys_cpu_ms(void) {
    return clock_ms(CLOCK_PROCESS_CPUTIME_ID);
}
extern "C" double kb_sys_thread_cpu_ms(void) {
    return clock_ms(CLOCK_THREAD_CPUTIME_ID);
}

extern "C" void kb_sys_sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

extern "C" int kb_sys_dir_of(const char* path, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    if (!path) return 0;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return 0;
    const size_t n = static_cast<size_t>(slash - path);
    if (n + 1 > static_cast<size_t>(size)) return 0;  // a cut folder would be another folder
    std::memcpy(buf, path, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

extern "C" int kb_sys_exe_dir(char* buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    char path[1040];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return 0;
    path[n] = '\0';
    return kb_sys_dir_of(path, buf, size);
}
