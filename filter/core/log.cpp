/*
 * Keeps the process log in one append-only file. log_open trims an oversized file and publishes
 * its descriptor in an atomic, which logf reads for each line; -1 means that no file is open.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "sorvil/atomic_file.h"

namespace sorvil::filter {
namespace {

std::atomic<int> g_log_fd{-1};
std::atomic<bool> g_log_stderr{false};

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // A short write goes on from where it stopped and an interrupted one is repeated; any
        // other error drops the rest of the line.
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool log_cut(const std::string& path) {
    const int64_t size = plat::file_size(path);
    if (size <= kLogCutAbove) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string tail(static_cast<size_t>(kLogKeep), '\0');
    // For a file of 600000 bytes this starts at 468928, most likely inside a line, hence the cut
    // at the first newline below.
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), size - kLogKeep);
    ::close(fd);
    if (n < 0) return false;
    tail.resize(static_cast<size_t>(n));
    const auto nl = tail.find('\n');
    const std::string kept = nl == std::string::npos ? std::string() : tail.substr(nl + 1);
    return sorvil::write_file_atomic(path, kept);
}

bool log_open(const std::string& path) {
    log_cut(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const int old = g_log_fd.exchange(fd);
    if (old >= 0) ::close(old);
    return true;
}

void log_close() {
    const int old = g_log_fd.exchange(-1);
    if (old >= 0) ::close(old);
}

void log_set_stderr(bool on) {
    g_log_stderr = on;
}

std::string log_line(const plat::LocalTime& t, const std::string& message) {
    // Room for logf's 1023 bytes plus the 24 of the time stamp and the newline; a much longer
    // message would lose its end and the newline.
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond, message.c_str());
    return buf;
}

void logf(const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    const std::string line = log_line(plat::local_now(), msg);
    const int fd = g_log_fd.load();
    if (fd >= 0) write_all(fd, line);
    if (g_log_stderr) write_all(2, line);
}

}  // namespace sorvil::filter
