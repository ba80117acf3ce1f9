/*
 * Replaces a file by writing a sibling and renaming it over the target, and reads whole files back
 * through raw descriptors. A write goes through create, write, optional flush, close and rename,
 * each step only after the one before it succeeded. Once the sibling exists, a failed step removes
 * it and reports the reason through one shared helper.
 */
#include "sorvil/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sorvil {
namespace {

// Takes the error number as a parameter because close and unlink may change errno before the text
// is built.
bool fail(std::string* error, const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return false;
}

}  // namespace

bool write_file_atomic(const std::string& path, std::string_view bytes, std::string* error,
                       Durability durability) {
    const std::string tmp = path + ".tmp";
    // A leftover from an interrupted write is truncated and reused.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "cannot create temporary file", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(error, "cannot write temporary file", e);
        }
        // write may take only part of the buffer, so the next pass resumes after the bytes taken.
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file behind the new name.
    if (durability == Durability::kDurable && ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, "cannot flush temporary file", e);
    }
    // close can still report a write error, so it is checked before the old file is replaced.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot close temporary file", e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot rename temporary file", e);
    }
    return true;
}

bool read_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace sorvil
