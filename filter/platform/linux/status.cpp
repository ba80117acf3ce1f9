/*
 * Turns a status into a bracketed suffix for a message, choosing the text source by the upper 16
 * bits and falling back to an empty string.
 */
#include "platform/status.h"

#include <pulse/error.h>

#include <cstring>

namespace sorvil::plat {

std::string status_name(Status s) {
    const uint32_t u = static_cast<uint32_t>(s);
    const int low = static_cast<int>(u & 0xFFFF);
    // For 0xA0010002 the family is 0xA0010000 and low is 2, so strerror(2) supplies the text.
    switch (u & 0xFFFF0000u) {
        case 0xA0010000u:
            return std::string(" (") + std::strerror(low) + ")";
        case 0xA0020000u: {
            const char* t = pa_strerror(low);
            return std::string(" (sound server: ") + (t ? t : "unknown error") + ")";
        }
        default:
            break;
    }
    if (s == kFormatTooCoarse)
        return " (the output's sample format is too coarse for lowered apps; use a float32 output)";
    if (s == kServerTimeout) return " (the sound server did not answer in time)";
    return {};
}

}  // namespace sorvil::plat
