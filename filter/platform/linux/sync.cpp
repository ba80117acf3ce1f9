// Events on eventfd, named locks on flock, named events on FIFOs, folder watches on inotify,
// all waited on with poll(). Named objects live in a folder only the user can use.
#include "platform/sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/runtime_folder.h"

namespace sorvil::plat {
namespace {

// The monotonic clock keeps a change of the wall clock from stretching or cutting a timeout.
double mono_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The eventfd counter is the whole state: above zero the descriptor polls readable, and a read
// sets it back to zero. The object owns the descriptor.
class LinuxEvent : public Event {
  public:
    LinuxEvent(int fd, bool manual) : fd_(fd), manual_(manual) {}
    ~LinuxEvent() override { ::close(fd_); }
    intptr_t wait_handle() const override { return fd_; }
    // A manual event keeps its counter, so it satisfies every wait until reset(). An automatic one
    // is won by whoever drains it; false means another thread got there first.
    bool consume() override { return manual_ ? true : drain(); }
    void set() override {
        const uint64_t one = 1;
        // A full counter is still a set event.
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void reset() override { drain(); }
    // A poll with zero timeout looks at the state without consuming it.
    bool is_set() const override {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

  private:
    // One read takes the full count: after three set() calls v is 3, and the next read fails with
    // EAGAIN, so the three signals release one wait.
    bool drain() {
        uint64_t v = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, &v, sizeof v);
            if (n == sizeof v) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    int fd_;
    bool manual_;
};

// Checks that path is what we made: the right type, our own, and no access for others.
bool owned_by_us(const std::string& path, mode_t type) {
    struct stat st {};
    // lstat examines the path itself, so a symbolic link fails the type test whatever it points
    // to.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// flock does the locking; the file's content is only a note, holding a pid while the lock is held
// and nothing after release(). The lock belongs to the open file description, so two objects
// opened on one name exclude each other even within a process.
class LinuxMutex : public NamedMutex {
  public:
    explicit LinuxMutex(int fd) : fd_(fd) {}
    ~LinuxMutex() override {
        // Closing without release() leaves the holder's pid in the file: the next taker sees
        // the lock as abandoned, as when the process dies holding it.
        ::close(fd_);
    }
    Take take(int timeout_ms) override {
        // Nested takes are not counted: the first release() gives the lock up.
        if (owned_) return Take::Owned;
        // A negative timeout puts the deadline out of reach. With 120 ms, attempts come at about
        // 0, 50, 100 and 150 ms before Busy is returned.
        const double end = mono_now_ms() + (timeout_ms < 0 ? 1e18 : timeout_ms);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK && errno != EINTR) return Take::Failed;
            // Tested after the attempt, so a timeout of 0 still tries once.
            if (mono_now_ms() >= end) return Take::Busy;
            ::usleep(50 * 1000);
        }
        owned_ = true;
        char buf[32] = {};
        // The old note must be read before it is overwritten below: any content means the last
        // holder never reached release().
        const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
        const bool abandoned = n > 0;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // The lock is ours even when its note cannot be written.
        }
        return abandoned ? Take::OwnedAbandoned : Take::Owned;
    }
    void release() override {
        if (!owned_) return;
        // The note is cleared while the lock is still held. After unlocking, the next taker could
        // read the stale pid as abandonment, or lose its own note to this truncation.
        if (::ftruncate(fd_, 0) != 0) {
        }
        ::flock(fd_, LOCK_UN);
        owned_ = false;
    }

