// KFCHECK: a structural walk over a whole index or data file, reporting every
// problem in plain words.
//
//   Reporting     Checker (counts problems, formats them)
//   Index files   IndexChecker: header, every node from the root down
//   Data files    DataChecker: extent, free chain, count of records in use
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recstore/keyfile/files.h"
#include "recstore/keyfile/node.h"

namespace keyfile {
namespace {

using Bytes = std::vector<uint8_t>;

// Caps how deep Visit recurses, so a damaged tree whose branches keep pointing downward cannot
// exhaust the stack.
constexpr size_t kMaxDepth = 32;
// First byte of a record on the free chain; the same mark and link layout that datafile.cc's
// TakeFreed reads.
constexpr uint8_t kFreedMark = 0xFF;

class Checker {
 public:
  Checker(const OpenFile& f, CheckReport& report) : f_(f), report_(report) {}

  // Every problem is counted, even when no callback is set; the text passed on is cut at 255
  // characters by vsnprintf.
  [[gnu::format(printf, 2, 3)]] void Problem(const char* format, ...) {
    ++report_.problems;
    if (report_.problem == nullptr) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    report_.problem(report_.context, text);
  }

  // The file's length in bytes, or -1.
  int64_t FileLength() const {
    struct stat st {};
    // A failed fstat gives -1, and both callers then skip the length comparison instead of
    // reporting a problem.
    return fstat(f_.fd, &st) == 0 ? int64_t{st.st_size} : -1;
  }

 protected:
  const OpenFile& f_;
  CheckReport& report_;
};

class IndexChecker : public Checker {
 public:
  using Checker::Checker;

  // Returns a code only when the header cannot be read; a damaged file still returns kNoError
  // here, and KFCHECK turns a nonzero problem count into kErrBadFile.
  int16_t Run() {
    if (int16_t rc = ReadHeader(f_, &h_); rc != kNoError) return rc;
    if (!CheckHeader()) return kNoError;
    // One flag per node number, the header's node 0 included: with 512-byte nodes and LogicalEnd
    // 2047 there are 4 flags, numbers 0 to 3.
    visited_.assign((h_.LogicalEnd + 1) / node_size_, false);
    if (h_.RootNode != 0) Visit(h_.RootNode, {}, {}, 1);
    // Minus one for the header node. A node that was reached but failed ReadNode is not counted in
    // report_.nodes, so it shows as unreachable too.
    const uint32_t nodes_in_file = static_cast<uint32_t>(visited_.size()) - 1;
    report_.unreachable_nodes = nodes_in_file - report_.nodes;
    return kNoError;
  }

 private:
  // False when the header is too damaged to walk the tree from.
  bool CheckHeader() {
    // The header must still match the shape read when the file was opened, or node positions and
    // key offsets would be misread.
    if (h_.NodeSize != node_size_ || h_.KeyLength != key_length_ || h_.FileKind != kIndexFile) {
      Problem("the header no longer describes the index it was opened as");
      return false;
    }
    // LogicalEnd must end a whole node and cover at least the header node: with 512-byte nodes 511
    // and 1023 pass, 1000 fails.
    if (h_.LogicalEnd < node_size_ - 1u || (h_.LogicalEnd + 1u) % node_size_ != 0) {
      Problem("the logical end %u is not the last byte of a node", h_.LogicalEnd);
      return false;
    }
    if (h_.PhysicalEnd < h_.LogicalEnd) {
      Problem("the physical end %u lies before the logical end %u", h_.PhysicalEnd, h_.LogicalEnd);
    }
    if (h_.FreeChain != 0) {
      Problem("the free chain is not empty (%u), but index nodes are never freed", h_.FreeChain);
    }
    const int64_t length = FileLength();
    if (length >= 0 && length < int64_t{h_.LogicalEnd} + 1) {
      Problem("the file is %lld bytes long, shorter than its logical end %u",
              static_cast<long long>(length), h_.LogicalEnd);
    }
    // A root of 0 means an empty tree, which is walked no further.
    if (h_.RootNode != 0 && !InsideFile(h_.RootNode)) {
      Problem("the root node position %u is not a node of the file", h_.RootNode);
      return false;
    }
    return true;
  }

