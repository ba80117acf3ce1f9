#include "core/settings.h"

#include <algorithm>
#include <cwctype>

#include "core/audio_util.h"
#include "core/log.h"
#include "platform/system.h"
#include "sorvil/atomic_file.h"

namespace sorvil::filter {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One UTF-8 sequence at p: its code point and length; false when it is not well formed
// (overlong, a surrogate, above U+10FFFF, cut or with a bad continuation byte).
bool utf8_at(std::string_view t, size_t p, uint32_t& code, size_t& len) {
    const auto b = static_cast<unsigned char>(t[p]);
    if (b < 0x80) {
        code = b;
        len = 1;
        return true;
    }
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, code = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, code = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, code = b & 0x07u, min = 0x10000;
    } else {
        return false;
    }
    if (p + len > t.size()) return false;
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(t[p + i]);
        if ((c & 0xC0) != 0x80) return false;
        code = code << 6 | (c & 0x3Fu);
    }
    return code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000);
}

// A reader of the settings file's top-level object, as JSON reads it: keys of nested objects
// are not the file's keys, a key inside a string is no key, and a later key replaces an earlier
// one. Like the app's reader it also takes what people leave in files they edit by hand:
// comments, control characters between tokens, a comma before a closing brace or bracket, raw
// control characters and bytes that are not UTF-8 (U+FFFD each) in texts, unknown escapes (the
// escaped character). It stops at the first thing that is not JSON even so; what it read
// before that stands.
class Reader {
  public:
    explicit Reader(std::string_view t) : t_(t) {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;  // a byte order mark
    }

    enum class Str { Ok, Cut, Bad };  // Bad: not four hexadecimal digits after "\\u"

    // Calls member(key) at each key of the top-level object with the reader just before the
    // key's value; member reads the value (or skips it). False when the text is not an object
    // up to its end; error() then says where it stopped.
    template <class Member>
    bool object(Member member) {
        if (!blanks()) return false;
        if (!eat('{')) return fail("the file is not a JSON object");
        for (;;) {
            if (!blanks()) return false;
            if (eat('}')) return true;  // also after a last comma
            std::string key;
            if (at_end() || t_[p_] != '"') return fail("a key is missing");
            if (string(key) != Str::Ok) return fail("a key is not closed");
            if (!blanks()) return false;
            if (!eat(':')) return fail("a ':' is missing after a key");
            if (!blanks()) return false;
            if (!member(key)) return false;
            if (!blanks()) return false;
            if (eat(',')) continue;
            if (eat('}')) return true;
            return fail("a ',' or '}' is missing");
        }
    }

    // At a value: true or false, or nullopt-like -1 (another value, skipped; false if broken).
    int boolean() {
        if (t_.substr(p_, 4) == "true" && !word_goes_on(p_ + 4)) {
            p_ += 4;
            return 1;
        }
        if (t_.substr(p_, 5) == "false" && !word_goes_on(p_ + 5)) {
            p_ += 5;
            return 0;
        }
        return -1;
    }
    bool at_string() const { return !at_end() && t_[p_] == '"'; }

