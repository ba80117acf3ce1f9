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

}  // namespace kdp
