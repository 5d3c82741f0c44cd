/*
 * Hands out zero-filled blocks below 2 GiB from one mutex-guarded heap. Each block starts with a
 * 16-byte header holding its rounded size; LowFree reads it to unmap a large block or push a small
 * one onto its class's free list, which LowAlloc uses before cutting new space from the current
 * arena.
 */
#include "platform/lowmem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Small blocks come from size classes of 16-byte steps carved out of 1 MiB
// arenas; larger ones get a mapping of their own. Every block carries a
// 16-byte header with its size so LowFree knows where it belongs.
constexpr size_t kHeader = 16;
constexpr size_t kStep = 16;
constexpr size_t kMaxSmall = 1024;
constexpr size_t kArenaSize = 1u << 20;
constexpr size_t kClasses = kMaxSmall / kStep;

struct FreeBlock {
  FreeBlock* next;
};

struct Heap {
  std::mutex mutex;
  FreeBlock* free_lists[kClasses + 1] = {};
  char* arena_cursor = nullptr;
  char* arena_end = nullptr;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

void* MapLow(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  // MAP_32BIT is not relied on alone: the mapping's last byte must also lie below 2 GiB, or the
  // mapping is dropped.
  if (p == MAP_FAILED || !IsLowAddress(static_cast<char*>(p) + size - 1)) {
    if (p != MAP_FAILED) munmap(p, size);
    return nullptr;
  }
  return p;
}

}  // namespace

bool IsLowAddress(const void* p) { return reinterpret_cast<uintptr_t>(p) < 0x80000000u; }

void* LowAlloc(size_t size) {
  // Rounds size plus header up to 16 bytes: 20 becomes 48 (class 3), 1008 becomes 1024, the
  // largest small block, and 1009 becomes 1040 and gets its own mapping.
  const size_t total = (size + kHeader + kStep - 1) / kStep * kStep;
  char* block = nullptr;
  if (total > kMaxSmall) {
    block = static_cast<char*>(MapLow(total));
    if (!block) return nullptr;
  } else {
    Heap& h = TheHeap();
    std::lock_guard lock(h.mutex);
    const size_t cls = total / kStep;
    if (FreeBlock* f = h.free_lists[cls]) {
      h.free_lists[cls] = f->next;
      block = reinterpret_cast<char*>(f);
    } else {
      if (h.arena_cursor == nullptr || h.arena_end - h.arena_cursor < static_cast<ptrdiff_t>(total)) {
        char* arena = static_cast<char*>(MapLow(kArenaSize));
        if (!arena) return nullptr;
        h.arena_cursor = arena;
        h.arena_end = arena + kArenaSize;
      }
      block = h.arena_cursor;
      h.arena_cursor += total;
    }
    // A reused block still holds old data and a free-list link, so small blocks are cleared here;
    // fresh anonymous mappings already read as zero.
    memset(block, 0, total);
  }
  *reinterpret_cast<size_t*>(block) = total;
  return block + kHeader;
}

void LowFree(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  const size_t total = *reinterpret_cast<size_t*>(block);
  if (total > kMaxSmall) {
    munmap(block, total);
    return;
  }
  Heap& h = TheHeap();
  std::lock_guard lock(h.mutex);
  auto* f = reinterpret_cast<FreeBlock*>(block);
  f->next = h.free_lists[total / kStep];
  h.free_lists[total / kStep] = f;
}

}  // namespace platform
