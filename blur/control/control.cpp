/*
 * Parses text commands, reports the program's state as lines of JSON, and decides when passes run
 * and how a failure is handled. Input bytes collect in a kb_line_buf, kb_lines_next cuts them into
 * lines, and kb_command turns a line into a change of kb_values. set_state stores a state in the
 * globals and has emit write them out through kb_state_json2. The kb_pass functions keep their
 * memory in the caller's kb_passes, and kb_fail_mode depends on its arguments alone.
 */
#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "kb_control.h"
#include "kb_sys.h"

int g_state = KB_STATE_STARTING;
char g_error[256] = "";
// Only the pointers are kept here and emit reads through them, so the strings must outlive every
// later report.
const char* g_backend = "";
const char* g_overlay = "";
int g_covers = 0;
FILE* kb_out = nullptr;

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The value after a command word: digits as strtol reads them, then only blanks, tabs, CR, LF.
bool read_value(const char* s, long lo, long hi, int* out) {
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE) return false;
    for (const char* p = end; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    }
    // The range is checked on the long, before the cast to int could change the value.
    if (v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// Bytes of the UTF-8 sequence that starts at p, or 1 when none starts there.
int sequence_length(const unsigned char* p) {
    const unsigned c = p[0];
    int k;
    if (c >= 0xC2 && c <= 0xDF) {
        k = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        k = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        k = 4;
    } else {
        return 1;
    }
    for (int i = 1; i < k; ++i) {
        // The terminating zero is no continuation byte, so a sequence cut off by the end of the
        // string stops the loop here and nothing behind the terminator is read.
        if ((p[i] & 0xC0) != 0x80) return 1;
    }
    return k;
}

// Escapes src into a field of field bytes (the terminator included); before each further
// character there must be room for 7 more bytes, so the text never ends inside an escape or a
// UTF-8 sequence.
int escape(const char* src, char* dst, int field) {
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(src ? src : "");
    while (*p && n + 7 < field) {
        const unsigned c = *p;
        if (c == '"' || c == '\\') {
            dst[n++] = '\\';
            dst[n++] = static_cast<char>(c);
            ++p;
        } else if (c == '\n') {
            dst[n++] = '\\';
            dst[n++] = 'n';
            ++p;
        } else if (c < 32) {
            static const char hex[] = "0123456789abcdef";
            dst[n++] = '\\';
            dst[n++] = 'u';
            dst[n++] = '0';
            dst[n++] = '0';
            dst[n++] = hex[c >> 4];
            dst[n++] = hex[c & 15];
            ++p;
        } else {
            const int k = sequence_length(p);
            std::memcpy(dst + n, p, static_cast<size_t>(k));
            n += k;
            p += k;
        }
    }
    dst[n] = '\0';
    return n;
}

// Appends text to buf at *len, cut at the buffer's end.
void append(char* buf, int size, int* len, const char* text) {
    // One byte stays reserved for the terminator, so *len never passes size - 1.
    const int room = size - 1 - *len;
    if (room <= 0) return;
    int n = static_cast<int>(std::strlen(text));
    if (n > room) n = room;
    std::memcpy(buf + *len, text, static_cast<size_t>(n));
    *len += n;
    buf[*len] = '\0';
}

// Appends ",\"key\":%.1f".
void append_number(char* buf, int size, int* len, const char* key, double v) {
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ",\"%s\":%.1f", key, v);
    append(buf, size, len, tmp);
}

}  // namespace

// Returns 0 for a line that is no valid command, 1 when a value was stored and 2 for quit. A
// rejected value leaves values untouched.
extern "C" int kb_command(const char* line, kb_values* values) {
    if (!line || !values) return 0;
    const char* s = line;
    while (blank(*s))
        ++s;
    // Only a space ends the command word. A line without one can be nothing but a bare quit, since
    // the other commands need a value.
    const char* sp = std::strchr(s, ' ');
    if (!sp) {
        const size_t n = std::strcspn(s, "\r\n");
        return n == 4 && std::strncmp(s, "quit", 4) == 0 ? 2 : 0;
    }
    const size_t word = static_cast<size_t>(sp - s);
    const char* value = sp;
    while (*value == ' ')
        ++value;
    auto is = [&](const char* w) {
        // The length is compared first, otherwise a shortened word such as "pol" would match
        // "policy".
        return word == std::strlen(w) && std::strncmp(s, w, word) == 0;
    };
    int v;
    if (is("quit")) return 2;
    if (is("policy")) {
        if (!read_value(value, 0, 3, &v)) return 0;
        values->policy = v;
        return 1;
    }
    if (is("strictness")) {
        if (!read_value(value, 0, 2, &v)) return 0;
        values->strictness = v;
        return 1;
    }
    if (is("fail_cover")) {
        if (!read_value(value, 0, 1, &v)) return 0;
        values->fail_cover = v;
        return 1;
    }
    return 0;
}

