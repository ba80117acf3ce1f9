/*
 * Carries out stop, status and autostart from outside the running filter, which it knows through a
 * named lock, a stop event and the state file. Stop signals the event and polls the state file for
 * an answer; only without one does it turn to ending the process by force. A restorer is started
 * when no filter held the lock or a stuck one was ended. System access goes through CommandEnv,
 * where each unset member falls back to the real system.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/state_file.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "run.h"
#include "sorvil/atomic_file.h"

namespace sorvil::filter {

namespace {

plat::Processes& procs(CommandEnv& env) {
    return env.processes ? *env.processes : plat::processes();
}
void nap(CommandEnv& env, int ms) {
    if (env.sleep_ms) {
        env.sleep_ms(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}
int64_t wall(CommandEnv& env) {
    return env.wall_ms ? env.wall_ms() : plat::wall_unix_ms();
}
uint32_t self_pid(CommandEnv& env) {
    return env.own_pid ? env.own_pid : plat::current_pid();
}

// Gives at most limit bytes, fewer when the file is shorter, and an empty string when it can't be
// opened, so callers treat a missing file like an empty one.
std::string read_head(const std::string& path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::string s(limit, '\0');
    f.read(s.data(), static_cast<std::streamsize>(limit));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Every check comes before the ending, because the pid may come from a state file and by now
// belong to another program. The command itself runs under the filter's name, so its own pid must
// be refused too.
bool end_filter_pid(CommandEnv& env, uint32_t pid) {
    if (pid == 0 || pid == self_pid(env)) return false;
    auto& p = procs(env);
    if (!p.same_session(pid)) return false;
    std::string image;
    if (plat::failed(p.image_path(pid, image))) return false;
    image = lower(image);
    std::string name = plat::filter_exe_name();
    if (!ends_with(image, name)) return false;
    return p.end_process(pid, kExitStuck, 3000);
}

// At now = 10000, times from 5001 to 10000 are fresh; 5000 and 10001 are not.
bool state_fresh(int64_t now, int64_t t) {
    // Compared without a difference, which a hostile t would overflow; a t in the future was
    // not written by a filter that runs now.
    return t <= now && t >= now - 4999;
}

bool end_stuck(CommandEnv& env, const std::string& dir) {
    uint32_t pid = 0;
    int64_t t = 0;
    read_state_head(dir, pid, t);
    if (state_fresh(wall(env), t)) return false;
    // The pid from the state file is tried first. If it is refused, for instance because it is
    // still 0, the process table is searched for the filter's name.
    if (end_filter_pid(env, pid)) return true;
    std::vector<plat::ProcessEntry> snap;
    if (plat::failed(procs(env).snapshot(snap))) return false;
    bool any = false;
    for (const auto& e : snap) {
        if (lower(e.exe) != plat::filter_exe_name()) continue;
        // The search goes on after a hit, so every process that passes the checks is ended.
        if (end_filter_pid(env, e.pid)) {
            logf("ended a %s that held the lock without writing its state (pid %lu)",
                 plat::filter_exe_name(), (unsigned long)e.pid);
            any = true;
        }
    }
    return any;
}

int cmd_stop(CommandEnv& env, const Paths& paths) {
    auto exists = env.lock_exists ? env.lock_exists : [](const std::string& n) {
        return plat::NamedMutex::exists(n);
    };
    auto signal = env.signal_event ? env.signal_event : [](const std::string& n) {
        return plat::NamedEvent::signal(n);
    };
    if (exists(kMutexName)) {
        signal(kStopName);
        const std::string state = plat::join_path(paths.dir, "state.json");
        // Looked at at once and then every 10 ms, for up to 5 s: a filter that answers is seen
        // as soon as it has written its state.
        for (int i = 0; i <= 500; ++i) {
            if (i > 0) nap(env, 10);
            std::string head = read_head(state, 511);
            if (head.find("\"restoring\"") == std::string::npos &&
                head.find("\"stopped\"") == std::string::npos) {
                continue;
            }
            uint32_t pid = 0;
            int64_t t = 0;
            read_state_head(paths.dir, pid, t);
            // The words alone prove nothing, since the file may be left from an earlier run; only
            // a fresh time makes them this filter's answer. A stale one keeps the loop waiting.
            if (state_fresh(wall(env), t)) return kExitOk;
        }
        // When nothing was ended, either the state is fresh or no process could be ended, and no
        // restorer is started beside a filter that may still be running.
        if (!end_stuck(env, paths.dir)) return kExitOk;
    }
    std::string exe = env.exe.empty() ? plat::exe_path() : env.exe;
    uint32_t os_error = 0;
    plat::Status s = procs(env).spawn({exe, "restore", "--dir", paths.dir}, true, 1500, &os_error);
    if (plat::failed(s)) {
        std::fprintf(stderr, "sorvil-filter: cannot start the restorer (error %lu)\n",
                     (unsigned long)os_error);
        return kExitFailed;
    }
    return kExitOk;
}

std::string status_text(bool running, const std::string& state_bytes) {
    std::string out = "process: ";
    out += running ? "running" : "none";
    out += "\n";
    out += state_bytes.empty() ? std::string("{}\n") : state_bytes;
    return out;
}

int cmd_status(CommandEnv& env, const Paths& paths, std::string& out) {
    bool running =
        env.lock_exists ? env.lock_exists(kMutexName) : plat::NamedMutex::exists(kMutexName);
    out = status_text(running, read_head(plat::join_path(paths.dir, "state.json"), 4095));
    // Succeeds whether or not a filter runs; the answer is in the text alone.
    return kExitOk;
}

int cmd_autostart(CommandEnv& env, const Paths& paths, const std::function<int(bool)>& run) {
    if (!plat::file_exists(plat::join_path(paths.dir, "autostart"))) {
        std::string levels;
        // Without the marker the filter runs only to restore, and only if there are stored levels;
        // a missing or empty levels file means there is nothing to do.
        if (sorvil::read_file(paths.levels, levels) && !levels.empty()) return run(true);
        return kExitOk;
    }
    // The program lives in a folder inside the app's folder.
    std::string exe = env.exe.empty() ? plat::exe_path() : env.exe;
    std::string app_dir = plat::parent_folder(plat::parent_folder(exe));
    std::string app = plat::join_path(app_dir, "sorvil_desktop");
    // An empty or "." folder means the app's place is unknown, and a relative path would be looked
    // up in the current directory.
    if (!app_dir.empty() && app_dir != "." && plat::file_exists(app)) {
        uint32_t os_error = 0;
        plat::Status s = procs(env).spawn({app, "--tray"}, false, 0, &os_error);
        // A failed start of the app is only logged: the filter runs regardless, and its exit code
        // is the command's.
        if (plat::failed(s)) {
            logf("autostart: the app did not start (error %lu)", (unsigned long)os_error);
        }
    }
    return run(false);
}

}  // namespace sorvil::filter
