// Index files: a B+tree of fixed-length keys in NodeSize nodes.
//
//   Tree            one index operation's view: locking, loading and writing
//                   nodes, descending, stepping, seeking, inserting, splitting
//   Lookup          the seeks behind the finds and walks
//   Operations      KFADDKEY, KFEQUAL, KFGTE, KFGT, KFLTE, KFLT, KFFIRST,
//                   KFLAST, KFNEXT, KFPREV
//
// Every index operation runs under the lock of the index's header node
// (node position 0) and sees the tree as the last process left it: the
// header and nodes this process read or wrote before are used only while the
// file is provably unchanged since (cache.h), and are read afresh otherwise.
// An operation works on the kept nodes in place (a path holds pointers to
// them) and copies only the node it changes.
//
// Damage is an error, never a hang or a wrong answer. Every node read is
// checked: inside the file and aligned, a known kind at the depth expected
// (all leaves at one depth, at most kMaxDepth levels), its entry count
// within what a node holds, keys in strict order and not below the lower
// bound that the separators above it give. An operation reads at most as
// many nodes as the file holds plus two paths, and a step of a walk must
// land strictly beyond (before) the key it stood on. Any failure is
// kErrBadFile.
//
// Crash safety. A node is written with one write of NodeSize bytes at a
// multiple of NodeSize, inside one page, and the header with one write of
// 128 bytes: a killed process leaves each of them old or new, never mixed.
// A split writes in this order:
//   1. the new right node (unreachable until linked: at worst leaked space);
//   2. the link: the separator and right node into the parent (splitting the
//      parent the same way, recursively), or a new root and then the header;
//   3. the old node, cut down to its left half.
// Between 2 and 3 the old node still holds the right half too. Every reader
// knows, from the separators it descended through, the upper bound of each
// node's keys and ignores entries at or above it, so those stale copies are
// never seen, and the next write of that node drops them. At every instant
// each stored key is reachable from the root; a killed add loses at most the
// key it was adding.
#include <algorithm>
#include <array>
#include <vector>

#include "recstore/keyfile/files.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/node.h"

namespace keyfile {
namespace {

using Bytes = std::vector<uint8_t>;

void (*split_hook)() = nullptr;

constexpr size_t kMaxDepth = 32;
// The longest key a node of the largest size (4096 bytes) holds three of.
constexpr size_t kMaxKeyLength = 4096;

struct Level {
  uint32_t position = 0;
  const Node* node = nullptr;  // as kept in the cache
  size_t count = 0;            // entries below hi; those after are a stale right half
  size_t idx = 0;              // inner: the child descended into; leaf: the entry
  const uint8_t* lo = nullptr;  // keys of this node are at or above lo; null = no bound
  const uint8_t* hi = nullptr;  // keys of this node lie below hi; null = no bound
};

// The levels from the root down to a leaf, without allocation.
class Path {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void push_back(const Level& l) { levels_[size_++] = l; }
  void pop_back() { --size_; }
  Level& back() { return levels_[size_ - 1]; }
  const Level& back() const { return levels_[size_ - 1]; }
  Level& operator[](size_t i) { return levels_[i]; }

 private:
  std::array<Level, kMaxDepth> levels_;
  size_t size_ = 0;
};

enum class Route { kUpper, kLower };

class Tree {
 public:
  Tree(int16_t file, OpenFile& f)
      : file_(file), f_(f), key_length_(f.shape.KeyLength), node_size_(f.shape.NodeSize) {}

  int16_t Begin();
  int16_t End(int16_t rc);

  // Loads the leaf a saved walk position names, if the cache still holds it
  // as it was; false otherwise (the caller then seeks from the key).
  bool ResumeWalk(const WalkPosition& walk, Path& path);

  uint16_t KeyLength() const { return key_length_; }
  bool Duplicates() const { return f_.shape.DuplicatesFlag != 0; }

  // Positions path's leaf at the first key >= (or >) key; *found false when
  // there is none.
  int16_t SeekGreater(const uint8_t* key, bool strict, Path& path, bool* found);
  // Positions at the last key <= (or <) key.
  int16_t SeekLess(const uint8_t* key, bool strict, Path& path, bool* found);
  int16_t SeekEdge(bool first, Path& path, bool* found);
  int16_t Insert(const uint8_t* key, uint32_t position);
  int16_t Erase(const uint8_t* key, uint32_t position);