    // A string value at p_ (its opening quote), escapes resolved: Cut when the text ends inside
    // it (what came before is in out).
    Str string(std::string& out) {
        out.clear();
        ++p_;  // the opening quote
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (c == '"') {
                ++p_;
                return Str::Ok;
            }
            if (c != '\\') {
                uint32_t code = 0;
                size_t len = 0;
                if (utf8_at(t_, p_, code, len)) {
                    out.append(t_.substr(p_, len));
                    p_ += len;
                } else {
                    append_utf8(out, kReplacement);
                    ++p_;
                }
                continue;
            }
            if (p_ + 1 >= t_.size()) {
                out += '\\';  // the text ends after a backslash
                ++p_;
                break;
            }
            const char e = t_[p_ + 1];
            // The short escapes, and what each stands for.
            constexpr std::string_view kShort = "\"\\/bfnrt", kMeant = "\"\\/\b\f\n\r\t";
            if (const size_t k = kShort.find(e); k != std::string_view::npos) {
                out += kMeant[k];
                p_ += 2;
                continue;
            }
            if (e != 'u') {
                ++p_;  // an unknown escape: the escaped character itself
                continue;
            }
            uint32_t code = 0;
            const Str u = hex4(p_ + 2, code);
            if (u == Str::Cut) break;
            if (u != Str::Ok) {
                out += 'u';  // not four hexadecimal digits: a plain "u"
                p_ += 2;
                continue;
            }
            p_ += 6;
            if (code >= 0xD800 && code < 0xDC00) {
                // A high surrogate takes the low one that follows; alone it is no character.
                uint32_t low = 0;
                if (t_.substr(p_, 2) == "\\u" && hex4(p_ + 2, low) == Str::Ok && low >= 0xDC00 &&
                    low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    p_ += 6;
                } else {
                    code = kReplacement;
                }
            } else if (code >= 0xDC00 && code < 0xE000) {
                code = kReplacement;
            }
            append_utf8(out, code);
        }
        p_ = t_.size();
        return Str::Cut;
    }

    // Skips any value; false when it is not one.
    bool skip() {
        // Nesting is counted, not recursed into, so no file can exhaust the stack.
        std::string open;
        do {
            if (!blanks()) return false;
            if (at_end()) return fail("the text ends inside a value");
            const char c = t_[p_];
            if (c == '{' || c == '[') {
                open += c;
                ++p_;
                if (!blanks()) return false;
                if (eat(c == '{' ? '}' : ']')) {
                    open.pop_back();
                    if (!after_value(open)) return false;
                    continue;
                }
                if (c == '{' && !key_of_nested()) return false;
                continue;
            }
            if (c == '"') {
                std::string ignored;
                if (string(ignored) != Str::Ok) return fail("a text is not valid");
            } else if (boolean() < 0 && !null() && !number()) {
                return fail("a value is not valid JSON");
            }
            if (!after_value(open)) return false;
        } while (!open.empty());
        return true;
    }

    size_t position() const { return p_; }
    const std::string& error() const { return error_; }
    bool at_end() const { return p_ >= t_.size(); }

  private:
    // Blanks, other control characters and comments; false for a comment left open.
    bool blanks() {
        while (p_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[p_]);
            if (c <= 0x20) {
                ++p_;
            } else if (t_.substr(p_, 2) == "//") {
                const size_t end = t_.find('\n', p_ + 2);
                p_ = end == std::string_view::npos ? t_.size() : end + 1;
            } else if (t_.substr(p_, 2) == "/*") {
                const size_t end = t_.find("*/", p_ + 2);
                if (end == std::string_view::npos) return fail("a comment is not closed");
                p_ = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }
    bool eat(char c) {
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    bool word_goes_on(size_t at) const {
        if (at >= t_.size()) return false;
        const char c = t_[at];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    bool null() {
        if (t_.substr(p_, 4) == "null" && !word_goes_on(p_ + 4)) {
            p_ += 4;
            return true;
        }
        return false;
    }
    bool number() {
        const size_t start = p_;
        eat('-');
        auto digits = [&] {
            const size_t d = p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9')
                ++p_;
            return p_ > d;
        };
        if (!digits()) {
            p_ = start;
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            ++p_;
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return !word_goes_on(p_);
    }
    // Inside a nested object, before one of its members: its key and ':'.
    bool key_of_nested() {
        std::string ignored;
        if (!at_string() || string(ignored) != Str::Ok) return fail("a key is not valid");
        if (!blanks()) return false;
        if (!eat(':')) return fail("a ':' is missing after a key");
        return true;
    }
    // After a value inside the open containers: ',' (then the next member) or their ends.
    bool after_value(std::string& open) {
        for (;;) {
            if (open.empty()) return true;
            if (!blanks()) return false;
            if (eat(',')) {
                if (!blanks()) return false;
                // A comma before the closing brace or bracket is passed over.
                if (eat(open.back() == '{' ? '}' : ']')) {
                    open.pop_back();
                    continue;
                }
                return open.back() == '[' || key_of_nested();
            }
            if (eat(open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                continue;
            }
            return fail("a ',' or the end of a list or object is missing");
        }
    }
    Str hex4(size_t at, uint32_t& code) {
        code = 0;
        for (size_t i = at; i < at + 4; ++i) {
            if (i >= t_.size()) return Str::Cut;
            const int h = hex_value(t_[i]);
            if (h < 0) return Str::Bad;
            code = code * 16 + static_cast<uint32_t>(h);
        }
        return Str::Ok;
    }
    std::string_view t_;
    size_t p_ = 0;
    std::string error_;
};

// Code points of UTF-8 text (already checked by the reader; anything else reads as U+FFFD).
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (size_t p = 0; p < s.size();) {
        uint32_t c = 0;
        size_t len = 0;
        if (!utf8_at(s, p, c, len)) {
            c = kReplacement;
            len = 1;
        }
        out += static_cast<char32_t>(c);
        p += len;
    }
    return out;
}

}  // namespace

std::vector<std::string> exe_list(const std::string& utf8) {
    const std::u32string w = code_points(utf8);
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= w.size()) {
        size_t end = w.find_first_of(U",\n", start);
        if (end == std::u32string::npos) end = w.size();
        std::u32string piece = w.substr(start, end - start);
        start = end + 1;
        const size_t a = piece.find_first_not_of(U" \t");
        if (a == std::u32string::npos) continue;
        const size_t b = piece.find_last_not_of(U" \t");
        std::string name;
        for (size_t i = a; i <= b; ++i) {
            char32_t c = piece[i];
            // Lower case as the wide-character rules have it, within one UTF-16 unit.
            if (c < 0x10000) c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
            append_utf8(name, static_cast<uint32_t>(c));
        }
        if (!plat::valid_exe_name(name)) continue;
        out.push_back(std::move(name));
    }
    // Ascending character codes (UTF-8 byte order is code-point order), each name once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool json_bool(std::string_view text, std::string_view key, bool def) {
    bool value = def;
    Reader r(text);
    r.object([&](const std::string& k) {
        if (k == key) {
            const int b = r.boolean();
            value = b < 0 ? def : b == 1;
            if (b >= 0) return true;
        }
        return r.skip();
    });
    return value;
}

Settings parse_settings(std::string_view text, std::vector<std::string>* problems) {
    Settings s;
    const Settings defaults;
    struct Flag {
        const char* key;
        bool* value;
        bool def;
        bool bad = false;
    } flags[] = {{"audio_stereo", &s.audio_stereo, defaults.audio_stereo},
                 {"hold_silence", &s.hold_silence, defaults.hold_silence},
                 {"mute_women_singing", &s.mute_women_singing, defaults.mute_women_singing},
                 {"keep_singing", &s.keep_singing, defaults.keep_singing}};
    enum class List { Absent, Ok, NotText, Cut } list = List::Absent;
    Reader r(text);
    bool whole = text.empty() || r.object([&](const std::string& key) {
        for (auto& f : flags) {
            if (key != f.key) continue;
            const int b = r.boolean();
            // The last value of a key is the one that counts, a wrong one included.
            *f.value = b < 0 ? f.def : b == 1;
            f.bad = b < 0;
            return b >= 0 || r.skip();
        }
        if (key != "filter_off_apps") return r.skip();
        s.filter_off_apps.clear();
        s.filter_off_text.clear();
        if (!r.at_string()) {
            list = List::NotText;
            return r.skip();
        }
        std::string value;
        const auto st = r.string(value);
        s.filter_off_apps = exe_list(value);
        s.filter_off_text = std::move(value);
        list = st == Reader::Str::Cut ? List::Cut : List::Ok;
        return st == Reader::Str::Ok;
    });
    if (!problems) return s;
    for (auto& f : flags)
        if (f.bad)
            problems->push_back(std::string(f.key) + " is not true or false; its default is used");
    if (list == List::NotText)
        problems->push_back("filter_off_apps is not a text; no app is left unfiltered");
    else if (list == List::Cut)
        problems->push_back(
            "filter_off_apps ends without its closing quote; the text up to the end is used");
    if (!whole && list != List::Cut)
        problems->push_back("the file is not valid JSON from byte " + std::to_string(r.position()) +
                            " (" + r.error() +
                            "); the settings before it are used, the others keep their defaults");
    return s;
}

SettingsRead read_settings_file(const std::string& path) {
    SettingsRead out;
    const int64_t size = plat::file_size(path);
    if (size > static_cast<int64_t>(kMaxSettingsBytes)) {
        out.status = SettingsRead::kTooLarge;
        out.problems.push_back("the file holds " + std::to_string(size) +
                               " bytes, more than settings ever need; the settings in use stay");
        return out;
    }
    std::string text;
    if (!sorvil::read_file(path, text)) {
        out.status = SettingsRead::kMissing;
        return out;
    }
    if (text.size() > kMaxSettingsBytes) {  // it grew since
        out.status = SettingsRead::kTooLarge;
        out.problems.push_back("the file holds more than " + std::to_string(kMaxSettingsBytes) +
                               " bytes, more than settings ever need; the settings in use stay");
        return out;
    }
    out.settings = parse_settings(text, &out.problems);
    return out;
}

Settings read_settings(const std::string& path) {
    SettingsRead r = read_settings_file(path);
    for (auto& p : r.problems)
        logf("settings: %s", p.c_str());
    return r.settings;
}

}  // namespace sorvil::filter
