// Index nodes: searching a node's keys, and decoding and encoding its
// on-disk bytes.
#include "recstore/keyfile/node.h"

namespace keyfile {
namespace {

uint16_t Load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// Binary search over the first `count` keys: a key below `key` moves `lo` past `mid`, so the
// result is the first index whose key is >= `key`, or `count` when none is. With keys 10, 20, 30
// and key 20 it returns 1.
size_t Node::LowerBound(const uint8_t* key, size_t count) const {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (Compare(mid, key) < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Same search, but equal keys also move `lo` on. With keys 10, 20, 30 and key 20 it returns 2.
size_t Node::UpperBound(const uint8_t* key, size_t count) const {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (Compare(mid, key) <= 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// An inner node keeps its first child plus the child right of each remaining separator. Cutting at
// 2 keeps separators 0 and 1 and children 0 to 2.
void Node::TruncateAt(size_t i) {
  keys.resize(i * key_length);
  values.resize(leaf ? i : i + 1);
}

bool DecodeNode(const uint8_t* bytes, uint16_t node_size, uint16_t key_length, Node* node) {
  const uint16_t tag = Load16(bytes);
  const uint16_t count = Load16(bytes + 2);
  if (tag != kLeafTag && tag != kInnerTag) return false;
  node->leaf = tag == kLeafTag;
  node->key_length = key_length;
  const uint32_t capacity =
      node->leaf ? LeafCapacity(node_size, key_length) : InnerCapacity(node_size, key_length);
  // Checked before any resize, so a damaged count cannot size the buffers past the node.
  if (count > capacity || (!node->leaf && count == 0)) return false;
  if (Load32(bytes + 4) != 0) return false;
  node->keys.resize(size_t{count} * key_length);
  node->values.clear();
  // The extra slot holds an inner node's first child.
  node->values.reserve(size_t{count} + 1);
  const uint8_t* p = bytes + kNodeHeaderBytes;
  if (!node->leaf) {
    node->values.push_back(Load32(p));
    p += 4;
  }
  for (uint16_t i = 0; i < count; ++i) {
    std::memcpy(node->keys.data() + size_t{i} * key_length, p, key_length);
    node->values.push_back(Load32(p + key_length));
    p += key_length + 4;
  }
  // Keys are stored in strictly ascending order (duplicates carry their
  // position, so they are distinct too).
  for (uint16_t i = 1; i < count; ++i) {
    // Strict order: an equal neighbour also fails.
    if (node->Compare(i - 1, node->Key(i)) >= 0) return false;
  }
  return true;
}

void EncodeNode(const Node& node, uint16_t node_size, uint8_t* bytes) {
  // Zeroing keeps the reserved word at 0, which DecodeNode requires, and leaves the unused tail
  // blank.
  std::memset(bytes, 0, node_size);
  const size_t count = node.Count();
  Store16(bytes, node.leaf ? kLeafTag : kInnerTag);
  Store16(bytes + 2, static_cast<uint16_t>(count));
  uint8_t* p = bytes + kNodeHeaderBytes;
  size_t v = 0;
  if (!node.leaf) {
    // `v` runs ahead of the key index in inner nodes because the first child has no key.
    Store32(p, node.values[v++]);
    p += 4;
  }
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(p, node.Key(i), node.key_length);
    Store32(p + node.key_length, node.values[v++]);
    p += node.key_length + 4;
  }
}

}  // namespace keyfile