 private:
  int16_t LoadHeader();
  bool SoundHeader() const;
  int16_t ReadNode(uint32_t position, const Node** node);
  int16_t Load(Level& l);
  int16_t BeforeWrite();
  int16_t WriteNode(uint32_t position, const Node& node);
  int16_t WriteTreeHeader();
  int16_t AllocateNode(uint32_t* position);
  int16_t CheckKind(const Path& path, const Node& node);
  int16_t PushLevel(Path& path, uint32_t position, const uint8_t* lo, const uint8_t* hi);
  int16_t PushChild(Path& path, bool leftmost_below);
  int16_t Descend(const uint8_t* key, Route route, Path& path);
  int16_t DescendEdge(Path& path, bool leftmost);
  int16_t StepRight(Path& path, bool* moved);
  int16_t StepLeft(Path& path, bool* moved);
  int16_t InsertUp(Path& path, size_t level, Node& n);
  int16_t Barrier();
  // A copy of a level's node without its stale entries, to change.
  void CopyOut(const Level& l, Node& out) const {
    out = *l.node;
    out.TruncateAt(l.count);
  }
  static const uint8_t* ChildHi(const Level& l, size_t j) {
    return j < l.count ? l.node->Key(j) : l.hi;
  }
  static const uint8_t* ChildLo(const Level& l, size_t j) {
    return j > 0 ? l.node->Key(j - 1) : l.lo;
  }

