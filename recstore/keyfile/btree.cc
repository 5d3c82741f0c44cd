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
// header and nodes this process read before are used only while the file is
// provably unchanged since (cache.h), and are read afresh otherwise.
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
#include <vector>

#include "recstore/keyfile/files.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/node.h"

namespace keyfile {
namespace {

using Bytes = std::vector<uint8_t>;

void (*split_hook)() = nullptr;

constexpr size_t kMaxDepth = 32;

struct Level {
  uint32_t position = 0;
  Node node;
  size_t idx = 0;  // inner: the child descended into; leaf: the entry
  Bytes lo;        // keys of this node are at or above lo; empty = no bound
  Bytes hi;        // keys of this node lie below hi; empty = no bound
};

using Path = std::vector<Level>;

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
  int16_t ReadNode(uint32_t position, Node* node);
  int16_t Load(uint32_t position, const Bytes& lo, const Bytes& hi, Node* node);
  int16_t WriteNode(uint32_t position, const Node& node);
  int16_t WriteTreeHeader();
  int16_t AllocateNode(uint32_t* position);
  int16_t CheckKind(const Path& path, const Node& node);
  int16_t PushLevel(Path& path, uint32_t position, Bytes lo, Bytes hi);
  int16_t PushChild(Path& path, bool leftmost_below);
  int16_t Descend(const uint8_t* key, Route route, Path& path);
  int16_t DescendEdge(Path& path, bool leftmost);
  int16_t StepRight(Path& path, bool* moved);
  int16_t StepLeft(Path& path, bool* moved);
  int16_t InsertUp(Path& path, size_t level);
  int16_t Barrier();
  Bytes ChildHi(const Level& l, size_t j) const {
    return j < l.node.Count() ? Bytes(l.node.Key(j), l.node.Key(j) + key_length_) : l.hi;
  }
  Bytes ChildLo(const Level& l, size_t j) const {
    return j > 0 ? Bytes(l.node.Key(j - 1), l.node.Key(j - 1) + key_length_) : l.lo;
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
  if (int16_t rc = f_.cache.Validate(f_.fd); rc != kNoError) return rc;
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
  // What this operation wrote shows as a changed file to the next one; damage
  // met is read afresh next time too.
  if (wrote_) {
    f_.cache.DropAfterWrite();
  } else if (rc == kErrBadFile) {
    f_.cache.Drop();
  }
  if (locked_) {
    locked_ = false;
    const int16_t unlock = Hooks().UnlockNode(file_, 0);
    if (rc == kNoError) rc = unlock;
  }
  return rc;
}

// The node at `position` as stored, from the cache or the file.
int16_t Tree::ReadNode(uint32_t position, Node* node) {
  if (position < node_size_ || position % node_size_ != 0 || position >= h_.LogicalEnd) {
    return kErrBadFile;
  }
  if (loads_left_ == 0) return kErrBadFile;  // more nodes than the file holds: a loop
  --loads_left_;
  const uint32_t number = position / node_size_;
  if (const Node* cached = f_.cache.Find(number)) {
    *node = *cached;
    return kNoError;
  }
  std::vector<uint8_t> bytes(node_size_);
  if (int16_t rc = ReadAt(f_, position, bytes.data(), node_size_); rc != kNoError) return rc;
  if (!DecodeNode(bytes.data(), node_size_, key_length_, node)) return kErrBadFile;
  f_.cache.Keep(number, *node);
  return kNoError;
}

// The node at `position` with the keys its place in the tree allows: none
// below lo (damage), none at or above hi (a stale right half, ignored).
int16_t Tree::Load(uint32_t position, const Bytes& lo, const Bytes& hi, Node* node) {
  if (int16_t rc = ReadNode(position, node); rc != kNoError) return rc;
  if (!lo.empty() && node->Count() > 0 && node->Compare(0, lo.data()) < 0) return kErrBadFile;
  if (!hi.empty()) node->TruncateAt(node->LowerBound(hi.data()));
  return kNoError;
}

int16_t Tree::WriteNode(uint32_t position, const Node& node) {
  std::vector<uint8_t> bytes(node_size_);
  EncodeNode(node, node_size_, bytes.data());
  wrote_ = true;  // the whole cache goes at the end of the operation
  f_.cache.Forget(position / node_size_);
  return WriteAt(f_, position, bytes.data(), node_size_);
}

int16_t Tree::WriteTreeHeader() {
  wrote_ = true;
  return WriteHeader(f_, h_);
}

int16_t Tree::AllocateNode(uint32_t* position) {
  Allocation a;
  if (int16_t rc = AllocateAtEnd(h_, node_size_, &a); rc != kNoError) return rc;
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

int16_t Tree::PushLevel(Path& path, uint32_t position, Bytes lo, Bytes hi) {
  Level l;
  l.position = position;
  l.lo = std::move(lo);
  l.hi = std::move(hi);
  if (int16_t rc = Load(position, l.lo, l.hi, &l.node); rc != kNoError) return rc;
  if (int16_t rc = CheckKind(path, l.node); rc != kNoError) return rc;
  path.push_back(std::move(l));
  return kNoError;
}

bool Tree::ResumeWalk(const WalkPosition& walk, Path& path) {
  if (walk.generation != f_.cache.Generation() || f_.cache.Find(walk.leaf / node_size_) == nullptr) {
    return false;
  }
  path.clear();
  Level l;
  l.position = walk.leaf;
  l.lo = walk.lo;
  l.hi = walk.hi;
  if (Load(walk.leaf, l.lo, l.hi, &l.node) != kNoError || !l.node.leaf ||
      walk.entry >= l.node.Count()) {
    return false;
  }
  l.idx = walk.entry;
  path.push_back(std::move(l));
  return true;
}

// Loads the child that path's last (inner) level chose; an inner child is
// set to its first or last child.
int16_t Tree::PushChild(Path& path, bool leftmost_below) {
  const Level& top = path.back();
  const uint32_t child = top.node.values[top.idx];
  if (int16_t rc = PushLevel(path, child, ChildLo(top, top.idx), ChildHi(top, top.idx));
      rc != kNoError) {
    return rc;
  }
  Level& l = path.back();
  l.idx = leftmost_below ? 0 : l.node.Count();
  return kNoError;
}

int16_t Tree::Descend(const uint8_t* key, Route route, Path& path) {
  path.clear();
  if (int16_t rc = PushLevel(path, h_.RootNode, {}, {}); rc != kNoError) return rc;
  while (!path.back().node.leaf) {
    Level& top = path.back();
    top.idx = route == Route::kUpper ? top.node.UpperBound(key) : top.node.LowerBound(key);
    if (int16_t rc = PushChild(path, true); rc != kNoError) return rc;
  }
  return kNoError;
}

int16_t Tree::DescendEdge(Path& path, bool leftmost) {
  while (!path.back().node.leaf) {
    if (int16_t rc = PushChild(path, leftmost); rc != kNoError) return rc;
  }
  return kNoError;
}

int16_t Tree::StepRight(Path& path, bool* moved) {
  *moved = false;
  path.pop_back();
  while (!path.empty()) {
    Level& top = path.back();
    if (top.idx < top.node.Count()) {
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
  leaf->idx = strict ? leaf->node.UpperBound(key) : leaf->node.LowerBound(key);
  while (leaf->idx >= leaf->node.Count()) {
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
  size_t below = strict ? leaf->node.LowerBound(key) : leaf->node.UpperBound(key);
  while (below == 0) {
    bool moved = false;
    if (int16_t rc = StepLeft(path, &moved); rc != kNoError || !moved) return rc;
    leaf = &path.back();
    below = leaf->node.Count();
  }
  leaf->idx = below - 1;
  *found = true;
  return kNoError;
}

int16_t Tree::SeekEdge(bool first, Path& path, bool* found) {
  *found = false;
  path.clear();
  if (h_.RootNode == 0) return kNoError;
  if (int16_t rc = PushLevel(path, h_.RootNode, {}, {}); rc != kNoError) return rc;
  path.back().idx = first ? 0 : path.back().node.Count();
  if (int16_t rc = DescendEdge(path, first); rc != kNoError) return rc;
  if (first) {
    while (path.back().idx >= path.back().node.Count()) {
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
  Node& leaf = path.back().node;
  const size_t i = leaf.LowerBound(key);
  if (i < leaf.Count() && leaf.Compare(i, key) == 0) return kErrDuplicateKey;
  leaf.InsertKey(i, key);
  leaf.values.insert(leaf.values.begin() + static_cast<ptrdiff_t>(i), position);
  return InsertUp(path, path.size() - 1);
}

// Writes path[level] back, splitting it when it overflows (order: see top).
int16_t Tree::InsertUp(Path& path, size_t level) {
  Level& l = path[level];
  const Node& n = l.node;
  const size_t capacity =
      n.leaf ? LeafCapacity(node_size_, key_length_) : InnerCapacity(node_size_, key_length_);
  if (n.Count() <= capacity) return WriteNode(l.position, n);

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
    root.values = {l.position, right_at};
    uint32_t root_at = 0;
    if (int16_t rc = AllocateNode(&root_at); rc != kNoError) return rc;
    if (int16_t rc = WriteNode(root_at, root); rc != kNoError) return rc;
    if (int16_t rc = Barrier(); rc != kNoError) return rc;
    h_.RootNode = root_at;
    if (int16_t rc = WriteTreeHeader(); rc != kNoError) return rc;
  } else {  // step 2: into the parent
    Level& parent = path[level - 1];
    parent.node.InsertKey(parent.idx, separator.data());
    parent.node.values.insert(parent.node.values.begin() + static_cast<ptrdiff_t>(parent.idx) + 1,
                              right_at);
    if (int16_t rc = InsertUp(path, level - 1); rc != kNoError) return rc;
  }
  if (int16_t rc = Barrier(); rc != kNoError) return rc;
  if (split_hook != nullptr) split_hook();
  return WriteNode(path[level].position, left);  // step 3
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
  Level& l = path.back();
  const size_t i = l.node.LowerBound(key);
  if (i >= l.node.Count() || l.node.Compare(i, key) != 0 || l.node.values[i] != position) {
    return kNoError;
  }
  const auto at = l.node.keys.begin() + static_cast<ptrdiff_t>(i * key_length_);
  l.node.keys.erase(at, at + key_length_);
  l.node.values.erase(l.node.values.begin() + static_cast<ptrdiff_t>(i));
  return WriteNode(l.position, l.node);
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

// The record position at path's leaf entry; makes it the current position
// and saves where it lies for the next step of a walk.
uint32_t TakeFound(OpenFile& f, const Path& path, void* found) {
  const Level& leaf = path.back();
  const uint8_t* key = leaf.node.Key(leaf.idx);
  f.current_key.assign(key, key + leaf.node.key_length);
  f.has_position = true;
  f.walk.generation = f.cache.Generation();
  f.walk.leaf = leaf.position;
  f.walk.entry = leaf.idx;
  f.walk.lo = leaf.lo;
  f.walk.hi = leaf.hi;
  if (found != nullptr) std::copy(f.current_key.begin(), f.current_key.end(), static_cast<uint8_t*>(found));
  return leaf.node.values[leaf.idx];
}

enum class Seek { kGreaterEqual, kGreater, kLessEqual, kLess, kFirst, kLast, kNext, kPrev };

// Whether a found key stands where the seek asked for, relative to the key
// it started from: a tree that answers otherwise is damaged.
bool RightSide(Seek seek, const Level& leaf, const Bytes& key) {
  if (key.empty()) return true;
  const int c = leaf.node.Compare(leaf.idx, key.data());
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
  if (leaf.node.Compare(leaf.idx, f.current_key.data()) != 0) return false;
  if (seek == Seek::kNext) {
    if (leaf.idx + 1 >= leaf.node.Count()) return false;
    ++leaf.idx;
  } else {
    if (leaf.idx == 0) return false;
    --leaf.idx;
  }
  return true;
}

uint32_t Lookup(int16_t file, Seek seek, const void* key_in, void* found) {
  uint32_t position = 0;
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile& f) -> int16_t {
    Bytes key;
    if (seek == Seek::kNext || seek == Seek::kPrev) {
      if (!f.has_position) return kNoError;
      key = f.current_key;
    } else if (key_in != nullptr) {
      const auto* k = static_cast<const uint8_t*>(key_in);
      key.assign(k, k + tree.KeyLength());
    }
    Path path;
    bool hit = false;
    int16_t r = kNoError;
    if ((seek == Seek::kNext || seek == Seek::kPrev) && StepInLeaf(tree, f, seek, path)) {
      hit = true;
    } else switch (seek) {
      case Seek::kGreaterEqual: r = tree.SeekGreater(key.data(), false, path, &hit); break;
      case Seek::kGreater:
      case Seek::kNext: r = tree.SeekGreater(key.data(), true, path, &hit); break;
      case Seek::kLessEqual: r = tree.SeekLess(key.data(), false, path, &hit); break;
      case Seek::kLess:
      case Seek::kPrev: r = tree.SeekLess(key.data(), true, path, &hit); break;
      case Seek::kFirst: r = tree.SeekEdge(true, path, &hit); break;
      case Seek::kLast: r = tree.SeekEdge(false, path, &hit); break;
    }
    if (r != kNoError || !hit) return r;
    if (!RightSide(seek, path.back(), key)) return kErrBadFile;
    position = TakeFound(f, path, found);
    return kNoError;
  });
  if (rc != kNoError) return FailPosition(rc);
  Succeed();
  return position;
}

}  // namespace

void SetSplitHook(void (*hook)()) { split_hook = hook; }

int16_t KFADDKEY(int16_t file, const void* key, uint32_t position, int16_t /*mode*/) {
  if (key == nullptr) return Fail(kErrBadParameter);
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile&) -> int16_t {
    const uint16_t k = tree.KeyLength();
    Bytes stored(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + k);
    if (tree.Duplicates()) {
      for (int i = 0; i < 4; ++i) stored[k - 4 + i] = static_cast<uint8_t>(position >> (24 - 8 * i));
    }
    return tree.Insert(stored.data(), position);
  });
  return rc == kNoError ? Succeed() : Fail(rc);
}

// The key as an index stores it: with duplicates, its last 4 bytes are the
// record position, most significant byte first.
Bytes StoredKey(const Tree& tree, const void* key, uint32_t position) {
  const uint16_t k = tree.KeyLength();
  Bytes stored(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + k);
  if (tree.Duplicates()) {
    for (int i = 0; i < 4; ++i) stored[k - 4 + i] = static_cast<uint8_t>(position >> (24 - 8 * i));
  }
  return stored;
}

int16_t KFDELKEY(int16_t file, const void* key, uint32_t position) {
  if (key == nullptr) return Fail(kErrBadParameter);
  const int16_t rc = WithTree(file, [&](Tree& tree, OpenFile&) -> int16_t {
    return tree.Erase(StoredKey(tree, key, position).data(), position);
  });
  return rc == kNoError ? Succeed() : Fail(rc);
}

uint32_t KFEQUAL(int16_t file, const void* key) {
  OpenFile* f = LookupKind(file, kIndexFile);
  if (f == nullptr || key == nullptr) return f == nullptr ? 0 : FailPosition(kErrBadParameter);
  const Bytes saved = f->current_key;
  const bool had = f->has_position;
  const WalkPosition saved_walk = f->walk;
  Bytes found(f->shape.KeyLength);
  const uint32_t position = Lookup(file, Seek::kGreaterEqual, key, found.data());
  if (position == 0) return 0;
  if (std::equal(found.begin(), found.end(), static_cast<const uint8_t*>(key))) return position;
  f->current_key = saved;  // a miss leaves the position where it was
  f->has_position = had;
  f->walk = saved_walk;
  return 0;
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
