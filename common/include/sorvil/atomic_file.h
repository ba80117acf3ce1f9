// Files a program owns are written whole: to "<path>.tmp", flushed to disk, then renamed over
// the target, so a reader or a crash never sees a half-written file.
#pragma once

#include <string>
#include <string_view>

namespace sorvil {

// Writes `bytes` to `path` through "<path>.tmp". On failure returns false, leaves the old file
// in place, removes the temporary file and, when `error` is given, sets it to a short reason.
bool write_file_atomic(const std::string& path, std::string_view bytes,
                       std::string* error = nullptr);

// Reads a whole file. Returns false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

}  // namespace sorvil
