// Whole-count reads and writes on file descriptors: pipes hand data over in pieces of any
// size, so one short read is not the end of the stream.
#pragma once

#include <cstddef>

namespace kdp {

// Reads until `size` bytes are in or the stream ends. Returns the bytes read (less than
// `size` only at the end of the stream), or -1 on a read error (errno says which).
long long read_full(int fd, void* buf, size_t size);

// Writes all `size` bytes. Returns false on an error (errno says which).
bool write_full(int fd, const void* buf, size_t size);

}  // namespace kdp
