// libFuzzer target of the levels file reader: any bytes read without a fault, the map's order is
// a strict one, and what it keeps is written and read back exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sessions.h"

using namespace sorvil::filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LevelsMap m;
    int skipped = 0;
    parse_levels(text, m, &skipped);
    if (skipped < 0) std::abort();
    const Utf16Less less;
    const std::string* prev = nullptr;
    for (const auto& [id, level] : m) {
        if (!std::isfinite(level) || level < 0) std::abort();
        if (prev && (!less(*prev, id) || less(id, *prev))) std::abort();
        if (less(id, id)) std::abort();
        prev = &id;
    }
    LevelsMap back;
    int again = -1;
    parse_levels(format_levels(m), back, &again);
    // A name holding a line feed cannot be one line; every other one comes back exactly.
    for (const auto& [id, level] : m) {
        if (id.find('\n') != std::string::npos || id.find('\r') != std::string::npos) return 0;
    }
    if (again != 0 || back != m) std::abort();
    return 0;
}