  private:
    int fd_;
    bool owned_ = false;
};

// Bytes waiting in the FIFO are the signalled state; their number and value carry no meaning.
class LinuxNamedEvent : public NamedEvent {
  public:
    LinuxNamedEvent(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~LinuxNamedEvent() override { ::close(fd_); }
    intptr_t wait_handle() const override { return fd_; }
    bool consume() override { return drain(); }
    void set() override {
        const char b = 1;
        // A full pipe is still a set event.
        while (::write(fd_, &b, 1) < 0 && errno == EINTR) {
        }
    }
    void reset() override { drain(); }

  private:
    // Reads until the pipe is empty, so many signals collapse into one. False means there was
    // nothing left to take.
    bool drain() {
        char buf[256];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return any;
        }
    }
    int fd_;
    std::string path_;
};

// Reports that something changed, not what. Until rearm() is called, wait_any returns at once for
// a signalled watch. Rearm before scanning the folder: a change during the scan then signals
// again, whereas rearming afterwards would discard it.
class LinuxFolderWatch : public FolderWatch {
  public:
    explicit LinuxFolderWatch(int fd) : fd_(fd) {}
    ~LinuxFolderWatch() override { ::close(fd_); }
    intptr_t wait_handle() const override { return fd_; }
    bool consume() override { return true; }  // stays signalled until rearm()
    void rearm() override {
        // A read fails when the buffer cannot hold the next event, so it has room for a header
        // plus the longest file name.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<Event> Event::create(bool manual_reset) {
    // Non-blocking is essential, since drain() reads until it finds nothing. Close-on-exec keeps
    // the descriptor out of started programs.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<LinuxEvent>(fd, manual_reset);
}

// Returns the index of the first ready object in the caller's order and consumes that one alone;
// later ones stay signalled for the next call. Put the object that matters most first.
int wait_any(std::span<Waitable* const> objects, int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<int> index;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Null entries are skipped, and index maps back to the caller's positions: for {null, A,
        // B}, index is {1, 2}, so B ready at k = 1 returns 2.
        if (!objects[i]) continue;
        fds.push_back({static_cast<int>(objects[i]->wait_handle()), POLLIN, 0});
        index.push_back(static_cast<int>(i));
    }
    const double end = mono_now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const double left = end - mono_now_ms();
            // Rounds up: 0.4 ms left becomes 1. Truncating to 0 would spin through polls until the
            // deadline.
            wait = left <= 0 ? 0 : static_cast<int>(left + 0.999);
        }
        for (auto& p : fds)
            p.revents = 0;
        const int n = ::poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents & (POLLERR | POLLNVAL)) return kWaitFailed;
            // If consume() loses the signal to another thread, the loop polls again with the time
            // that remains.
            if ((fds[k].revents & POLLIN) && objects[index[k]]->consume()) return index[k];
        }
        if (n == 0 && (timeout_ms >= 0 && mono_now_ms() >= end)) return kWaitTimeout;
    }
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, std::string* error) {
    std::string path;
    if (!linux_impl::object_path(name, ".lock", path, error)) return nullptr;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. Close-on-exec matters for
    // the lock too: a child inheriting the descriptor would keep it held after this process closed
    // it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Mode 0600 applies only when open creates the file; an existing one keeps its owner and mode,
    // hence this check.
    if (!owned_by_us(path, S_IFREG)) {
        ::close(fd);
        if (error) *error = path + ": not a private lock file of this user";
        return nullptr;
    }
    return std::make_unique<LinuxMutex>(fd);
}

bool NamedMutex::exists(const std::string& name) {
    std::string path;
    if (!linux_impl::object_path(name, ".lock", path, nullptr)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds the exclusive one, so a leftover file with
    // no holder counts as absent. Closing the descriptor drops the probe's lock.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, std::string* error) {
    std::string path;
    if (!linux_impl::object_path(name, ".fifo", path, error)) return nullptr;
    // EEXIST is normal: the FIFO stays on disk after its listener closes.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!owned_by_us(path, S_IFIFO)) {
        if (error) *error = path + ": not a private event of this user";
        return nullptr;
    }
    // Opened for reading and writing, so it never reads end-of-file while nobody signals.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LinuxNamedEvent>(fd, path);
}

bool NamedEvent::signal(const std::string& name) {
    std::string path;
    if (!linux_impl::object_path(name, ".fifo", path, nullptr)) return false;
    if (!owned_by_us(path, S_IFIFO)) return false;
    // Without a listener the open fails (ENXIO): the event does not exist.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const char b = 1;
    ssize_t n;
    do {
        n = ::write(fd, &b, 1);
    } while (n < 0 && errno == EINTR);
    // EAGAIN means the pipe is full of unread signals, so the event is already set.
    const bool ok = n == 1 || (n < 0 && errno == EAGAIN);
    ::close(fd);
    return ok;
}

std::unique_ptr<FolderWatch> FolderWatch::open(const std::string& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    // IN_ONLYDIR makes the call fail for anything but a folder. The watch covers direct entries,
    // not the contents of subfolders.
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                          IN_CLOSE_WRITE | IN_ONLYDIR;
    if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LinuxFolderWatch>(fd);
}

}  // namespace sorvil::plat
