// Index nodes: the on-disk layout of one B+tree node and its in-memory form.
//
// A node is NodeSize bytes at a multiple of NodeSize:
//   0  u16  kind (kLeafTag or kInnerTag)
//   2  u16  entry count
//   4  u32  0
//   8       leaf:  count x (key, u32 record position)
//           inner: u32 first child, then count x (separator key, u32 child)
// Child i of an inner node holds the keys k with sep[i-1] <= k < sep[i].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keyfile {

constexpr uint16_t kLeafTag = 0x4E4C;
constexpr uint16_t kInnerTag = 0x4E49;
constexpr uint32_t kNodeHeaderBytes = 8;

inline uint32_t LeafCapacity(uint16_t node_size, uint16_t key_length) {
  return (node_size - kNodeHeaderBytes) / (key_length + 4u);
}
inline uint32_t InnerCapacity(uint16_t node_size, uint16_t key_length) {
  return (node_size - kNodeHeaderBytes - 4) / (key_length + 4u);
}

// Keys must leave room for at least three entries per node; keys of an index
// with duplicates carry a 4-byte position and at least one byte of their own.
inline bool ValidKeyLength(uint16_t node_size, uint16_t key_length, bool duplicates) {
  if (key_length == 0 || (duplicates && key_length <= 4)) return false;
  if (node_size < 256 || node_size % 128 != 0) return false;
  return InnerCapacity(node_size, key_length) >= 3;
}

// Byte order of two keys of `length` bytes (memcmp's sign). Keys of 8 bytes,
// the commonest, compare as one big-endian word.
inline int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) {
  if (length == 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return std::memcmp(a, b, length);
}

struct Node {
  bool leaf = true;
  uint16_t key_length = 0;
  std::vector<uint8_t> keys;     // count x key_length
  std::vector<uint32_t> values;  // leaf: one position per key; inner: count + 1 children

  size_t Count() const { return keys.size() / key_length; }
  const uint8_t* Key(size_t i) const { return keys.data() + i * key_length; }
  int Compare(size_t i, const uint8_t* key) const { return CompareKeys(Key(i), key, key_length); }

  // First entry whose key is >= key (LowerBound) or > key (UpperBound),
  // among all entries or the first `count`.
  size_t LowerBound(const uint8_t* key) const { return LowerBound(key, Count()); }
  size_t UpperBound(const uint8_t* key) const { return UpperBound(key, Count()); }
  size_t LowerBound(const uint8_t* key, size_t count) const;
  size_t UpperBound(const uint8_t* key, size_t count) const;

  void InsertKey(size_t i, const uint8_t* key) {
    keys.insert(keys.begin() + static_cast<ptrdiff_t>(i * key_length), key, key + key_length);
  }
  // Drops the entries from i on (inner: separators i.. with the children to
  // their right).
  void TruncateAt(size_t i);
};

// Decodes a node; false when the bytes are not a node of this shape: an
// unknown kind, more entries than the node holds, an inner node without
// separators, a non-zero reserved word or keys out of strict order.
bool DecodeNode(const uint8_t* bytes, uint16_t node_size, uint16_t key_length, Node* node);
void EncodeNode(const Node& node, uint16_t node_size, uint8_t* bytes);

}  // namespace keyfile
