/*
 * Finds the per-user folders from environment variables, with fallbacks under the home folder, and
 * joins and creates paths. Each lookup reads the environment afresh, so a changed variable counts
 * from the next call. An empty string means unknown, and the helpers test for it before joining,
 * since an empty base would turn a fallback into a relative path.
 */
#include "sorvil/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace sorvil::paths {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG base directories must be absolute; a relative value is ignored.
std::string xdg_base(const char* var, const char* fallback_under_home) {
    std::string v = env(var);
    if (!v.empty() && v[0] == '/') return v;
    std::string h = home();
    return h.empty() ? std::string() : join(h, fallback_under_home);
}

// Reads XDG_<name>_DIR from user-dirs.dirs: a line like XDG_VIDEOS_DIR="$HOME/Videos".
std::string user_dir(const char* key, const char* fallback) {
    const std::string h = home();
    std::ifstream in(join(xdg_base("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        // Asking for one character beyond the prefix keeps a lone opening quote from passing as
        // the closing one, which would make the length below wrap around.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (v.rfind("$HOME", 0) == 0) {
            if (h.empty()) continue;
            v = h + v.substr(5);
        }
        // An entry that names the home folder itself counts as not set, and the search goes on.
        if (!v.empty() && v[0] == '/' && v != h && v != h + "/") return v;
    }
    return h.empty() ? std::string() : join(h, fallback);
}

}  // namespace

std::string home() { return env("HOME"); }
std::string local_app_data() { return xdg_base("XDG_STATE_HOME", ".local/state"); }
std::string roaming_app_data() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
std::string runtime_dir() { return env("XDG_RUNTIME_DIR"); }
std::string user_videos() { return user_dir("XDG_VIDEOS_DIR", "Videos"); }
std::string user_music() { return user_dir("XDG_MUSIC_DIR", "Music"); }

std::string join(const std::string& base, const std::string& piece) {
    if (base.empty()) return piece;
    if (piece.empty()) return base;
    const bool a = base.back() == '/';
    const bool b = piece.front() == '/';
    if (a && b) return base + piece.substr(1);
    if (a || b) return base + piece;
    return base + "/" + piece;
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    // Parents come first, up to but not including the root. Their result can be ignored: mkdir
    // below fails if one is missing.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    // EEXIST covers another process creating the path since the first stat; the second one
    // confirms that it is a folder.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

}  // namespace sorvil::paths
