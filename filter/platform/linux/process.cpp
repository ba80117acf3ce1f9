// Processes from /proc; programs started with fork and exec (twice, so the started program is
// nobody's zombie); peers ended with signals through pidfds.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace sorvil::plat {
namespace {

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string read_link(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string r(buf, static_cast<size_t>(n));
    // The kernel adds this to the exe link once the file has been unlinked, as when a running
    // program is replaced: "/opt/a/app (deleted)" gives "/opt/a/app".
    const std::string deleted = " (deleted)";
    if (r.size() > deleted.size() &&
        r.compare(r.size() - deleted.size(), deleted.size(), deleted) == 0)
        r.resize(r.size() - deleted.size());
    return r;
}

bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

int pidfd_open(uint32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int pidfd_signal(int fd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Waits until the process behind the pidfd has ended; true when it did in time.
bool wait_gone(int pidfd, int wait_ms) {
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        // A pidfd turns readable when its process ends; 0 is a timeout and a negative value an
        // error, and both count as not gone.
        return n == 1;
    }
}

// The login session id of a process, or empty when it cannot be read.
std::string login_session(const std::string& pid) {
    std::string s;
    if (!read_text("/proc/" + pid + "/sessionid", s)) return {};
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    if (s == "4294967295") return {};  // not set
    return s;
}

class LinuxProcesses : public Processes {
  public:
    Status snapshot(std::vector<ProcessEntry>& out) override {
        out.clear();
        DIR* d = ::opendir("/proc");
        if (!d) return from_errno(errno);
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (!std::isdigit(static_cast<unsigned char>(n[0]))) continue;
            std::string stat;
            if (!read_text(std::string("/proc/") + n + "/stat", stat)) continue;
            // The name in parentheses may itself hold spaces and parentheses, so it runs from the
            // first '(' to the last ')': "42 (a) b) S 7" gives the name "a) b" and the parent 7.
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            ProcessEntry pe;
            pe.pid = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
            // After the name: " S ppid ...".
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            unsigned long ppid = 0;
            rest >> state >> ppid;
            pe.ppid = static_cast<uint32_t>(ppid);
            std::string exe = read_link(std::string("/proc/") + n + "/exe");
            if (!exe.empty()) {
                const auto slash = exe.find_last_of('/');
                pe.exe = exe.substr(slash == std::string::npos ? 0 : slash + 1);
            } else {
                // The exe link cannot be read for kernel threads or, without privilege, for other
                // users' processes. The name from stat stands in, which the kernel cuts to 15
                // characters for ordinary programs.
                pe.exe = stat.substr(open + 1, close - open - 1);
            }
            pe.exe = lower(pe.exe);
            out.push_back(std::move(pe));
        }
        ::closedir(d);
        return kOk;
    }

    bool same_session(uint32_t pid) override {
        const std::string p = std::to_string(pid);
        struct stat st {};
        if (::stat(("/proc/" + p).c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
        const std::string mine = login_session("self");
        const std::string theirs = login_session(p);
        // An id that is unset or unreadable on either side counts as a match, so a system without
        // login session ids falls back on the user check alone.
        return mine.empty() || theirs.empty() || mine == theirs;
    }

    Status image_path(uint32_t pid, std::string& out) override {
        out = read_link("/proc/" + std::to_string(pid) + "/exe");
        return out.empty() ? kAccessDenied : kOk;
    }

    bool end_process(uint32_t pid, int /*exit_code*/, int wait_ms) override {
        // The pidfd pins this one process: if it ends and its pid is reused during the wait, the
        // SIGKILL below cannot reach the newcomer. The exit code is ignored, as a signal carries
        // none.
        const int fd = pidfd_open(pid);
        if (fd < 0) return false;
        // A filter turns SIGUSR2 into its exit code 3 (allow_end_by_peer); one too stuck to
        // run its handler is killed after the wait.
        if (pidfd_signal(fd, SIGUSR2) != 0) {
            ::close(fd);
            return false;
        }
        if (!wait_gone(fd, wait_ms)) {
            pidfd_signal(fd, SIGKILL);
            wait_gone(fd, 1000);
        }
        ::close(fd);
        return true;
    }

    // Forks a middle process that forks the program and exits, so the program is adopted and
    // reaped elsewhere. The middle process sends the program's pid through pid_pipe; a failed
    // execve sends its errno through err_pipe. Failures come back as a status and, when os_error
    // is given, as the raw errno.
    Status spawn(const std::vector<std::string>& argv, bool detached, int wait_ms,
                 uint32_t* os_error) override {
        if (os_error) *os_error = 0;
        if (argv.empty()) return kInvalidArg;
        // Everything the children need is made before fork: they only make system calls.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Close-on-exec keeps this descriptor and both pipes out of the started program; dup2
        // makes copies without the flag, so its standard streams stay open.
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int pid_pipe[2], err_pipe[2];
        if (devnull < 0 || ::pipe2(pid_pipe, O_CLOEXEC) != 0) {
            const int e = errno;
            if (devnull >= 0) ::close(devnull);
            if (os_error) *os_error = static_cast<uint32_t>(e);
            return from_errno(e);
        }
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            const int e = errno;
            ::close(devnull);
            ::close(pid_pipe[0]);
            ::close(pid_pipe[1]);
            if (os_error) *os_error = static_cast<uint32_t>(e);
            return from_errno(e);
        }
        const pid_t mid = ::fork();
        if (mid == 0) {
            if (detached) ::setsid();
            const pid_t child = ::fork();
            if (child == 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
                // The signal mask survives execve, so without this the program would start with
                // whatever signals the calling thread had blocked.
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(args[0], args.data(), environ);
                const int e = errno;
                if (::write(err_pipe[1], &e, sizeof e) < 0) {
                }
                ::_exit(127);
            }
            // A failed second fork sends -1, which the parent turns into EAGAIN below.
            const int32_t p = child;
            if (::write(pid_pipe[1], &p, sizeof p) < 0) {
            }
            ::_exit(child < 0 ? 1 : 0);
        }
        ::close(devnull);
        ::close(pid_pipe[1]);
        ::close(err_pipe[1]);
        if (mid < 0) {
            const int e = errno;
            ::close(pid_pipe[0]);
            ::close(err_pipe[0]);
            if (os_error) *os_error = static_cast<uint32_t>(e);
            return from_errno(e);
        }
        int st = 0;
        // Reaps the middle process, so it leaves no zombie. Having exited, it has already written
        // the pid, so the read below does not wait for it.
        while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
        }
        int32_t child = -1;
        const ssize_t pn = ::read(pid_pipe[0], &child, sizeof child);
        ::close(pid_pipe[0]);
        int exec_err = 0;
        ssize_t en;
        do {
            // Blocks until the exec is decided: success closes the last write end through
            // close-on-exec and the read gives 0, while failure delivers a whole errno. This
            // process must have closed its own write end first, or the end of file would never
            // come.
            en = ::read(err_pipe[0], &exec_err, sizeof exec_err);
        } while (en < 0 && errno == EINTR);
        ::close(err_pipe[0]);
        if (pn != sizeof child || child <= 0) {
            if (os_error) *os_error = EAGAIN;
            return from_errno(EAGAIN);
        }
        if (en == sizeof exec_err) {
            if (os_error) *os_error = static_cast<uint32_t>(exec_err);
            return from_errno(exec_err);
        }
        // When no pidfd can be opened, as for a program that has already ended, the wait is
        // skipped; one still running after wait_ms is no failure either. Both give kOk.
        if (wait_ms > 0) {
            const int fd = pidfd_open(static_cast<uint32_t>(child));
            if (fd >= 0) {
                wait_gone(fd, wait_ms);
                ::close(fd);
            }
        }
        return kOk;
    }
};

// _exit may be called in a signal handler, unlike exit(), which would run destructors in whatever
// state the interrupted thread left.
void on_end_signal(int) {
    ::_exit(3);
}

// Session end: the signal handler only writes the signal number to a pipe; a thread of ours
// reads it and runs the handler, where anything may be done.
int g_end_pipe[2] = {-1, -1};
void on_session_signal(int sig) {
    // write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (::write(g_end_pipe[1], &b, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

Processes& processes() {
    static LinuxProcesses p;
    return p;
}

uint32_t current_pid() {
    return static_cast<uint32_t>(::getpid());
}

std::string exe_path() {
    return read_link("/proc/self/exe");
}

void exit_now(int code) {
    ::_exit(code);
}

// The receiving half of end_process(). Without the handler SIGUSR2 would still end the process,
// but as death by signal instead of exit code 3.
void allow_end_by_peer() {
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR2, &sa, nullptr);
}

bool is_packaged() {
    return false;
}

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // CPU time of all threads together: 2 s and 500000000 ns give 2500.0.
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void register_restart(const std::string&) {}
void unregister_restart() {}

namespace {
// Gives the thread its old nice value back when destroyed. The tid is kept because 0 would mean
// the calling thread, which may be another one by then.
class NiceThreadClass : public ThreadClass {
  public:
    NiceThreadClass(pid_t tid, int old) : tid_(tid), old_(old) {}
    ~NiceThreadClass() override { ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), old_); }