  int16_t file_;
  OpenFile& f_;
  uint16_t key_length_;
  uint16_t node_size_;
  HeaderImage h_{};
  bool locked_ = false;
  bool wrote_ = false;
  size_t leaf_depth_ = 0;   // levels down to the leaves, once a leaf was seen
  uint32_t loads_left_ = 0;  // nodes this operation may still load
};

int16_t Tree::Begin() {
  if (f_.Locked() && Hooks().LockNode != nullptr) {
    if (int16_t rc = Hooks().LockNode(file_, 0); rc != kNoError) return rc;
    locked_ = true;
  }
  if (int16_t rc = f_.cache.Validate(f_.fd, f_.change_counter); rc != kNoError) return rc;
  return LoadHeader();
}

// The header, from the cache or the file; a header that does not describe
// this index's shape and a tree inside the file is damage.
int16_t Tree::LoadHeader() {
  if (const HeaderImage* cached = f_.cache.Header()) {
    h_ = *cached;
  } else {
    if (int16_t rc = ReadHeader(f_, &h_); rc != kNoError) return rc;
    if (!SoundHeader()) return kErrBadFile;
    f_.cache.KeepHeader(h_);
  }
  loads_left_ = (h_.LogicalEnd + 1) / node_size_ + 2 * static_cast<uint32_t>(kMaxDepth);
  return kNoError;
}

bool Tree::SoundHeader() const {
  const HeaderImage& s = f_.shape;
  if (h_.Magic != s.Magic || h_.FileKind != s.FileKind || h_.NodeSize != s.NodeSize ||
      h_.KeyLength != s.KeyLength || h_.DuplicatesFlag != s.DuplicatesFlag ||
      h_.HeaderArea != s.HeaderArea) {
    return false;
  }
  if (h_.LogicalEnd < node_size_ - 1u || (h_.LogicalEnd + 1u) % node_size_ != 0 ||
      h_.PhysicalEnd < h_.LogicalEnd) {
    return false;
  }
  return h_.RootNode == 0 ||
         (h_.RootNode % node_size_ == 0 && h_.RootNode >= node_size_ && h_.RootNode < h_.LogicalEnd);
}

int16_t Tree::End(int16_t rc) {
  // What this operation wrote stays kept (or, without a change counter, shows
  // as a changed file to the next one); damage met and a write that failed
  // part way are read afresh next time.
  if (rc == kErrBadFile || (wrote_ && rc != kNoError)) {
    f_.cache.Drop();
  } else if (wrote_) {
    f_.cache.AfterWrite(f_.change_counter);
  }
  if (locked_) {
    locked_ = false;
    const int16_t unlock = Hooks().UnlockNode(file_, 0);
    if (rc == kNoError) rc = unlock;
  }
  return rc;
}

// The node at `position` as stored, from the cache or the file.
int16_t Tree::ReadNode(uint32_t position, const Node** node) {
  if (position < node_size_ || position % node_size_ != 0 || position >= h_.LogicalEnd) {
    return kErrBadFile;
  }
  if (loads_left_ == 0) return kErrBadFile;  // more nodes than the file holds: a loop
  --loads_left_;
  const uint32_t number = position / node_size_;
  if (const Node* cached = f_.cache.Find(number)) {
    *node = cached;
    return kNoError;
  }
  uint8_t* bytes = f_.cache.NodeBuffer(node_size_);
  if (int16_t rc = ReadAt(f_, position, bytes, node_size_); rc != kNoError) return rc;
  Node* fill = f_.cache.Fill(number);
  if (!DecodeNode(bytes, node_size_, key_length_, fill)) return kErrBadFile;
  *node = fill;
  return kNoError;
}

// The node at l.position with the keys its place in the tree allows: none
// below lo (damage), none at or above hi (a stale right half, ignored).
int16_t Tree::Load(Level& l) {
  if (int16_t rc = ReadNode(l.position, &l.node); rc != kNoError) return rc;
  const Node& n = *l.node;
  if (l.lo != nullptr && n.Count() > 0 && n.Compare(0, l.lo) < 0) return kErrBadFile;
  l.count = l.hi != nullptr ? n.LowerBound(l.hi) : n.Count();
  return kNoError;
}

// Once per operation, before its first write.
int16_t Tree::BeforeWrite() {
  if (!wrote_) {
    wrote_ = true;
    f_.cache.BeforeWrite(f_.change_counter);
  }
  return kNoError;
}

// Writes the node and keeps it as written.
int16_t Tree::WriteNode(uint32_t position, const Node& node) {
  BeforeWrite();
  uint8_t* bytes = f_.cache.NodeBuffer(node_size_);
  EncodeNode(node, node_size_, bytes);
  if (int16_t rc = WriteAt(f_, position, bytes, node_size_); rc != kNoError) return rc;
  *f_.cache.Fill(position / node_size_) = node;
  return kNoError;
}

int16_t Tree::WriteTreeHeader() {
  BeforeWrite();
  if (int16_t rc = WriteHeader(f_, h_); rc != kNoError) return rc;
  f_.cache.KeepHeader(h_);
  return kNoError;
}

int16_t Tree::AllocateNode(uint32_t* position) {
  Allocation a;
  if (int16_t rc = AllocateAtEnd(h_, node_size_, &a); rc != kNoError) return rc;
  BeforeWrite();
  if (a.grow_from != 0 && WriteZeros(f_, a.grow_from, a.grow_to) != kNoError) {
    h_.PhysicalEnd = h_.LogicalEnd;
  }
  *position = a.position;
  return WriteTreeHeader();
}

// All leaves lie at one depth, below at most kMaxDepth levels.
int16_t Tree::CheckKind(const Path& path, const Node& node) {
  const size_t depth = path.size() + 1;
  if (depth > kMaxDepth) return kErrBadFile;
  if (node.leaf) {
    if (leaf_depth_ == 0) leaf_depth_ = depth;
    return depth == leaf_depth_ ? kNoError : kErrBadFile;
  }
  return leaf_depth_ == 0 || depth < leaf_depth_ ? kNoError : kErrBadFile;
}

int16_t Tree::PushLevel(Path& path, uint32_t position, const uint8_t* lo, const uint8_t* hi) {
  Level l;
  l.position = position;
  l.lo = lo;
  l.hi = hi;
  if (int16_t rc = Load(l); rc != kNoError) return rc;
  if (int16_t rc = CheckKind(path, *l.node); rc != kNoError) return rc;
  path.push_back(l);
  return kNoError;
}

const uint8_t* BoundOrNull(const Bytes& bound) { return bound.empty() ? nullptr : bound.data(); }

bool Tree::ResumeWalk(const WalkPosition& walk, Path& path) {
  if (walk.generation != f_.cache.Generation() || f_.cache.Find(walk.leaf / node_size_) == nullptr) {
    return false;
  }
  path.clear();
  Level l;
  l.position = walk.leaf;
  l.lo = BoundOrNull(walk.lo);
  l.hi = BoundOrNull(walk.hi);
  if (Load(l) != kNoError || !l.node->leaf || walk.entry >= l.count) return false;
  l.idx = walk.entry;
  path.push_back(l);
  return true;
}

// Loads the child that path's last (inner) level chose; an inner child is
// set to its first or last child.
int16_t Tree::PushChild(Path& path, bool leftmost_below) {
  const Level& top = path.back();
  const uint32_t child = top.node->values[top.idx];
  if (int16_t rc = PushLevel(path, child, ChildLo(top, top.idx), ChildHi(top, top.idx));
      rc != kNoError) {
    return rc;
  }
  Level& l = path.back();
  l.idx = leftmost_below ? 0 : l.count;
  return kNoError;
}

int16_t Tree::Descend(const uint8_t* key, Route route, Path& path) {
  path.clear();
  if (int16_t rc = PushLevel(path, h_.RootNode, nullptr, nullptr); rc != kNoError) return rc;
  while (!path.back().node->leaf) {
    Level& top = path.back();
    top.idx = route == Route::kUpper ? top.node->UpperBound(key, top.count)
                                     : top.node->LowerBound(key, top.count);
    if (int16_t rc = PushChild(path, true); rc != kNoError) return rc;
  }
  return kNoError;
}

int16_t Tree::DescendEdge(Path& path, bool leftmost) {
  while (!path.back().node->leaf) {
    if (int16_t rc = PushChild(path, leftmost); rc != kNoError) return rc;
  }
  return kNoError;
}

int16_t Tree::StepRight(Path& path, bool* moved) {
  *moved = false;
  path.pop_back();
  while (!path.empty()) {
    Level& top = path.back();
    if (top.idx < top.count) {
      ++top.idx;
      if (int16_t rc = PushChild(path, true); rc != kNoError) return rc;
      if (int16_t rc = DescendEdge(path, true); rc != kNoError) return rc;
      *moved = true;
      return kNoError;
    }
    path.pop_back();
  }
  return kNoError;
}

int16_t Tree::StepLeft(Path& path, bool* moved) {
  *moved = false;
  path.pop_back();
  while (!path.empty()) {
    Level& top = path.back();
    if (top.idx > 0) {
      --top.idx;
      if (int16_t rc = PushChild(path, false); rc != kNoError) return rc;
      if (int16_t rc = DescendEdge(path, false); rc != kNoError) return rc;
      *moved = true;
      return kNoError;
    }
    path.pop_back();
  }
  return kNoError;
}

int16_t Tree::SeekGreater(const uint8_t* key, bool strict, Path& path, bool* found) {
  *found = false;
  if (h_.RootNode == 0) return kNoError;
  if (int16_t rc = Descend(key, Route::kUpper, path); rc != kNoError) return rc;
  Level* leaf = &path.back();
  leaf->idx = strict ? leaf->node->UpperBound(key, leaf->count)
                     : leaf->node->LowerBound(key, leaf->count);
  while (leaf->idx >= leaf->count) {
    bool moved = false;
    if (int16_t rc = StepRight(path, &moved); rc != kNoError || !moved) return rc;
    leaf = &path.back();
  }
  *found = true;
  return kNoError;
}

int16_t Tree::SeekLess(const uint8_t* key, bool strict, Path& path, bool* found) {
  *found = false;
  if (h_.RootNode == 0) return kNoError;
  if (int16_t rc = Descend(key, strict ? Route::kLower : Route::kUpper, path); rc != kNoError) {
    return rc;
  }
  Level* leaf = &path.back();
  size_t below = strict ? leaf->node->LowerBound(key, leaf->count)
                        : leaf->node->UpperBound(key, leaf->count);
  while (below == 0) {
    bool moved = false;
    if (int16_t rc = StepLeft(path, &moved); rc != kNoError || !moved) return rc;
    leaf = &path.back();
    below = leaf->count;
  }
  leaf->idx = below - 1;
  *found = true;
  return kNoError;
}

int16_t Tree::SeekEdge(bool first, Path& path, bool* found) {
  *found = false;
  path.clear();
  if (h_.RootNode == 0) return kNoError;
  if (int16_t rc = PushLevel(path, h_.RootNode, nullptr, nullptr); rc != kNoError) return rc;
  path.back().idx = first ? 0 : path.back().count;
  if (int16_t rc = DescendEdge(path, first); rc != kNoError) return rc;
  if (first) {
    while (path.back().idx >= path.back().count) {
      bool moved = false;
      if (int16_t rc = StepRight(path, &moved); rc != kNoError || !moved) return rc;
    }
  } else {
    while (path.back().idx == 0) {
      bool moved = false;
      if (int16_t rc = StepLeft(path, &moved); rc != kNoError || !moved) return rc;
    }
    --path.back().idx;
  }
  *found = true;
  return kNoError;
}

int16_t Tree::Insert(const uint8_t* key, uint32_t position) {
  if (h_.RootNode == 0) {
    Node leaf;
    leaf.key_length = key_length_;
    leaf.InsertKey(0, key);
    leaf.values = {position};
    uint32_t at = 0;
    if (int16_t rc = AllocateNode(&at); rc != kNoError) return rc;
    if (int16_t rc = WriteNode(at, leaf); rc != kNoError) return rc;
    if (int16_t rc = Barrier(); rc != kNoError) return rc;
    h_.RootNode = at;
    return WriteTreeHeader();
  }
  Path path;
  if (int16_t rc = Descend(key, Route::kUpper, path); rc != kNoError) return rc;
  const Level& l = path.back();
  const size_t i = l.node->LowerBound(key, l.count);
  if (i < l.count && l.node->Compare(i, key) == 0) return kErrDuplicateKey;
  Node& leaf = f_.scratch;
  CopyOut(l, leaf);
  leaf.InsertKey(i, key);
  leaf.values.insert(leaf.values.begin() + static_cast<ptrdiff_t>(i), position);
  return InsertUp(path, path.size() - 1, leaf);
}

// Writes `n`, the changed node of path[level], splitting it when it
// overflows (order: see top).
int16_t Tree::InsertUp(Path& path, size_t level, Node& n) {
  const uint32_t at = path[level].position;
  const size_t capacity =
      n.leaf ? LeafCapacity(node_size_, key_length_) : InnerCapacity(node_size_, key_length_);
  if (n.Count() <= capacity) return WriteNode(at, n);

  const size_t m = n.Count() / 2;
  const Bytes separator(n.Key(m), n.Key(m) + key_length_);
  const size_t right_from = n.leaf ? m : m + 1;
  Node right;
  right.leaf = n.leaf;
  right.key_length = key_length_;
  right.keys.assign(n.keys.begin() + static_cast<ptrdiff_t>(right_from * key_length_),
                    n.keys.end());
  right.values.assign(n.values.begin() + static_cast<ptrdiff_t>(right_from), n.values.end());
  Node left = n;
  left.TruncateAt(m);

  uint32_t right_at = 0;
  if (int16_t rc = AllocateNode(&right_at); rc != kNoError) return rc;
  if (int16_t rc = WriteNode(right_at, right); rc != kNoError) return rc;  // step 1
  if (int16_t rc = Barrier(); rc != kNoError) return rc;

  if (level == 0) {  // step 2: a new root
    Node root;
    root.leaf = false;
    root.key_length = key_length_;
    root.InsertKey(0, separator.data());
    root.values = {at, right_at};
    uint32_t root_at = 0;
    if (int16_t rc = AllocateNode(&root_at); rc != kNoError) return rc;
    if (int16_t rc = WriteNode(root_at, root); rc != kNoError) return rc;
    if (int16_t rc = Barrier(); rc != kNoError) return rc;
    h_.RootNode = root_at;
    if (int16_t rc = WriteTreeHeader(); rc != kNoError) return rc;
  } else {  // step 2: into the parent
    const Level& parent = path[level - 1];
    Node changed;
    CopyOut(parent, changed);
    changed.InsertKey(parent.idx, separator.data());
    changed.values.insert(changed.values.begin() + static_cast<ptrdiff_t>(parent.idx) + 1,
                          right_at);
    if (int16_t rc = InsertUp(path, level - 1, changed); rc != kNoError) return rc;
  }
  if (int16_t rc = Barrier(); rc != kNoError) return rc;
  if (split_hook != nullptr) split_hook();
  return WriteNode(at, left);  // step 3
}

// With durability on, the steps of a split reach the disk in their order, so
// a power cut keeps the guarantees above as a killed process does.
int16_t Tree::Barrier() {
  if (int err = io::Barrier(f_.fd); err != 0) {
    SetSystemError(err);
    return kErrWrite;
  }
  return kNoError;
}

// Drops the leaf entry of `key` when it points at `position`. The leaf may be
// left empty; descents and walks step over empty leaves.
int16_t Tree::Erase(const uint8_t* key, uint32_t position) {
  if (h_.RootNode == 0) return kNoError;
  Path path;
  if (int16_t rc = Descend(key, Route::kUpper, path); rc != kNoError) return rc;
  const Level& l = path.back();
  const size_t i = l.node->LowerBound(key, l.count);
  if (i >= l.count || l.node->Compare(i, key) != 0 || l.node->values[i] != position) {
    return kNoError;
  }
  Node& leaf = f_.scratch;
  CopyOut(l, leaf);
  const auto first = leaf.keys.begin() + static_cast<ptrdiff_t>(i * key_length_);
  leaf.keys.erase(first, first + key_length_);
  leaf.values.erase(leaf.values.begin() + static_cast<ptrdiff_t>(i));
  return WriteNode(l.position, leaf);
}

// Runs op(tree) on an open index under its lock.
template <typename Op>
int16_t WithTree(int16_t file, Op op) {
  OpenFile* f = LookupKind(file, kIndexFile);
  if (f == nullptr) return ErrorCode();
  Tree tree(file, *f);
  int16_t rc = tree.Begin();
  if (rc == kNoError) rc = op(tree, *f);
  return tree.End(rc);
}

// Sets `to` to the bound at `from` (null: none), unless it already is it.
void SaveBound(Bytes& to, const uint8_t* from, uint16_t key_length) {
  if (from == nullptr) {
    to.clear();
  } else if (from != to.data()) {
    to.assign(from, from + key_length);
  }
}

// The record position at path's leaf entry; makes it the current position
// and saves where it lies for the next step of a walk.
uint32_t TakeFound(OpenFile& f, const Path& path, void* found) {
  const Level& leaf = path.back();
  const uint16_t k = leaf.node->key_length;
  const uint8_t* key = leaf.node->Key(leaf.idx);
  f.current_key.assign(key, key + k);
  f.has_position = true;
  f.walk.generation = f.cache.Generation();
  f.walk.leaf = leaf.position;
  f.walk.entry = leaf.idx;
  SaveBound(f.walk.lo, leaf.lo, k);
  SaveBound(f.walk.hi, leaf.hi, k);
  if (found != nullptr) std::memcpy(found, key, k);
  return leaf.node->values[leaf.idx];
}

enum class Seek { kGreaterEqual, kGreater, kLessEqual, kLess, kFirst, kLast, kNext, kPrev };

// Whether a found key stands where the seek asked for, relative to the key
// it started from (null: none): a tree that answers otherwise is damaged.
bool RightSide(Seek seek, const Level& leaf, const uint8_t* key) {
  if (key == nullptr) return true;
  const int c = leaf.node->Compare(leaf.idx, key);
  switch (seek) {
    case Seek::kGreaterEqual: return c >= 0;
    case Seek::kGreater:
    case Seek::kNext: return c > 0;
    case Seek::kLessEqual: return c <= 0;
    case Seek::kLess:
    case Seek::kPrev: return c < 0;
    default: return true;
  }
}

// The next (prev) step of a walk inside the leaf the last one left, while
// nothing changed since; false when the step leaves that leaf.
bool StepInLeaf(Tree& tree, const OpenFile& f, Seek seek, Path& path) {
  if (!tree.ResumeWalk(f.walk, path)) return false;
  Level& leaf = path.back();
  if (leaf.node->Compare(leaf.idx, f.current_key.data()) != 0) return false;
  if (seek == Seek::kNext) {
    if (leaf.idx + 1 >= leaf.count) return false;
    ++leaf.idx;
  } else {
    if (leaf.idx == 0) return false;
    --leaf.idx;
  }
  return true;
}

// A seek; with `exact`, a key found that is not equal to `key_in` is no hit
// and leaves the current position as it was.
uint32_t Lookup(int16_t file, Seek seek, const void* key_in, void* found, bool exact = false) {
  uint32_t position = 0;
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile& f) -> int16_t {
    const uint8_t* key = static_cast<const uint8_t*>(key_in);
    if (seek == Seek::kNext || seek == Seek::kPrev) {
      if (!f.has_position) return kNoError;
      key = f.current_key.data();
    }
    Path path;
    bool hit = false;
    int16_t r = kNoError;
    if ((seek == Seek::kNext || seek == Seek::kPrev) && StepInLeaf(tree, f, seek, path)) {
      hit = true;
    } else switch (seek) {
      case Seek::kGreaterEqual: r = tree.SeekGreater(key, false, path, &hit); break;
      case Seek::kGreater:
      case Seek::kNext: r = tree.SeekGreater(key, true, path, &hit); break;
      case Seek::kLessEqual: r = tree.SeekLess(key, false, path, &hit); break;
      case Seek::kLess:
      case Seek::kPrev: r = tree.SeekLess(key, true, path, &hit); break;
      case Seek::kFirst: r = tree.SeekEdge(true, path, &hit); break;
      case Seek::kLast: r = tree.SeekEdge(false, path, &hit); break;
    }
    if (r != kNoError || !hit) return r;
    if (!RightSide(seek, path.back(), key)) return kErrBadFile;
    if (exact && path.back().node->Compare(path.back().idx, key) != 0) return kNoError;
    position = TakeFound(f, path, found);
    return kNoError;
  });
  if (rc != kNoError) return FailPosition(rc);
  Succeed();
  return position;
}

