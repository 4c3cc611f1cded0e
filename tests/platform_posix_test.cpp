#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>

#include "app/utils/platform.h"

namespace tavisk {
namespace {

// A large block that bulk work frees must go back to the system every time, not only the first:
// glibc by itself raises its mapping threshold to the size of the first large block freed, after
// which blocks of that size stay in the heap once freed. The count of separately mapped blocks
// tells which way a block went.
TEST(PlatformHeap, LargeBlocksKeepTheirOwnMappingAfterOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring their own allocator";
#else
    platform::keep_heap_small();
    constexpr std::size_t SIZE = 512 * 1024;  // a queue file of 1,000 items
    for (int round = 0; round < 3; ++round) {
        const std::size_t mapped_before = mallinfo2().hblks;
        std::unique_ptr<char[]> block(new char[SIZE]);
        std::memset(block.get(), 1, SIZE);
        EXPECT_EQ(mallinfo2().hblks, mapped_before + 1) << "round " << round;
        block.reset();
        EXPECT_EQ(mallinfo2().hblks, mapped_before) << "round " << round;
    }
#endif
}

}  // namespace
}  // namespace tavisk
