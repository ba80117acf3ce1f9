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

using namespace sorvil::filter;
namespace plat = sorvil::plat;

int main(int argc, char** argv) {
    plat::allow_end_by_peer();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        if (!plat::is_packaged()) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        // Added to args, not just to the command, so that parsing and the restart arguments built
        // below both see "autostart".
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
    // The default folder was made before parsing; a folder given as an option is known only now.
    if (o.dir_given) plat::make_dirs(o.paths.dir);
    log_set_stderr(o.log_stderr);

    RunEnv env;
    env.leave_alone = o.leave_alone;
    env.test_hang = o.test_hang;
    for (size_t i = 0; i < args.size(); ++i)
        env.restart_args += (i ? " " : "") + args[i];

    CommandEnv cenv;
    // Only "run" passes the bypass option on. The third argument is the restore flag, true for
    // "restore" alone.
    if (o.command == "run") return cmd_run(o.paths, o.bypass, false, std::move(env));
    if (o.command == "restore") return cmd_run(o.paths, false, true, std::move(env));
    if (o.command == "stop") return cmd_stop(cenv, o.paths);
    if (o.command == "status") {
        std::string out;
        int code = cmd_status(cenv, o.paths, out);
        std::fputs(out.c_str(), stdout);
        return code;
    }
    // The callback chooses between a restore and a normal run. It moves env away, so it is good
    // for one call; a second would start from an emptied environment.
    return cmd_autostart(cenv, o.paths, [&](bool restore) {
        return cmd_run(o.paths, false, restore, std::move(env));
    });
}