extern "C" const char* kb_state_name(int state) {
    static const char* const names[] = {
        "starting",       "on",         "on_covers_visible", "failing",
        "models_missing", "no_capture", "no_overlay",        "idle"};
    // An unknown number reads as "failing", which also keeps the index inside the table.
    if (state < 0 || state > 7) return "failing";
    return names[state];
}

extern "C" int kb_utf8_prefix(const char* s, int max) {
    if (!s || max <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    int n = 0;
    while (p[n]) {
        const int k = sequence_length(p + n);
        // A character that does not fit whole is left out: with max 255, 254 ASCII bytes followed
        // by a two-byte character give 254.
        if (n + k > max) break;
        n += k;
    }
    return n;
}

extern "C" int kb_state_json2(char* buf, int size, int state, const char* error,
                              const char* backend, const char* overlay, int covers, int uncovered,
                              double ms, double cpu, double fps) {
    if (!buf || size <= 0) return 0;
    char err[512], be[64], ov[64];
    escape(error, err, sizeof err);
    escape(backend, be, sizeof be);
    escape(overlay, ov, sizeof ov);
    int len = 0;
    buf[0] = '\0';
    char num[32];
    append(buf, size, &len, "{\"state\":\"");
    append(buf, size, &len, kb_state_name(state));
    append(buf, size, &len, "\",\"error\":\"");
    append(buf, size, &len, err);
    append(buf, size, &len, "\",\"backend\":\"");
    append(buf, size, &len, be);
    append(buf, size, &len, "\",\"overlay\":\"");
    append(buf, size, &len, ov);
    std::snprintf(num, sizeof num, "\",\"covers\":%d", covers);
    append(buf, size, &len, num);
    // The field appears only for a positive count, so callers that pass 0 get a line without it.
    if (uncovered > 0) {
        std::snprintf(num, sizeof num, ",\"uncovered\":%d", uncovered);
        append(buf, size, &len, num);
    }
    // A negative figure means not measured and its key is left out.
    if (ms >= 0) append_number(buf, size, &len, "ms", ms);
    if (cpu >= 0) append_number(buf, size, &len, "cpu", cpu);
    if (fps >= 0) append_number(buf, size, &len, "fps", fps);
    // The brace and the newline go in together or not at all.
    if (size - 1 - len >= 2) append(buf, size, &len, "}\n");
    return len;
}

extern "C" int kb_state_json(char* buf, int size, int state, const char* error, const char* backend,
                             const char* overlay, int covers, double ms, double cpu, double fps) {
    return kb_state_json2(buf, size, state, error, backend, overlay, covers, 0, ms, cpu, fps);
}

extern "C" void emit(int with_stats, double ms, double cpu, double fps) {
    char line[1024];
    // -1 makes kb_state_json2 drop all three figures.
    if (!with_stats) ms = cpu = fps = -1;
    const int n = kb_state_json2(line, sizeof line, g_state, g_error, g_backend, g_overlay,
                                 g_covers, 0, ms, cpu, fps);
    FILE* out = kb_out ? kb_out : stdout;
    const size_t written = std::fwrite(line, 1, static_cast<size_t>(n), out);
    // The flush sends the line at once even when the output is a buffered pipe. If the write or
    // the flush fails, the program is told to quit.
    if (written != static_cast<size_t>(n) || std::fflush(out) != 0) kb_quit = 1;
}

extern "C" void set_state(int state, const char* text) {
    if (!text) text = "";
    // The stored text is the cut one, so a long text is compared as it was stored.
    const int n = kb_utf8_prefix(text, 255);
    // Repeating the current state and text emits nothing. The zero check catches a new text that
    // is only the start of the stored one: "ab" against a stored "abc" matches two bytes, but
    // g_error[2] is 'c'.
    if (state == g_state && std::strncmp(g_error, text, static_cast<size_t>(n)) == 0 &&
        g_error[n] == '\0') {
        return;
    }
    g_state = state;
    std::memcpy(g_error, text, static_cast<size_t>(n));
    g_error[n] = '\0';
    emit(0, -1, -1, -1);
}

// To fill the buffer, read at most this many bytes to kb_lines_end, report the count to
// kb_lines_added, then call kb_lines_next until it returns 0.
extern "C" int kb_lines_room(const kb_line_buf* b) {
    return b ? KB_LINE_MAX - b->len : 0;
}

extern "C" char* kb_lines_end(kb_line_buf* b) {
    return b ? b->text + b->len : nullptr;
}

extern "C" void kb_lines_added(kb_line_buf* b, int n) {
    if (!b || n <= 0) return;
    b->len += n > KB_LINE_MAX - b->len ? KB_LINE_MAX - b->len : n;
    // len can reach KB_LINE_MAX, so text needs one byte more than that for this zero.
    b->text[b->len] = '\0';
}

// Copies the first complete line without its newline and removes it from the buffer. line must
// hold KB_LINE_MAX bytes: at most KB_LINE_MAX - 1 characters and the zero.
extern "C" int kb_lines_next(kb_line_buf* b, char* line) {
    if (!b || !line) return 0;
    const void* nl = std::memchr(b->text, '\n', static_cast<size_t>(b->len));
    if (!nl) {
        if (b->len >= KB_LINE_MAX) b->len = 0;  // a line too long for any command
        b->text[b->len] = '\0';
        return 0;
    }
    const int n = static_cast<int>(static_cast<const char*>(nl) - b->text);
    std::memcpy(line, b->text, static_cast<size_t>(n));
    line[n] = '\0';
    b->len -= n + 1;
    // The ranges can overlap, hence memmove; the start of an unfinished line moves to the front
    // and waits for more bytes.
    std::memmove(b->text, b->text + n + 1, static_cast<size_t>(b->len));
    b->text[b->len] = '\0';
    return 1;
}

extern "C" void kb_passes_reset(kb_passes* p) {
    if (!p) return;
    // Far enough in the past that the first pass with nudity_on is a full one.
    p->last_full = -1e9;
    p->full_wanted = p->extra = p->lost = p->forced = 0;
}

extern "C" int kb_pass_begin(kb_passes* p, double now, int new_frame, int nudity_on, int repeat) {
    if (!p) return 0;
    // A full pass runs when forced, on a new frame after a loss, or 300 after the last one. lost
    // and forced are read here before they are cleared below.
    const int full =
        nudity_on && (p->forced || (new_frame && p->lost) || now - p->last_full >= 300.0);
    if (full) p->last_full = now;
    // Remembers that a full pass was held back, so that kb_pass_due asks for it later: after a
    // full pass at 1000 and a plain one at 1100, the next is due at 1300.
    p->full_wanted = nudity_on && !full;
    if (new_frame) {
        p->lost = 0;
        // With repeat 3 a new frame leaves two extra passes, and each later pass without a new
        // frame uses up one.
        p->extra = repeat > 1 ? repeat - 1 : 0;
    } else if (repeat < 2) {
        p->extra = 0;
    } else if (p->forced) {
        p->extra = repeat - 1;
    } else if (p->extra > 0) {
        p->extra -= 1;
    }
    p->forced = 0;
    return full;
}

extern "C" int kb_pass_due(const kb_passes* p, double now, int nudity_on) {
    if (!p) return 0;
    return p->forced || p->extra > 0 ||
           (nudity_on && p->full_wanted && now - p->last_full >= 300.0);
}

extern "C" void kb_pass_done(kb_passes* p, int had_nudity, int has_nudity) {
    // Nudity that was there and is gone makes the next new frame a full pass without the wait of
    // 300.
    if (p && had_nudity && !has_nudity) p->lost = 1;
}

// Returns 0 when nothing fails and 2 at once when fail_cover is off. Otherwise the answer is 1,
// and only a hard failure moves on to 2: at 3999 ms it is still 1, at 4000 ms it is 2.
extern "C" int kb_fail_mode(int failing, int hard, double age_ms, int fail_cover) {
    if (!failing) return 0;
    if (!fail_cover) return 2;
    return hard && age_ms >= 4000.0 ? 2 : 1;
}
