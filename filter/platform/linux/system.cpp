/*
 * Supplies the Linux answers to small platform questions: folders and paths, file facts, clocks,
 * program names and the volume limit. Folder lookup, joining and creation are passed on to
 * sorvil::paths. The functions keep no state between calls.
 */
#include "platform/system.h"

#include <pulse/volume.h>
#include <sys/stat.h>
#include <time.h>

#include "sorvil/paths.h"

namespace sorvil::plat {

std::string known_folder(KnownFolder f) {
    switch (f) {
        case KnownFolder::LocalAppData:
            return sorvil::paths::local_app_data();
        case KnownFolder::RoamingAppData:
            return sorvil::paths::roaming_app_data();
    }
    return {};
}

char path_separator() {
    return '/';
}

std::string join_path(const std::string& base, const std::string& piece) {
    return sorvil::paths::join(base, piece);
}

std::string parent_folder(const std::string& path) {
    const auto p = path.find_last_of('/');
    // A bare name gives "." and "/x" gives "/", so the result is never empty; "/a/b" gives "/a".
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

bool make_dirs(const std::string& path) {
    return sorvil::paths::make_dirs(path);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // stat follows links and accepts any type, so a folder counts while a dangling link does not.
    return ::stat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    // -1 keeps a failure distinct from an empty file's 0.
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Useful for intervals only: its zero point is unrelated to the calendar.
double mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int64_t wall_unix_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime local_now() {
    timespec ts{};
    // One reading supplies both the seconds and the milliseconds, so they cannot straddle a second
    // boundary.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    LocalTime r;
    // tm counts years from 1900 and months from 0.
    r.year = t.tm_year + 1900;
    r.month = t.tm_mon + 1;
    r.day = t.tm_mday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec;
    r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
}

bool valid_exe_name(const std::string& lower) {
    return !lower.empty() && lower.find('/') == std::string::npos &&
           lower.find('\\') == std::string::npos;
}

std::string display_fallback(const std::string& exe) {
    // The size test leaves a bare ".exe" whole instead of returning an empty name. The match is
    // case-sensitive.
    if (exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0)
        return exe.substr(0, exe.size() - 4);
    return exe;
}

const char* capture_failure_prefix() {
    return "capture: ";
}

std::string program_description(uint32_t) {
    return {};
}

double max_app_level() {
    // Linear scale, where PA_VOLUME_NORM is 1.0, so this limit lies far above unity gain.
    return pa_sw_volume_to_linear(PA_VOLUME_MAX);
}

const char* filter_exe_name() {
    return "sorvil-filter";
}

}  // namespace sorvil::plat
