// The filter's view of the app's "settings.json", read as plain text without a JSON parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvil::filter {

struct Settings {
    bool audio_stereo = false;
    bool hold_silence = true;
    bool mute_women_singing = false;
    bool keep_singing = false;
    std::vector<std::string> filter_off_apps;  // lower case, sorted, distinct
};

// Never fails: a missing or unreadable file gives the defaults, a malformed key its default
// (and a log line saying which).
Settings read_settings(const std::string& path);
// problems: what could not be used, one text each.
Settings parse_settings(std::string_view text, std::vector<std::string>* problems = nullptr);

// The value of "key" when it is followed by true or false; else def.
bool json_bool(std::string_view text, std::string_view key, bool def);
// The unfiltered apps of the list text: split at commas and line feeds, trimmed, lower case,
// valid names only, distinct, sorted.
std::vector<std::string> exe_list(const std::string& utf8);

}  // namespace sorvil::filter
