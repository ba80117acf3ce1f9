// Large sample arrays are touched once from start to end; backing them with huge pages saves
// thousands of page faults per minute of audio (a few percent of a whole run).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kdp {

// Advises the kernel to back the whole pages inside [p, p + bytes) with huge pages. Only a
// hint: nothing changes when the kernel declines it.
inline void advise_huge_pages(void* p, size_t bytes) {
    if (!p || bytes < (size_t{4} << 20)) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Faults in the pages of [p, p + bytes) for writing without changing what they hold, so that a
// later first write finds them ready. Fresh pages cost a lot on first touch (tens of
// milliseconds per minute of audio), time better spent on a thread that would otherwise wait.
inline void prefault_pages(void* p, size_t bytes) {
    if (!p || bytes == 0) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0) return;
    // Kernels without it: one write per page, of the byte already there.
    volatile unsigned char* c = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < bytes; i += page)
        c[i] = c[i];
}

}  // namespace kdp