  private:
    pid_t tid_;
    int old_;
};
}  // namespace

std::unique_ptr<ThreadClass> ThreadClass::pro_audio() {
    // No real-time class for a thread that runs inference; a higher priority where allowed.
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // -1 is a valid nice value, so only errno, cleared first, tells a failure.
    errno = 0;
    const int old = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return nullptr;
    // Linux keeps nice values per thread, so a tid changes this thread alone. Going down to -10
    // needs a privilege or a resource limit that allows it; otherwise the caller gets null and the
    // priority stays.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10) != 0) return nullptr;
    return std::make_unique<NiceThreadClass>(tid, old);
}

void watch_session_end(std::function<bool(const SessionEnd&)> handler) {
    static std::once_flag once;
    // Only the first call counts; handlers passed later are dropped.
    std::call_once(once, [&] {
        // The pipe is made before the signal handlers are installed, since they write to it. When
        // it cannot be made, the signals keep the action they had.
        if (::pipe2(g_end_pipe, O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = on_session_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            ::sigaction(sig, &sa, nullptr);
        std::thread([h = std::move(handler)] {
            bool taken = false;
            for (;;) {
                unsigned char b = 0;
                const ssize_t n = ::read(g_end_pipe[0], &b, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 1) return;
                // Once the handler has taken the end, further signals are read and dropped, so a
                // second SIGTERM neither calls it again nor ends the process.
                if (taken) continue;  // already closing
                SessionEnd e;
                e.closing_app = true;
                if (h(e)) {
                    taken = true;
                    continue;
                }
                // Not taken: the signal's default action.
                struct sigaction dfl {};
                // The default action of these three signals ends the process, so restoring it and
                // raising the signal again lets the parent see death by that signal.
                dfl.sa_handler = SIG_DFL;
                sigemptyset(&dfl.sa_mask);
                ::sigaction(b, &dfl, nullptr);
                ::raise(b);
            }
        }).detach();
    });
}

}  // namespace sorvil::plat
