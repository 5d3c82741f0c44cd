/*
 * Checks the low-memory allocator: every block lies wholly at low addresses, comes back zeroed,
 * and a freed block is handed out again for the same size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/lowmem.h"

namespace {

TEST(LowMemory, BlocksAreLowZeroedAndReused) {
  std::vector<void*> blocks;
  for (size_t size : {1u, 80u, 80u, 1000u, 5000u, 200000u}) {
    void* p = platform::LowAlloc(size);
    ASSERT_NE(p, nullptr);
    // The last byte is checked, so the whole block, not just its start, is low.
    EXPECT_TRUE(platform::IsLowAddress(static_cast<char*>(p) + size - 1));
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << size << " at " << i;
    memset(p, 0x5A, size);
    blocks.push_back(p);
  }
  void* node = blocks[1];
  platform::LowFree(node);
  void* again = platform::LowAlloc(80);
  EXPECT_EQ(again, node);  // same size class comes back
  // The block was filled with 0x5A before being freed, so this 0 shows it is zeroed again when
  // reused.
  EXPECT_EQ(static_cast<unsigned char*>(again)[40], 0);
  blocks[1] = again;
  for (void* p : blocks) platform::LowFree(p);
  // Freeing a null pointer is accepted.
  platform::LowFree(nullptr);
}

}  // namespace
