// What the databases share beyond the store frame: reading, rewriting and
// walking records through an index (all three kinds), and the area databases
// (one message or one file database per area): their file names, opening and
// closing a slot, finds by mode and the side text file of bodies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {

// ---- Records found through an index (every database kind) ----

inline bool IsWalkOp(int16_t op) { return op >= kWalkFirst && op <= kWalkLast; }

// A walk step on index_file (a WalkOp; another op is kStorePoolExhausted),
// then the record read from the data file (kStoreEndOfWalk past either end).
int16_t FindSequential(int16_t data, int16_t index_file, int16_t op, void* record);

// The record at position p, which a lookup returned (p 0: NothingFoundResult).
int16_t ReadFoundRecord(int16_t data, uint32_t p, void* record);

// Writes `record` over the one at position p, which a lookup returned, under
// its record lock (p 0: NothingFoundResult).
int16_t RewriteFoundRecord(int16_t data, uint32_t p, const void* record);

// ---- Whole adds (every database kind) ----

// What an add has written so far, to be taken back when a later step fails:
// its keys (newest first), the record it allocated, and the body it
// appended. Adds run under the database's add lock (AddLock), so the record
// is the data file's last and the body the text file's end.
class AddInProgress {
 public:
  explicit AddInProgress(int16_t data_file) : data_(data_file) {}
  AddInProgress(const AddInProgress&) = delete;
  AddInProgress& operator=(const AddInProgress&) = delete;

  // The record at `position` was allocated (and is locked for the add).
  void Allocated(uint32_t position) { position_ = position; }
  // The body starts at `start` of text file `fd`.
  void BodyAppended(int fd, int64_t start) {
    text_fd_ = fd;
    body_start_ = start;
  }
  // Adds a key for the record; on failure the key is taken back too, in case
  // the failure came after it was stored. 0 or the layer's error code.
  int16_t AddKey(int16_t index_file, const void* key, size_t key_length);

  // Removes the keys, retracts the record and cuts the body off, then frees
  // the record's lock; returns `rc`, the add's error.
  int16_t Fail(int16_t rc);
  // Frees the record's lock; returns kStoreOk.
  int16_t Finish();

 private:
  struct AddedKey {
    int16_t index_file;
    std::vector<uint8_t> key;
  };
  int16_t data_;
  uint32_t position_ = 0;
  int text_fd_ = -1;
  int64_t body_start_ = -1;
  std::vector<AddedKey> keys_;
};

// ---- Area databases: files, slots, finds ----

// The keyed files of an area slot by their place in the slot. A walk or find
// names index a as 1 and index b as 2, their places.
enum AreaFile : int16_t { kAreaData = 0, kAreaIndexA = 1, kAreaIndexB = 2 };

// What sets one kind of area database apart. Index a takes duplicate keys,
// index b does not. Each area owns a block of lock tags, one per keyed-file
// number of its slot: area n's block starts at first_tag + n x block size.
struct AreaKind {
  const char* prefix;  // "mdb", "fdb"
  uint16_t record_length;
  uint16_t data_extension;
  uint16_t key_length_a;
  uint16_t key_length_b;
  uint16_t first_tag;
};

// The name of one file of an area database: "<prefix><area, 3 digits><suffix>"
// in the caller's directory ("mdb001a.idx").
std::string AreaFileName(const char* dir, const char* prefix, int16_t area, const char* suffix);

// Takes the area's pool entries (one per entry of `files`, tagged with the
// area's block) and opens or creates its data file and indexes, as
// OpenKeyedFiles does.
int16_t OpenAreaKeyedFiles(const AreaKind& kind, const char* dir, int16_t area, bool create,
                           std::span<int16_t> files, int16_t* handle);

// Opens the area's side text file: read/write, appending, created if
// missing, not inherited. -1 on failure.
int OpenAreaTextFile(const AreaKind& kind, const char* dir, int16_t area);

// Gives back the pool entries, closes the keyed files and the text file.
void CloseAreaFiles(std::span<int16_t> files, int text_fd);

// MDBOPEN, FDBOPEN: the lowest free slot of the kind gets the area's keyed
// files, then its text file. Without the text file the slot stays open with
// its keyed files and pool entries, which closing the slot releases; the
// result is then kStoreTextFileFailed.
template <typename Slot>
int16_t OpenArea(const AreaKind& kind, Slot (&slots)[kSlotsPerKind], const char* dir,
                 int16_t area, int16_t create, int16_t* handle) {
  const int slot = FreeSlot(slots);
  if (slot < 0) return kStoreNoSlot;
  if (handle == nullptr) return kStoreFailed;
  Slot& s = slots[slot];
  const int16_t rc = OpenAreaKeyedFiles(kind, dir, area, create != 0, s.files, handle);
  if (rc != kStoreOk) return rc;
  s.open = true;
  *handle = static_cast<int16_t>(slot);
  s.text_fd = OpenAreaTextFile(kind, dir, area);
  return s.text_fd < 0 ? kStoreTextFileFailed : kStoreOk;
}

// MDBCLOSE, FDBCLOSE: releases an open slot; nothing to do for a handle whose
// slot is not open (null). Always kStoreOk.
template <typename Slot>
int16_t CloseArea(Slot* s) {
  if (s == nullptr) return kStoreOk;
  CloseAreaFiles(s->files, s->text_fd);
  *s = Slot{};
  return kStoreOk;
}

// MDBFINDSEQ, FDBFINDSEQ: a walk step on index a or b of an open slot (null:
// kStoreNoSlot). An op that is not a WalkOp is answered before a bad index.
template <typename Slot>
int16_t WalkArea(const Slot* s, int16_t op, int16_t index, void* record) {
  if (s == nullptr) return kStoreNoSlot;
  if (!IsWalkOp(op)) return kStorePoolExhausted;
  if (index != kAreaIndexA && index != kAreaIndexB) return keyfile::kErrBadFileNumber;
  return FindSequential(s->files[kAreaData], s->files[index], op, record);
}

// The find of a FindMode on an index. Another mode finds nothing and leaves
// the layer's error code as it is.
uint32_t FindByMode(int16_t index, const uint8_t* key, int16_t mode);

// ---- Side text files of the area databases ----

// Appends the body given with an add to the text file: where it starts, or
// `offset` as it was when nothing was written (no text, a length of 0, a text
// file that is not open, a failed write).
// A body written is noted in `add`.
int32_t AppendBody(int text_fd, const char* text, uint16_t length, int32_t offset,
                   AddInProgress& add);

// A body: `length` bytes at `offset` of the text file (nothing to do for
// length 0); 0 or an operating-system style error code.
int16_t ReadBody(int text_fd, int32_t offset, uint16_t length, void* buffer);

// MDBREADTEXT, FDBREADTEXT: a record's body from the text file of the slot
// under `handle`, open or not; a handle outside 0..63 is kStoreNoSlot.
template <typename Slot>
int16_t ReadAreaText(const Slot (&slots)[kSlotsPerKind], int16_t handle, int32_t offset,
                     uint16_t length, void* buffer) {
  if (length == 0) return kStoreOk;
  if (handle < 0 || handle >= kSlotsPerKind) return kStoreNoSlot;
  return ReadBody(slots[handle].text_fd, offset, length, buffer);
}

}  // namespace recstore
