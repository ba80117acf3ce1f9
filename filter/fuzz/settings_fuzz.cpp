// libFuzzer target of the settings reader: any bytes read without a fault, and what it reads
// holds together (the names valid, sorted and distinct, read back the same from their own list).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "platform/system.h"

using namespace sorvil::filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const Settings s = parse_settings(text, &problems);
    const auto& apps = s.filter_off_apps;
    if (!std::is_sorted(apps.begin(), apps.end())) std::abort();
    if (std::adjacent_find(apps.begin(), apps.end()) != apps.end()) std::abort();
    for (const auto& a : apps)
        if (!sorvil::plat::valid_exe_name(a)) std::abort();
    if (exe_list(s.filter_off_text) != apps) std::abort();
    // The list of its own names gives the same names.
    std::string joined;
    for (const auto& a : apps)
        joined += (joined.empty() ? "" : ",") + a;
    if (exe_list(joined) != apps) std::abort();
    if (json_bool(text, "keep_singing", s.keep_singing) != s.keep_singing &&
        json_bool(text, "keep_singing", !s.keep_singing) != s.keep_singing)
        std::abort();
    return 0;
}
