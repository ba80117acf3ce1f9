#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "huge_pages.h"

namespace {

// Faulting in the pages of a region that already holds data, and of the bytes around it on the
// same pages, must leave every byte as it was: the tool faults in arrays that other code fills.
TEST(HugePages, PrefaultKeepsWhatThePagesHold) {
    struct Case {
        size_t offset, bytes;
        bool advise;
    };
    const Case cases[] = {
        {0, 1, false}, {3, 10, false}, {4093, 9000, false}, {12, 8 << 20, true}, {0, 0, false}};
    for (const Case& c : cases) {
        const size_t total = c.offset + c.bytes + 8192;
        unsigned char* buf = static_cast<unsigned char*>(std::malloc(total));
        ASSERT_NE(buf, nullptr);
        if (c.advise) kdp::advise_huge_pages(buf, total);
        for (size_t i = 0; i < total; ++i)
            buf[i] = static_cast<unsigned char>(i * 131 + 7);
        kdp::prefault_pages(buf + c.offset, c.bytes);
        size_t changed = 0;
        for (size_t i = 0; i < total; ++i)
            changed += buf[i] != static_cast<unsigned char>(i * 131 + 7);
        EXPECT_EQ(changed, 0u) << "offset " << c.offset << ", " << c.bytes << " bytes";
        std::free(buf);
    }
}

// Fresh zeroed memory stays zero once faulted in.
TEST(HugePages, PrefaultOfFreshMemoryReadsZero) {
    const size_t bytes = 6 << 20;
    unsigned char* buf = static_cast<unsigned char*>(std::calloc(bytes, 1));
    ASSERT_NE(buf, nullptr);
    kdp::advise_huge_pages(buf, bytes);
    kdp::prefault_pages(buf, bytes);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i)
        nonzero += buf[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::free(buf);
}

}  // namespace