// The key as an index stores it, in `stored`: with duplicates, its last 4
// bytes are the record position, most significant byte first.
const uint8_t* StoredKey(const Tree& tree, const void* key, uint32_t position,
                         std::array<uint8_t, kMaxKeyLength>& stored) {
  const uint16_t k = tree.KeyLength();
  std::memcpy(stored.data(), key, k);
  if (tree.Duplicates()) {
    for (int i = 0; i < 4; ++i) stored[k - 4 + i] = static_cast<uint8_t>(position >> (24 - 8 * i));
  }
  return stored.data();
}

}  // namespace

void SetSplitHook(void (*hook)()) { split_hook = hook; }

int16_t KFADDKEY(int16_t file, const void* key, uint32_t position, int16_t /*mode*/) {
  if (key == nullptr) return Fail(kErrBadParameter);
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile&) -> int16_t {
    std::array<uint8_t, kMaxKeyLength> stored;
    return tree.Insert(StoredKey(tree, key, position, stored), position);
  });
  return rc == kNoError ? Succeed() : Fail(rc);
}

int16_t KFDELKEY(int16_t file, const void* key, uint32_t position) {
  if (key == nullptr) return Fail(kErrBadParameter);
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile&) -> int16_t {
    std::array<uint8_t, kMaxKeyLength> stored;
    return tree.Erase(StoredKey(tree, key, position, stored), position);
  });
  return rc == kNoError ? Succeed() : Fail(rc);
}

