/*
 * Turns the argument vector into an options record and a verdict on which usage text, if any, is
 * due. One pass over argv fills the record, with numbers going through a saturating reader;
 * presence and range checks follow the pass, so option order cannot affect them. The record points
 * into argv, which must outlive it.
 */
#include "cli.h"

#include <climits>
#include <cstring>

namespace kdp {

int64_t leading_int(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // The cap is 2147483648, so one more digit gives at most 21474836489, far inside int64_t;
        // "-2147483648" still yields exactly INT_MIN.
        if (v > INT_MAX) v = int64_t{INT_MAX} + 1;  // saturate; keeps the sign step exact
    }
    if (neg) return v > INT_MAX ? INT_MIN : -v;
    return v > INT_MAX ? INT_MAX : v;
}

Parse parse_args(int argc, const char* const* argv, Options* o) {
    *o = Options{};
    const char* pos[2] = {nullptr, nullptr};
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        if (has_value && is("-m")) {
            o->model = argv[++i];
        } else if (has_value && is("-d")) {
            o->detector = argv[++i];
        } else if (has_value && is("--block")) {
            o->block = leading_int(argv[++i]);
        } else if (has_value && is("--channels")) {
            o->channels = leading_int(argv[++i]);
        } else if (has_value && is("--rate")) {
            o->rate = leading_int(argv[++i]);
        } else if (is("--mono")) {
            o->mono = true;
        } else if (is("--mute-female-singing")) {
            o->policy |= 1u;
        } else if (is("--mute-female-voice")) {
            o->policy |= 2u;
        } else if (is("--fail-closed")) {
            o->policy |= 4u;
        } else if (is("--keep-delay")) {
            o->keep_delay = true;
        } else if (is("--aligned")) {
            o->aligned = true;
        } else if (is("--raw")) {
            o->raw = true;
        } else if (npos < 2) {
            // Unrecognised options land here too; a third positional is ignored.
            pos[npos++] = a;
        }
    }
    o->in = pos[0];
    o->out = pos[1];
    // Saturation matters here: "4294967297" arrives as 2147483647 and is rejected, not wrapped to
    // 1.
    const bool block_ok = o->block >= 1 && o->block <= kMaxBlock;
    if (o->raw) {
        // Only raw mode checks channels and rate, since a WAV file carries its own.
        if (!o->model || !block_ok || (o->channels != 1 && o->channels != 2) || o->rate < 1)
            return Parse::kRawUsage;
        return Parse::kOk;
    }
    if (!o->model || !o->in || !o->out || !block_ok) return Parse::kWavUsage;
    return Parse::kOk;
}

}  // namespace kdp
