// A child process for the end-to-end tests of the platform layer and of Sessions.
//   sessions LEVELS MODE   keep a Sessions object running (mode 0 lower, 1 give back) until killed
//   end READY              let peers end this process with exit code 3, then sleep
//   lock NAME READY        hold the named lock, then sleep
//   term FILE TAKE READY   watch the session end; the handler writes FILE and takes it when TAKE=1
// READY is a file written once the helper is set up.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/log.h"
#include "core/sessions.h"
#include "platform/process.h"
#include "platform/sync.h"

using namespace sorvil;

static void ready(const char* path) {
    std::ofstream(path) << "ready\n";
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "sessions" && argc == 4) {
        filter::log_set_stderr(true);
        filter::Sessions s(1e-4f, argv[2], plat::current_pid());
        s.set_log(filter::logf);
        if (s.start(std::atoi(argv[3])) != 0) {
            std::fprintf(stderr, "%s\n", s.last_error().c_str());
            return 1;
        }
        for (;;) {
            plat::Waitable* w[] = {&s.change_event()};
            if (plat::wait_any(w, 200) == 0) s.scan();
        }
    }
    if (cmd == "end" && argc == 3) {
        plat::allow_end_by_peer();
        ready(argv[2]);
        for (;;)
            ::pause();
    }
    if (cmd == "lock" && argc == 4) {
        std::string err;
        auto m = plat::NamedMutex::create(argv[2], &err);
        if (!m || m->take(0) != plat::NamedMutex::Take::Owned) return 1;
        ready(argv[3]);
        for (;;)
            ::pause();
    }
    if (cmd == "term" && argc == 5) {
        static std::atomic<bool> done{false};
        static std::string file = argv[2];
        static bool take = std::strcmp(argv[3], "1") == 0;
        plat::watch_session_end([](const plat::SessionEnd& e) {
            std::ofstream(file) << "closing_app=" << e.closing_app << "\n";
            if (take) done = true;
            return take;
        });
        ready(argv[4]);
        while (!done)
            ::usleep(10 * 1000);
        return 0;
    }
    return 2;
}