  bool InsideFile(uint32_t position) const {
    // Node 0 is the header, so a node position is a nonzero multiple of the node size below
    // LogicalEnd; with 512-byte nodes and LogicalEnd 2047, only 512, 1024 and 1536 pass.
    return position >= node_size_ && position % node_size_ == 0 && position < h_.LogicalEnd;
  }

  // Reads and decodes one node, reporting why it cannot be one.
  bool ReadNode(uint32_t position, Node* node) {
    // The kind word, entry count and reserved word are checked in their native byte order before
    // DecodeNode runs, so each fault gets its own message.
    Bytes bytes(node_size_);
    if (ReadAt(f_, position, bytes.data(), node_size_) != kNoError) {
      Problem("the node at %u cannot be read", position);
      return false;
    }
    uint16_t tag, count;
    uint32_t reserved;
    std::memcpy(&tag, bytes.data(), 2);
    std::memcpy(&count, bytes.data() + 2, 2);
    std::memcpy(&reserved, bytes.data() + 4, 4);
    if (tag != kLeafTag && tag != kInnerTag) {
      Problem("the node at %u is neither a leaf nor a branch (kind word %04X)", position, tag);
      return false;
    }
    const bool leaf = tag == kLeafTag;
    const uint32_t capacity =
        leaf ? LeafCapacity(node_size_, key_length_) : InnerCapacity(node_size_, key_length_);
    // A branch needs at least one key, since it has one child more than it has keys; an empty leaf
    // is allowed.
    if (count > capacity || (!leaf && count == 0)) {
      Problem("the node at %u claims %u entries, outside 0 to %u", position, count, capacity);
      return false;
    }
    if (reserved != 0) {
      Problem("the node at %u has a damaged header word", position);
      return false;
    }
    if (!DecodeNode(bytes.data(), node_size_, key_length_, node)) {
      Problem("the keys of the node at %u are not in ascending order", position);
      return false;
    }
    return true;
  }

  // lo and hi are the separator keys bounding this subtree; an empty bound means unbounded on that
  // side.
  void Visit(uint32_t position, const Bytes& lo, const Bytes& hi, size_t depth) {
    if (!InsideFile(position)) {
      Problem("a branch points to %u, which is not a node of the file", position);
      return;
    }
    if (depth > kMaxDepth) {
      Problem("the tree is deeper than %zu levels at the node at %u", kMaxDepth, position);
      return;
    }
    const uint32_t number = position / node_size_;
    if (visited_[number]) {
      Problem("the node at %u is reached twice", position);
      return;
    }
    // Marked before the read, so a second pointer to a node that cannot be read is still reported
    // as reaching it twice.
    visited_[number] = true;
    Node node;
    if (!ReadNode(position, &node)) return;
    ++report_.nodes;
    if (!CheckDepth(position, node.leaf, depth)) return;
    // Keys equal to the separator above are allowed; only keys below it are damage.
    if (!lo.empty() && node.Count() > 0 && node.Compare(0, lo.data()) < 0) {
      Problem("the node at %u holds keys below the separator that leads to it", position);
      return;
    }
    if (!hi.empty()) {
      // Entries from LowerBound(hi) onward lie outside this subtree's range; they are counted as
      // stale rather than reported, and dropped so the leaf order and child checks ignore them.
      const size_t keep = node.LowerBound(hi.data());
      report_.stale_entries += static_cast<uint32_t>(node.Count() - keep);
      node.TruncateAt(keep);
    }
    if (node.leaf) {
      CheckLeafOrder(position, node);
      report_.keys += static_cast<uint32_t>(node.Count());
      return;
    }
    // Count keys give Count+1 children: with keys B and D, child 0 gets lo to B, child 1 B to D,
    // child 2 D to hi.
    for (size_t j = 0; j <= node.Count(); ++j) {
      const Bytes child_lo = j > 0 ? Bytes(node.Key(j - 1), node.Key(j - 1) + key_length_) : lo;
      const Bytes child_hi = j < node.Count() ? Bytes(node.Key(j), node.Key(j) + key_length_) : hi;
      Visit(node.values[j], child_lo, child_hi, depth + 1);
    }
  }

