// Files a program owns are written whole: to "<path>.tmp", flushed to disk, then renamed over
// the target, so a reader or a crash never sees a half-written file.
//
// Files that only say how things are right now and are rewritten often (a reader treats a
// stale or missing one as "nothing running") may skip the flush: the rename still makes every
// write whole for readers, and a slow disk cannot stall the writer.
#pragma once

#include <string>
#include <string_view>

namespace sorvil {

enum class Durability {
    kDurable,    // on disk before the rename: survives a crash of the machine
    kTransient,  // whole for readers, but a crash of the machine may lose it
};

// Writes `bytes` to `path` through "<path>.tmp". On failure returns false, leaves the old file
// in place, removes the temporary file and, when `error` is given, sets it to a short reason.
bool write_file_atomic(const std::string& path, std::string_view bytes,
                       std::string* error = nullptr, Durability durability = Durability::kDurable);

// Reads a whole file. Returns false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

}  // namespace sorvil
