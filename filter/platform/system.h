// Folders, clocks and the rules that differ between platforms.
#pragma once

#include <cstdint>
#include <string>

namespace sorvil::plat {

enum class KnownFolder { LocalAppData, RoamingAppData };
// Empty when the folder is unknown.
std::string known_folder(KnownFolder f);

// The separator the platform writes between path pieces ('\' on Windows, '/' on Linux).
char path_separator();
// Joins two pieces with one separator; an empty base gives the piece alone.
std::string join_path(const std::string& base, const std::string& piece);
// The folder part of a path (cut before its last separator); "." when it has none.
std::string parent_folder(const std::string& path);
// Creates a folder and its parents; true when it exists afterwards.
bool make_dirs(const std::string& path);
bool file_exists(const std::string& path);
// Size of a file in bytes; -1 when it cannot be read.
int64_t file_size(const std::string& path);

// Monotonic milliseconds (any origin, never going back).
double mono_ms();
// Wall-clock milliseconds since 1970-01-01 UTC.
int64_t wall_unix_ms();

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime local_now();

// ---- Rules that only make sense on one platform (hooks of the portable code) ----

// Whether a lower-case executable name from the settings may name an app. Windows: at least 5
// characters, ending in ".exe", no backslash. Linux: not empty, no '/' and no backslash.
bool valid_exe_name(const std::string& lower);

// The display name of an app whose program has no description. Windows: the name without its
// last 4 characters (".exe") when it has at least 5, else the whole name. Linux: the name
// without a final ".exe" when it has one, else the whole name.
std::string display_fallback(const std::string& exe);

// The description a program carries about itself (its file description on Windows), as UTF-8;
// empty when there is none. Linux programs carry none.
std::string program_description(uint32_t pid);

// What a failed loopback capture's error text begins with: Windows names the version that
// per-process capture needs ("capture (Windows 10 2004 or newer needed): "); Linux "capture: ".
const char* capture_failure_prefix();

// The highest app level the sound system accepts, so a stored level above it is not a level
// (Windows: 1; Linux: the sound server's highest volume, far above 1).
double max_app_level();

// The file name of the filter program ("sorvil-filter.exe" on Windows, "sorvil-filter" here).
const char* filter_exe_name();

}  // namespace sorvil::plat
