/*
 * Builds a throwaway sound server for a test and runs programs against it. The constructor makes a
 * private directory, points this process's environment into it, and only then starts the server,
 * because spawned programs inherit the environment at the fork. Whether a server is up is found by
 * polling, and the outcome lands in ok_ and error_, not in an exception. The destructor goes
 * backwards: client programs, servers, environment, and the directory last. The environment
 * belongs to the whole process, so overlapping instances must end in the reverse order of their
 * construction for the old values to come back.
 */
#include "tests/pulse_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

namespace sorvil::testing {
namespace {

// Starts argv with this process's environment; stdout into out_fd when >= 0, else /dev/null,
// stderr into err_fd likewise. A server gets a session of its own (new_session), so a signal
// to the test's process group does not reach it.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd = -1,
            bool new_session = false) {
    // The pointers borrow from argv, which outlives the fork. Filling the vector beforehand keeps
    // the child from allocating, which could hang on a heap lock held by another thread at the
    // moment of the fork.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // O_CLOEXEC applies to this descriptor, not to the copies dup2 makes, so the new program keeps
    // its standard streams and the original closes at exec.
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (new_session) ::setsid();
        ::dup2(devnull, 0);
        ::dup2(out_fd >= 0 ? out_fd : devnull, 1);
        ::dup2(err_fd >= 0 ? err_fd : devnull, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(devnull);
    // Minus one when the fork failed. A program that cannot be executed still yields a positive
    // pid here and shows up later as exit code 127.
    return pid;
}

// Polls because waitpid has no timeout of its own. Returns the raw wait status, -1 when there is
// no such child to wait for, or -2 when it still runs at the deadline. The status needs the W
// macros: exit code 127 arrives as 32512.
int reap(pid_t pid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int st = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return st;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A file that cannot be opened reads as an empty string, so a log that was never written is no
// error.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Ends a process by its pid: SIGTERM, then SIGKILL when it is still there after grace_ms.
void end_process(pid_t pid, int grace_ms) {
    // Needed because kill gives such values another meaning: 0 is the caller's process group, -1
    // every process it may signal. daemon_ is -1 when no server was started.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Only -2 means it is still running; after -1 there is nothing left to kill.
    if (reap(pid, grace_ms) == -2) {
        ::kill(pid, SIGKILL);
        reap(pid, 3000);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The comparison is exact: unset, empty or "PipeWire" in capitals all select PulseAudio.
SoundServer default_sound_server() {
    const char* v = std::getenv("SORVIL_SOUND_SERVER");
    return v && std::string(v) == "pipewire" ? SoundServer::PipeWire : SoundServer::PulseAudio;
}

const char* server_name(SoundServer s) {
    return s == SoundServer::PipeWire ? "PipeWire" : "PulseAudio";
}

// Remembers whether the variable was set as well as its value, since unset and empty are restored
// differently. The old text is copied before setenv, which may invalidate the pointer from getenv.
void PulseServer::set_env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_env_.push_back({name, {old != nullptr, old ? old : ""}});
    ::setenv(name, value.c_str(), 1);
}

// kind_ reads options_ and not o, which has been moved from by then; this relies on options_ being
// declared before kind_.
PulseServer::PulseServer(PulseOptions o) : options_(std::move(o)), kind_(options_.server) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sorvil-pulse-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. On failure dir_
    // stays empty and the environment is still untouched, so the destructor has nothing to undo.
    if (!::mkdtemp(tmpl.data())) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    // Parents are listed before their children, because mkdir creates one level at a time.
    for (const char* sub : {"/rt", "/rt/pulse", "/home", "/home/.config", "/home/.local",
                            "/home/.local/state", "/state"})
        ::mkdir((dir_ + sub).c_str(), 0700);
    const std::string socket = dir_ + "/rt/pulse/native";
    set_env("XDG_RUNTIME_DIR", dir_ + "/rt");
    set_env("HOME", dir_ + "/home");
    set_env("XDG_STATE_HOME", dir_ + "/home/.local/state");
    set_env("XDG_CONFIG_HOME", dir_ + "/home/.config");
    set_env("PULSE_RUNTIME_PATH", dir_ + "/rt/pulse");
    set_env("PULSE_STATE_PATH", dir_ + "/state");
    set_env("PULSE_SERVER", "unix:" + socket);
    if (kind_ == SoundServer::PipeWire) {
        set_env("PIPEWIRE_RUNTIME_DIR", dir_ + "/rt");
        set_env("DISABLE_RTKIT", "1");
        // The same path is given to dbus-daemon in start_pipewire(); the two must stay equal.
        set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/rt/bus");
        ok_ = start_pipewire();
        return;
    }
    // The daemon runs this script from top to bottom, so the sinks have to be loaded before one
    // can be named the default.
    std::ofstream pa(dir_ + "/ci.pa");
    pa << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n";
    pa << "load-module module-null-sink sink_name=" << options_.sink_name
       << " format=" << options_.sink_format
       << " rate=48000 channels=2 sink_properties=device.description=" << options_.sink_description
       << "\n";
    for (auto& [name, desc] : options_.extra_sinks)
        pa << "load-module module-null-sink sink_name=" << name
           << " format=float32le rate=48000 channels=2 sink_properties=device.description=" << desc
           << "\n";
    pa << "load-module module-stream-restore\n";
    pa << "set-default-sink " << options_.sink_name << "\n";
    // Flushes the script to disk before the daemon reads it.
    pa.close();
    ok_ = start_daemon();
}

// The daemon stays in the foreground, so the pid from spawn is its own. restart() comes here too
// and reuses the ci.pa of the constructor, which brings the sinks back.
bool PulseServer::start_daemon() {
    // With the raised and real-time priorities a desktop's daemon has: at an ordinary one a
    // loaded machine holds up the null sink's timer and every stream on it underruns, whatever
    // its client does. PipeWire raises its own (its module-rt).
    daemon_ =
        spawn({"pulseaudio", "-n", "-F", dir_ + "/ci.pa", "--daemonize=no", "--exit-idle-time=-1",
               "--realtime=yes", "--high-priority=yes", "--use-pid-file=no", "--disallow-exit",
               "--log-level=info", "--log-target=file:" + dir_ + "/pa.log"},
              -1);
    if (daemon_ <= 0) {
        error_ = "cannot start pulseaudio";
        return false;
    }
    // A missing pulseaudio binary is noticed here, as a timeout, since spawn succeeds all the
    // same.
    if (wait_for([&] { return pactl({"info"}) == 0; }, 15000)) return true;
    error_ = "pulseaudio did not come up; its log:\n" + log();
    return false;
}

// The session bus, pipewire, WirePlumber (the session manager: default output, stream
// restore) and the pulse server, each stopped by its pid; then the sinks.
bool PulseServer::start_pipewire() {
    // Both streams share one log file. The child has its own copies of the descriptor, so the
    // parent closes its one at once; if the file cannot be opened, fd is -1 and the output goes to
    // /dev/null.
    auto start_logged = [&](const std::vector<std::string>& argv, const std::string& log) {
        const int fd =
            ::open((dir_ + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t pid = spawn(argv, fd, fd, true);
        if (fd >= 0) ::close(fd);
        if (pid > 0) services_.push_back(pid);
        return pid;
    };
    const std::string rt = dir_ + "/rt";
    // The bus comes first because the later processes look for it through
    // DBUS_SESSION_BUS_ADDRESS. The wait is skipped when the start itself failed.
    if (start_logged({"dbus-daemon", "--session", "--address=unix:path=" + rt + "/bus", "--nofork",
                      "--nopidfile", "--nosyslog"},
                     "dbus.log") <= 0 ||
        !wait_for([&] { return exists(rt + "/bus"); }, 10000)) {
        error_ = "the session bus did not come up; its log:\n" + log();
        return false;
    }
    if (start_logged({"pipewire"}, "pipewire.log") <= 0 ||
        !wait_for([&] { return exists(rt + "/pipewire-0"); }, 10000)) {
        error_ = "pipewire did not come up; its log:\n" + log();
        return false;
    }
    // Nothing is polled for here; the loop on the default output in load_sinks() does the waiting.
    if (start_logged({"wireplumber"}, "wireplumber.log") <= 0) {
        error_ = "cannot start wireplumber";
        return false;
    }
    return start_pipewire_pulse();
}

// Kept apart from start_pipewire() so that restart() can replace the pulse server alone while the
// bus, pipewire and WirePlumber go on. Its pid goes into daemon_, not services_. The log is opened
// for appending, so the lines from before a restart survive.
bool PulseServer::start_pipewire_pulse() {
    const int fd = ::open((dir_ + "/pipewire-pulse.log").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    daemon_ = spawn({"pipewire-pulse"}, fd, fd, true);
    if (fd >= 0) ::close(fd);
    if (daemon_ <= 0) {
        error_ = "cannot start pipewire-pulse";
        return false;
    }
    if (!wait_for([&] { return pactl({"info"}) == 0; }, 15000)) {
        error_ = "pipewire-pulse did not come up; the logs:\n" + log();
        return false;
    }
    return load_sinks();
}

// The null sinks through the pulse server, the first one the default output, and waits until
// the session manager has taken them up.
bool PulseServer::load_sinks() {
    auto load = [&](const std::string& name, const std::string& format, const std::string& desc) {
        return pactl({"load-module", "module-null-sink", "sink_name=" + name, "format=" + format,
                      "rate=48000", "channels=2", "sink_properties=device.description=" + desc}) ==
               0;
    };
    bool ok = load(options_.sink_name, options_.sink_format, options_.sink_description);
    // load stands before ok, so the remaining sinks are still tried after one has failed.
    for (auto& [name, desc] : options_.extra_sinks)
        ok = load(name, "float32le", desc) && ok;
    if (!ok) {
        error_ = "the null sinks cannot be loaded; the logs:\n" + log();
        return false;
    }
    const bool ready = wait_for(
        [&] {
            // Asked again in each round, so a request that came too early does no harm.
            pactl({"set-default-sink", options_.sink_name});
            std::string out;
            // The newline belongs to the comparison: without it a default named "out2" would pass
            // for "out".
            return pactl({"get-default-sink"}, &out) == 0 &&
                   out.rfind(options_.sink_name + "\n", 0) == 0;
        },
        10000);
    if (!ready) error_ = "the null sink did not become the default output; the logs:\n" + log();
    return ready;
}

std::vector<pid_t> PulseServer::server_pids() const {
    std::vector<pid_t> out = services_;
    if (daemon_ > 0) out.push_back(daemon_);
    return out;
}

// SIGKILL gives the server no chance to clean up, so its socket file is removed here to free the
// path. The reap before that makes sure the old process is gone.
bool PulseServer::restart() {
    if (daemon_ > 0) {
        ::kill(daemon_, SIGKILL);
        reap(daemon_, 3000);
        daemon_ = -1;
    }
    ::unlink((dir_ + "/rt/pulse/native").c_str());
    ok_ = kind_ == SoundServer::PipeWire ? start_pipewire_pulse() : start_daemon();
    return ok_;
}

PulseServer::~PulseServer() {
    for (pid_t p : adopted_) {
        ::kill(p, SIGKILL);
        // An adopted process is not a child, so waitpid cannot be used; signal 0 delivers nothing
        // and only tells whether the pid still exists.
        wait_for([&] { return ::kill(p, 0) != 0; }, 3000);
    }
    for (pid_t p : started_) {
        ::kill(p, SIGKILL);
        reap(p, 3000);
    }
    end_process(daemon_, 5000);
    for (auto it = services_.rbegin(); it != services_.rend(); ++it)
        end_process(*it, 5000);
    // Newest first, so if a name was set twice its oldest value is the one that remains.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // By now the servers have been ended, so they no longer write here. The error_code keeps a
    // failed removal from throwing out of the destructor.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PulseServer::log() const {
    if (kind_ == SoundServer::PulseAudio) return read_all(dir_ + "/pa.log");
    std::string out;
    for (const char* name : {"dbus.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log"})
        out += std::string("--- ") + name + "\n" + read_all(dir_ + "/" + name);
    return out;
}
std::string PulseServer::server() const {
    return "unix:" + dir_ + "/rt/pulse/native";
}

// Output goes through a file because nobody reads while reap waits, and a full pipe would block
// the program. A timeout or a death by signal gives -1; a wait status of 256 gives exit code 1.
int PulseServer::run(const std::vector<std::string>& argv, std::string* out) {
    const std::string file =
        dir_ + "/out." + std::to_string(::getpid()) + "." + std::to_string(std::rand());
    const int fd = out ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    const pid_t pid = spawn(argv, fd);
    if (fd >= 0) ::close(fd);
    int st = reap(pid, 20000);
    // st keeps the -2, so a program that had to be killed is reported as -1.
    if (st == -2) {
        ::kill(pid, SIGKILL);
        reap(pid, 3000);
    }
    if (out) {
        *out = read_all(file);
        ::unlink(file.c_str());
    }
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int PulseServer::pactl(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
}

pid_t PulseServer::start(const std::vector<std::string>& argv) {
    const pid_t p = spawn(argv, -1);
    if (p > 0) started_.push_back(p);
    return p;
}

// The status tells which signal ended it: a program that ignores sig for 5 s is killed and reports
// SIGKILL instead.
int PulseServer::stop(pid_t pid, int sig) {
    ::kill(pid, sig);
    int st = reap(pid, 5000);
    if (st == -2) {
        ::kill(pid, SIGKILL);
        st = reap(pid, 3000);
    }
    // Once reaped, the pid may be given to another process, which the destructor would otherwise
    // kill.
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return st;
}

pid_t PulseServer::play(const std::string& client_name) {
    return start({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                  "--client-name=" + client_name, "/dev/zero"});
}

std::string PulseServer::app_copy(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::error_code ec;
    std::filesystem::copy_file("/usr/bin/pacat", path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ::chmod(path.c_str(), 0755);
    return path;
}

// An empty result can also mean that pactl failed or printed something other than a JSON array, so
// a test for "no streams" cannot tell these apart.
std::vector<PulseServer::SinkInput> PulseServer::sink_inputs() {
    std::string out;
    std::vector<SinkInput> r;
    if (pactl({"-f", "json", "list", "sink-inputs"}, &out) != 0) return r;
    // With exceptions off, bad input gives a discarded value, which the is_array test turns away.
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_array()) return r;
    for (auto& e : j) {
        SinkInput s;
        s.index = e.value("index", 0u);
        s.sink = e.value("sink", 0u);
        s.corked = e.value("corked", false);
        const auto& props = e["properties"];
        auto prop = [&](const char* k) {
            return props.contains(k) && props[k].is_string() ? props[k].get<std::string>()
                                                             : std::string();
        };
        // The pid is text in the property list; a stream without one gets 0.
        s.pid = static_cast<uint32_t>(
            std::strtoul(prop("application.process.id").c_str(), nullptr, 10));
        s.binary = prop("application.process.binary");
        s.app_name = prop("application.name");
        s.group = prop("module-stream-restore.id");
        double mx = 0;
        for (auto& [ch, v] : e["volume"].items())
            mx = std::max(mx, v.value("value", 0.0));
        // PulseAudio volumes are cubic with 65536 as full scale: 32768 is 0.5, and 0.5 cubed gives
        // a linear level of 0.125.
        s.level = std::pow(mx / 65536.0, 3.0);
        r.push_back(s);
    }
    return r;
}

std::vector<PulseServer::SinkInput> PulseServer::inputs_of(pid_t pid) {
    std::vector<SinkInput> r;
    for (auto& s : sink_inputs())
        if (s.pid == static_cast<uint32_t>(pid)) r.push_back(s);
    return r;
}

// Takes the first two columns of each line and compares the whole name. A failed pactl leaves no
// lines and so reads as not found.
uint32_t PulseServer::sink_index(const std::string& name) {
    std::string out;
    pactl({"list", "short", "sinks"}, &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        uint32_t idx = 0;
        std::string n;
        if (f >> idx >> n && n == name) return idx;
    }
    return UINT32_MAX;
}

// pred runs before the clock is looked at, so it is tried at least once even with ms 0. The
// deadline does not interrupt a slow pred.
bool PulseServer::wait_for(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One second at 48000 Hz is 48000 frames and 384000 data bytes, with 384036 in the RIFF size
// field. Numbers are written in the machine's byte order, so a little-endian machine is required.
void PulseServer::write_tone_wav(const std::string& path, double hz, double seconds,
                                 double amplitude, int rate) {
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t data_bytes = frames * 2 * 4;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data header make 36.
    u32(36 + data_bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 8);
    u16(8);
    u16(32);
    f.write("data", 4);
    u32(data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // The phase is computed from i each time, so no rounding error builds up over a long tone.
        const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
        f.write(reinterpret_cast<const char*>(&v), 4);
        f.write(reinterpret_cast<const char*>(&v), 4);
    }
}

}  // namespace sorvil::testing