  bool CheckDepth(uint32_t position, bool leaf, size_t depth) {
    // The first leaf met fixes the leaf depth; branches met before it cannot be checked yet, later
    // ones must lie above it.
    if (leaf && leaf_depth_ == 0) leaf_depth_ = depth;
    if ((leaf && depth != leaf_depth_) || (!leaf && leaf_depth_ != 0 && depth >= leaf_depth_)) {
      Problem("the %s at %u lies at depth %zu, but the leaves lie at depth %zu",
              leaf ? "leaf" : "branch", position, depth, leaf_depth_);
      return false;
    }
    return true;
  }

  // Keys across leaves, in the order a walk meets them, rise strictly.
  void CheckLeafOrder(uint32_t position, const Node& leaf) {
    // An empty leaf is skipped and leaves last_key_ as it was, so the next leaf is compared with
    // the last key before it.
    if (leaf.Count() == 0) return;
    // The walk visits children left to right, so the first key of each leaf must exceed the last
    // key of the leaf met before.
    if (!last_key_.empty() && leaf.Compare(0, last_key_.data()) <= 0) {
      Problem("the leaf at %u does not continue above the keys of the leaf before it", position);
    }
    const uint8_t* last = leaf.Key(leaf.Count() - 1);
    last_key_.assign(last, last + key_length_);
  }

  HeaderImage h_{};
  // f_ belongs to the base class, which is constructed first, so these initializers can read the
  // opened shape.
  uint16_t node_size_ = f_.shape.NodeSize;
  uint16_t key_length_ = f_.shape.KeyLength;
  std::vector<bool> visited_;
  size_t leaf_depth_ = 0;
  Bytes last_key_;
};

class DataChecker : public Checker {
 public:
  using Checker::Checker;

  int16_t Run() {
    if (int16_t rc = ReadHeader(f_, &h_); rc != kNoError) return rc;
    if (!CheckExtent()) return kNoError;
    if (int16_t rc = WalkFreeChain(); rc != kNoError) return rc;
    report_.active_records = h_.ActiveRecords;
    // Keys in use must equal slots minus freed: 10 slots with 3 on the chain means 7. A chain walk
    // cut short by damage leaves the freed count low, which can add this problem as well.
    if (h_.ActiveRecords != report_.record_slots - report_.freed_records) {
      Problem("the header counts %u records in use, but %u are allocated and %u freed",
              h_.ActiveRecords, report_.record_slots, report_.freed_records);
    }
    return kNoError;
  }

 private:
  bool CheckExtent() {
    const uint32_t area = f_.shape.HeaderArea;
    const uint32_t length = f_.shape.RecordLength;
    if (h_.RecordLength != length || h_.FileKind != kDataFile) {
      Problem("the header no longer describes the data file it was opened as");
      return false;
    }
    // LogicalEnd of HeaderArea-1 means no records; with a header area of 256 and 100-byte records,
    // 555 gives 3 slots and 500 fails.
    if (h_.LogicalEnd < area - 1 || (h_.LogicalEnd + 1 - area) % length != 0) {
      Problem("the logical end %u is not the last byte of a record", h_.LogicalEnd);
      return false;
    }
    report_.record_slots = (h_.LogicalEnd + 1 - area) / length;
    if (h_.PhysicalEnd < h_.LogicalEnd) {
      Problem("the physical end %u lies before the logical end %u", h_.PhysicalEnd, h_.LogicalEnd);
    }
    const int64_t file_length = FileLength();
    if (file_length >= 0 && file_length < int64_t{h_.LogicalEnd} + 1) {
      Problem("the file is %lld bytes long, shorter than its logical end %u",
              static_cast<long long>(file_length), h_.LogicalEnd);
    }
    return true;
  }

