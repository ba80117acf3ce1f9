/*
 * Repeats read and write until the asked-for count is reached, carrying on from the bytes already
 * moved.
 */
#include "stream_io.h"

#include <unistd.h>

#include <cerrno>

namespace kdp {

long long read_full(int fd, void* buf, size_t size) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            // A signal came in before any byte was moved, so `done` still holds and the same
            // request is made again.
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero means the end of the stream, so the count so far is returned, which may be 0.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

bool write_full(int fd, const void* buf, size_t size) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kdp