uint32_t KFEQUAL(int16_t file, const void* key) {
  OpenFile* f = LookupKind(file, kIndexFile);
  if (f == nullptr || key == nullptr) return f == nullptr ? 0 : FailPosition(kErrBadParameter);
  return Lookup(file, Seek::kGreaterEqual, key, nullptr, true);
}

uint32_t KFGTE(int16_t file, const void* key, void* found) {
  return key ? Lookup(file, Seek::kGreaterEqual, key, found) : FailPosition(kErrBadParameter);
}
uint32_t KFGT(int16_t file, const void* key, void* found) {
  return key ? Lookup(file, Seek::kGreater, key, found) : FailPosition(kErrBadParameter);
}
uint32_t KFLTE(int16_t file, const void* key, void* found) {
  return key ? Lookup(file, Seek::kLessEqual, key, found) : FailPosition(kErrBadParameter);
}
uint32_t KFLT(int16_t file, const void* key, void* found) {
  return key ? Lookup(file, Seek::kLess, key, found) : FailPosition(kErrBadParameter);
}
uint32_t KFFIRST(int16_t file, void* found) { return Lookup(file, Seek::kFirst, nullptr, found); }
uint32_t KFLAST(int16_t file, void* found) { return Lookup(file, Seek::kLast, nullptr, found); }
uint32_t KFNEXT(int16_t file, void* found) { return Lookup(file, Seek::kNext, nullptr, found); }
uint32_t KFPREV(int16_t file, void* found) { return Lookup(file, Seek::kPrev, nullptr, found); }

}  // namespace keyfile