  // Follows the free chain: every link a marked record inside the file, and
  // no more links than records.
  int16_t WalkFreeChain() {
    const uint32_t area = f_.shape.HeaderArea;
    const uint32_t length = f_.shape.RecordLength;
    std::vector<bool> seen(report_.record_slots, false);
    // The chain ends at position 0; each link is checked for place, repetition, readability and
    // mark before it is followed.
    for (uint32_t at = h_.FreeChain; at != 0;) {
      // An aligned position not above LogicalEnd always gives a slot below record_slots, so the
      // seen lookup stays in range.
      if (at < area || at > h_.LogicalEnd || (at - area) % length != 0) {
        Problem("the free chain leads to %u, which is not a record of the file", at);
        return kNoError;
      }
      const uint32_t slot = (at - area) / length;
      // Seeing a slot twice stops the walk, so it never takes more steps than there are records.
      if (seen[slot]) {
        Problem("the free chain loops back to the record at %u", at);
        return kNoError;
      }
      seen[slot] = true;
      // The freed mark, then the 4-byte position of the next freed record.
      uint8_t link[5];
      if (ReadAt(f_, at, link, sizeof link) != kNoError) {
        Problem("the freed record at %u cannot be read", at);
        return kNoError;
      }
      if (link[0] != kFreedMark) {
        Problem("the record at %u is on the free chain without the freed mark", at);
        return kNoError;
      }
      ++report_.freed_records;
      std::memcpy(&at, link + 1, 4);
    }
    return kNoError;
  }

  HeaderImage h_{};
};

// Takes the lock at position 0, which for data files is the header lock that KFNEWREC and
// KFRETRACTREC hold, so no allocation runs during the walk; unlocked files and absent hooks need
// nothing.
int16_t LockWhole(int16_t file, const OpenFile& f) {
  if (!f.Locked()) return kNoError;
  if (f.shape.FileKind == kIndexFile) {
    return Hooks().LockNode != nullptr ? Hooks().LockNode(file, 0) : kNoError;
  }
  return Hooks().LockRecord != nullptr ? Hooks().LockRecord(file, 0, 0) : kNoError;
}

int16_t UnlockWhole(int16_t file, const OpenFile& f) {
  if (!f.Locked()) return kNoError;
  if (f.shape.FileKind == kIndexFile) {
    return Hooks().UnlockNode != nullptr ? Hooks().UnlockNode(file, 0) : kNoError;
  }
  return Hooks().UnlockRecord != nullptr ? Hooks().UnlockRecord(file, 0, 0) : kNoError;
}

}  // namespace

int16_t KFCHECK(int16_t file, CheckReport* report) {
  OpenFile* f = Lookup(file);
  if (f == nullptr) return ErrorCode();
  // A null report still needs counters to fill, so they go to a local that is thrown away.
  CheckReport ignored;
  CheckReport& r = report != nullptr ? *report : ignored;
  // Reset so that a reused report starts every count at zero.
  r.problems = r.nodes = r.keys = r.unreachable_nodes = r.stale_entries = 0;
  r.record_slots = r.freed_records = r.active_records = 0;
  if (int16_t rc = LockWhole(file, *f); rc != kNoError) return Fail(rc);
  // Any kind other than an index file is checked as a data file.
  int16_t rc = f->shape.FileKind == kIndexFile ? IndexChecker(*f, r).Run() : DataChecker(*f, r).Run();
  const int16_t unlock = UnlockWhole(file, *f);
  // An unlock failure is returned only when the check itself succeeded, so the first error wins.
  if (rc == kNoError) rc = unlock;
  if (rc == kNoError && r.problems > 0) rc = kErrBadFile;
  return rc == kNoError ? Succeed() : Fail(rc);
}

}  // namespace keyfile
