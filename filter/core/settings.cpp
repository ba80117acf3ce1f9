#include "core/settings.h"

#include <algorithm>
#include <cwctype>

#include "core/audio_util.h"
#include "core/log.h"
#include "platform/system.h"
#include "sorvil/atomic_file.h"

namespace sorvil::filter {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Position just after the ':' that follows the first "key", blanks skipped; npos when none.
size_t value_at(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    const size_t k = text.find(quoted);
    if (k == std::string_view::npos) return k;
    size_t p = text.find(':', k + quoted.size());
    if (p == std::string_view::npos) return p;
    ++p;
    while (p < text.size() && is_blank(text[p]))
        ++p;
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of the string value of key (escapes resolved); false when it is not a string.
// *closed tells whether the closing quote was found.
bool string_value(std::string_view text, std::string_view key, std::string& out, bool* closed) {
    out.clear();
    if (closed) *closed = false;
    size_t p = value_at(text, key);
    if (p == std::string_view::npos || p >= text.size() || text[p] != '"') return false;
    ++p;
    while (p < text.size() && text[p] != '"') {
        const char c = text[p];
        if (c != '\\' || p + 1 >= text.size()) {
            out += c;
            ++p;
            continue;
        }
        const char e = text[p + 1];
        // "\u" with four more characters and at least one after them.
        if (e == 'u' && p + 6 < text.size()) {
            uint32_t code = 0;
            for (size_t i = p + 2; i < p + 6; ++i) {
                const int h = hex_value(text[i]);
                if (h < 0) break;
                code = code * 16 + static_cast<uint32_t>(h);
            }
            append_utf8(out, code);
            p += 6;
            continue;
        }
        if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else
            out += e;
        p += 2;
    }
    if (closed) *closed = p < text.size();
    return true;
}

}  // namespace

bool json_bool(std::string_view text, std::string_view key, bool def) {
    const size_t p = value_at(text, key);
    if (p == std::string_view::npos) return def;
    const std::string_view rest = text.substr(p);
    if (rest.substr(0, 4) == "true") return true;
    if (rest.substr(0, 5) == "false") return false;
    return def;
}

std::vector<std::string> exe_list(const std::string& utf8) {
    const std::wstring w = kd_wide(utf8);
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= w.size()) {
        size_t end = w.find_first_of(L",\n", start);
        if (end == std::wstring::npos) end = w.size();
        std::wstring piece = w.substr(start, end - start);
        start = end + 1;
        const size_t a = piece.find_first_not_of(L" \t");
        if (a == std::wstring::npos) continue;
        const size_t b = piece.find_last_not_of(L" \t");
        piece = piece.substr(a, b - a + 1);
        for (auto& c : piece)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        const std::string name = kd_utf8(piece.c_str());
        if (!plat::valid_exe_name(name)) continue;
        if (std::find(out.begin(), out.end(), name) != out.end()) continue;
        out.push_back(name);
    }
    // Ascending character codes: UTF-8 byte order is code-point order.
    std::sort(out.begin(), out.end());
    return out;
}

Settings parse_settings(std::string_view text, std::vector<std::string>* problems) {
    Settings s;
    struct Flag {
        const char* key;
        bool* value;
    } flags[] = {{"audio_stereo", &s.audio_stereo},
                 {"hold_silence", &s.hold_silence},
                 {"mute_women_singing", &s.mute_women_singing},
                 {"keep_singing", &s.keep_singing}};
    for (auto& f : flags) {
        *f.value = json_bool(text, f.key, *f.value);
        // Present but neither true nor false: worth a note, the default stays.
        if (problems && value_at(text, f.key) != std::string_view::npos &&
            json_bool(text, f.key, true) != json_bool(text, f.key, false))
            problems->push_back(std::string(f.key) + " is not true or false; its default is used");
    }
    std::string list;
    bool closed = false;
    if (string_value(text, "filter_off_apps", list, &closed)) {
        s.filter_off_apps = exe_list(list);
        if (problems && !closed)
            problems->push_back(
                "filter_off_apps ends without its closing quote; the text up to the end is used");
    } else if (problems && value_at(text, "filter_off_apps") != std::string_view::npos) {
        problems->push_back("filter_off_apps is not a text; no app is left unfiltered");
    }
    return s;
}

Settings read_settings(const std::string& path) {
    std::string text;
    if (!sorvil::read_file(path, text)) return Settings{};
    std::vector<std::string> problems;
    Settings s = parse_settings(text, &problems);
    for (auto& p : problems)
        logf("settings: %s", p.c_str());
    return s;
}

}  // namespace sorvil::filter
