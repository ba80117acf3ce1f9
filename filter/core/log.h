// "filter.log": one line per event, "YYYY-MM-DD hh:mm:ss.mmm text", written whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace sorvil::filter {

constexpr int64_t kLogCutAbove = 524288;  // bytes
constexpr int64_t kLogKeep = 131072;      // bytes kept by a cut

// When the file is above kLogCutAbove, keeps what follows the first newline of its last
// kLogKeep bytes (nothing when that tail holds none). Returns whether it cut.
bool log_cut(const std::string& path);
// Cuts, then opens the file for appending as the log of the process. False when it cannot be
// opened (logging then goes to standard error only, when asked for).
bool log_open(const std::string& path);
void log_close();
// Also copy every line to standard error.
void log_set_stderr(bool on);

// One log line (message at most 1023 bytes), to the open file and, when asked, standard error;
// one write per target, so lines from different threads never split.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n".
std::string log_line(const plat::LocalTime& t, const std::string& message);

}  // namespace sorvil::filter
