// The filter's view of the app's "settings.json".
#pragma once

#include <cstddef>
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
    std::string filter_off_text;               // the list's text as the file holds it
};

// A file larger than this is refused whole (the app's settings take a few kilobytes).
constexpr size_t kMaxSettingsBytes = 4u << 20;

// How the file is read (hand-edited files included): as JSON, the keys of its top-level object
// only; a later key replaces an earlier one; a value of the wrong type gives that key's default;
// texts take every JSON escape, surrogate pairs joined, a lone surrogate U+FFFD. As the app's
// reader, it also takes comments, control characters between tokens, a comma before a closing
// brace or bracket, raw control characters in texts, bytes that are not UTF-8 (U+FFFD each),
// an unknown escape as the escaped character and "\u" without four hexadecimal digits as "u".
// Reading stops at the first thing that is not JSON even so: the keys before it stand, the rest
// keep their defaults; a text the file ends inside is taken up to the end.
struct SettingsRead {
    enum Status { kRead, kMissing, kTooLarge } status = kRead;
    Settings settings;                  // the defaults unless kRead
    std::vector<std::string> problems;  // one text each, for the log
};
SettingsRead read_settings_file(const std::string& path);

// Never fails: a missing or unreadable file gives the defaults, a malformed key its default
// (and a log line saying which).
Settings read_settings(const std::string& path);
// problems: what could not be used, one text each.
Settings parse_settings(std::string_view text, std::vector<std::string>* problems = nullptr);

// The value of the top-level key when it is true or false; else def.
bool json_bool(std::string_view text, std::string_view key, bool def);
// The unfiltered apps of the list text: split at commas and line feeds, trimmed, lower case,
// valid names only, distinct, sorted.
std::vector<std::string> exe_list(const std::string& utf8);

}  // namespace sorvil::filter
