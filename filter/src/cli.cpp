/*
 * Finds the program's folder, builds the default paths from it and lays the command line's options
 * over them. Model files are looked up on disk while the defaults are built, but a path given as
 * an option is taken unchecked. Parsing starts from fresh options each time and stops at the first
 * error, so the result is only complete when it returns true.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "sorvil/paths.h"

namespace sorvil::filter {

const char kUsage[] =
    "usage: sorvil-filter run [--bypass] [--model F] [--detector F] [--settings F] [--dir D] "
    "[--log-stderr]\n"
    "       sorvil-filter stop | restore | status | autostart [--dir D]\n";

std::string exe_dir() {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return p.substr(0, cut);
}

std::string model_file(const std::string& exe_folder, const std::string& name) {
    struct stat st {};
    // The copy beside the program wins over the one a folder above.
    for (const std::string& p : {exe_folder + "/" + name, exe_folder + "/../" + name}) {
        if (::stat(p.c_str(), &st) == 0) return p;
    }
    return {};
}

Paths default_paths(const std::string& exe_folder, const std::string& local_base,
                    const std::string& roaming_base) {
    Paths p;
    p.dir = local_base + "/Sorvil/filter";
    p.settings = roaming_base + "/Sorvil/settings.json";
    p.levels = p.dir + "/levels.txt";
    p.model = model_file(exe_folder, "models/dfn3/dfn3_stream_int8.onnx");
    p.detector = model_file(exe_folder, "models/detector/detector_v1.onnx");
    p.voice_model = model_file(exe_folder, "models/voice/v3/voice_v1_fp16.onnx");
    // Unlike the other two models, this path is never left empty: with no file found it names the
    // place beside the program.
    if (p.voice_model.empty()) p.voice_model = exe_folder + "/models/voice/v3/voice_v1_fp16.onnx";
    return p;
}

bool parse_options(const std::vector<std::string>& args, const Paths& defaults, Options& out) {
    out = Options{};
    out.paths = defaults;
    if (args.empty()) return false;
    static const char* const kCommands[] = {"run", "stop", "restore", "status", "autostart"};
    out.command = args[0];
    if (std::find(std::begin(kCommands), std::end(kCommands), out.command) == std::end(kCommands)) {
        return false;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--bypass") {
            out.bypass = true;
        } else if (a == "--log-stderr") {
            out.log_stderr = true;
        } else if (a == "--test-hang") {
            out.test_hang = true;
        } else if (a == "--model" || a == "--detector" || a == "--settings" || a == "--dir" ||
                   a == "--leave-alone") {
            if (!has_value) return false;
            // Takes the next argument whatever it looks like and steps past it, so "--model
            // --bypass" sets the model to "--bypass" and leaves bypass off.
            const std::string& v = args[++i];
            if (a == "--model") {
                out.paths.model = v;
            } else if (a == "--detector") {
                out.paths.detector = v;
            } else if (a == "--settings") {
                out.paths.settings = v;
            } else if (a == "--dir") {
                out.paths.dir = v;
                // The levels file lives in the filter folder and has to move with it; the settings
                // path stays as it was.
                out.paths.levels = v + "/levels.txt";
                out.dir_given = true;
            } else {
                std::string lower = v;
                // tolower is undefined for negative values, which a plain char holds for non-ASCII
                // bytes, hence the cast. Repeated --leave-alone options add up, while for the
                // other options with a value the last one wins.
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out.leave_alone.push_back(lower);
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace sorvil::filter
