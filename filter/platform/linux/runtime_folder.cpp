/*
 * Resolves where named objects live on disk and turns down a folder that other users could enter.
 * object_path checks the name, then calls runtime_folder for the directory, so the ownership test
 * runs again on each successful name check. Both write out only on success.
 */
#include "platform/linux/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sorvil/paths.h"

namespace sorvil::plat::linux_impl {

bool runtime_folder(std::string& out, std::string* error) {
    std::string base = sorvil::paths::runtime_dir();
    std::string dir;
    // A relative base would depend on the working directory, so it is passed over like an empty
    // one.
    if (!base.empty() && base[0] == '/') {
        dir = sorvil::paths::join(base, "sorvil");
    } else {
        base = sorvil::paths::local_app_data();
        if (base.empty()) {
            if (error) *error = "no runtime folder (XDG_RUNTIME_DIR and HOME unset)";
            return false;
        }
        dir = sorvil::paths::join(base, "Sorvil/run");
    }
    if (!sorvil::paths::make_dirs(dir)) {
        if (error) *error = dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link here fails S_ISDIR. Mode 0750 & 077 gives
    // 050 and is refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = dir + ": not a private folder of this user";
        return false;
    }
    out = dir;
    return true;
}

bool object_path(const std::string& name, const char* suffix, std::string& out,
                 std::string* error) {
    std::string n = name;
    // "Local\Foo" becomes "Foo"; any other backslash is refused below.
    if (n.rfind("Local\\", 0) == 0) n = n.substr(6);
    if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n == "." || n == "..") {
        if (error) *error = "bad object name: " + name;
        return false;
    }
    std::string dir;
    if (!runtime_folder(dir, error)) return false;
    out = dir + "/" + n + suffix;
    return true;
}

}  // namespace sorvil::plat::linux_impl
