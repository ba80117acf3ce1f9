/*
 * Turns the raw program arguments into strings that are all valid UTF-8 and notes whether the tray
 * option is among them. parseArgs passes each argument through isValidUtf8 before storing it, then
 * searches the stored list.
 */
#include "args.h"

#include <algorithm>

namespace sorvil::runner {

bool isValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        int n = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // n more bytes must follow the lead byte; a sequence cut off at the end is rejected before
        // p[i] is read.
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

RunnerArgs parseArgs(int argc, const char* const* argv) {
    RunnerArgs r;
    for (int i = 1; i < argc; ++i) {
        // A null entry is treated as an empty argument.
        std::string a = argv[i] ? argv[i] : "";
        r.args.push_back(isValidUtf8(a) ? std::move(a) : std::string());
    }
    r.startHidden = std::find(r.args.begin(), r.args.end(), "--tray") != r.args.end();
    return r;
}

}  // namespace sorvil::runner
