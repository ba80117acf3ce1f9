// sorvil-filter: keeps the other apps' sound lowered, filters it and plays it to the output.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/system.h"
#include "run.h"
#include "sorvil/atomic_file.h"

using namespace sorvil::filter;
namespace plat = sorvil::plat;

namespace {

int cmd_autostart(const Options& o, RunEnv env) {
    const Paths& p = o.paths;
    if (!plat::file_exists(plat::join_path(p.dir, "autostart"))) {
        std::string levels;
        if (sorvil::read_file(p.levels, levels) && !levels.empty()) {
            return cmd_run(p, false, true, std::move(env));
        }
        return kExitOk;
    }
    // The program lives in a folder inside the app's folder.
    std::string app_dir = plat::parent_folder(plat::parent_folder(plat::exe_path()));
    std::string app = plat::join_path(app_dir, "sorvil_desktop");
    if (!app_dir.empty() && app_dir != "." && plat::file_exists(app)) {
        uint32_t os_error = 0;
        plat::Status s = plat::processes().spawn({app, "--tray"}, false, 0, &os_error);
        if (plat::failed(s))
            logf("autostart: the app did not start (error %lu)", (unsigned long)os_error);
    }
    return cmd_run(p, false, false, std::move(env));
}

}  // namespace

int main(int argc, char** argv) {
    plat::allow_end_by_peer();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        if (!plat::is_packaged()) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        args.push_back("autostart");
    }
    Paths defaults = default_paths(exe_dir(), plat::known_folder(plat::KnownFolder::LocalAppData),
                                   plat::known_folder(plat::KnownFolder::RoamingAppData));
    plat::make_dirs(defaults.dir);
    Options o;
    if (!parse_options(args, defaults, o)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (o.dir_given) plat::make_dirs(o.paths.dir);
    log_set_stderr(o.log_stderr);

    RunEnv env;
    env.leave_alone = o.leave_alone;
    env.test_hang = o.test_hang;
    for (size_t i = 0; i < args.size(); ++i)
        env.restart_args += (i ? " " : "") + args[i];

    CommandEnv cenv;
    if (o.command == "run") return cmd_run(o.paths, o.bypass, false, std::move(env));
    if (o.command == "restore") return cmd_run(o.paths, false, true, std::move(env));
    if (o.command == "stop") return cmd_stop(cenv, o.paths);
    if (o.command == "status") {
        std::string out;
        int code = cmd_status(cenv, o.paths, out);
        std::fputs(out.c_str(), stdout);
        return code;
    }
    return cmd_autostart(o, std::move(env));
}
