// The command line of sorvil-filter: its folders and files, its options and its commands.
#pragma once

#include <string>
#include <vector>

namespace sorvil::filter {

struct Paths {
    std::string dir;       // filter folder: state.json, filter.log, levels.txt, autostart
    std::string settings;  // the app's settings.json
    std::string levels;    // dir/levels.txt
    std::string model;
    std::string detector;  // empty: none
    std::string voice_model;
};

struct Options {
    std::string command;
    Paths paths;
    bool bypass = false;
    bool log_stderr = false;
    bool test_hang = false;
    bool dir_given = false;
    std::vector<std::string> leave_alone;  // lower case
};

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitStuck = 3 };

extern const char kUsage[];

// Folder of the running program ("." when unknown).
std::string exe_dir();
// A model file beside the program or one folder above it; empty when neither exists.
std::string model_file(const std::string& exe_folder, const std::string& name);
// The default paths for a program in `exe_folder`, with the users' folders as given.
Paths default_paths(const std::string& exe_folder, const std::string& local_base,
                    const std::string& roaming_base);

// Parses argv[1..]: the command first, then options in any order. Returns false on a usage
// error (unknown command or option, an option without its value, no command).
bool parse_options(const std::vector<std::string>& args, const Paths& defaults, Options& out);

}  // namespace sorvil::filter
