/*
 * Creates or attaches the shared segments of one numbered installation (line blocks, user records,
 * GIS record, page texts, screen) and one door semaphore per line. It hands out typed pointers
 * into them at that installation's fixed addresses. Create owns the names and fills the GIS record
 * and every line block. Attach maps an existing installation, reading the line count from the GIS
 * record first. Close detaches, and unlinks only when this object is the owner. PutSerial and
 * PutLocal feed a line's two input rings and post its events, and Wake clears the line's attention
 * semaphore.
 */
#include "host/installation.h"

#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/screen.h"
#include "platform/sem.h"
#include "platform/shm.h"

namespace host {
namespace {

// Output is cut to 63 characters. Each pattern here takes one or two ints, and a second argument
// is ignored by one-int patterns.
std::string Format(const char* pattern, int a, int b = 0) {
  char buf[64];
  snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

template <typename T>
T* SegmentBase(int installation, int index) {
  return static_cast<T*>(platform::SegmentAddress(installation, index));
}

// The two event semaphores sit at fixed byte offsets inside the line block, so their addresses
// move with the block.
Sem32* SemAt(LineBlock* block, size_t offset) {
  return reinterpret_cast<Sem32*>(reinterpret_cast<char*>(block) + offset);
}

struct SegmentSpec {
  int index;
  std::string name;
  size_t size;
};

// Per-line segments grow with the line count, while GIS and screen have one fixed size. Create's
// rollback relies on this list order.
std::vector<SegmentSpec> Segments(int number, int lines) {
  const size_t n = static_cast<size_t>(lines);
  return {
      {kSegBport, BportName(number), n * kLineBlockSize},
      {kSegUser, UserSegName(number), n * kUserRecordSize},
      {kSegGis, GisName(number), kGisRecordSize},
      {kSegPage, PageName(number), n * kPageSlots * kPageTextSize},
      {kSegScreen, ScreenName(number), platform::kScreenSegmentSize},
  };
}

}  // namespace

std::string BportName(int n) { return Format("\\SHAREMEM\\BPORT%02d.BBS", n); }
std::string UserSegName(int n) { return Format("\\SHAREMEM\\USER%02d.BBS", n); }
std::string GisName(int n) { return Format("\\SHAREMEM\\GIS%02d.BBS", n); }
std::string PageName(int n) { return Format("\\SHAREMEM\\PAGE%02d.BBS", n); }
std::string ScreenName(int n) { return platform::ScreenSegmentName(n); }
std::string DoorSemName(int n, int line) { return Format("\\SEM\\PG%02d%02d.BBS", n, line); }

void InitLineBlock(LineBlock* b, int16_t line, UserRecord* user, GisRecord* gis, char* page_texts) {
  b->LineNo = line;
  b->LinkLine = kNoLink;
  b->LinkBlock.clear();
  // Head and tail both start at the ring's first entry with a zero count, which is the empty ring.
  b->RxHead.set(RxRingStart(b));
  b->RxTail.set(RxRingStart(b));
  b->RxCount = 0;
  b->KbHead.set(KbRingStart(b));
  b->KbTail.set(KbRingStart(b));
  b->KbCount = 0;
  b->CmdNext.set(b->CmdBuf);
  b->User.set(user);
  b->Gis.set(gis);
  for (int s = 0; s < kPageSlots; ++s) {
    // A null page_texts leaves every slot's text pointer as it was.
    if (page_texts) b->PageSlots[s].Text.set(page_texts + s * kPageTextSize);
  }
  Sem32* local_event = SemAt(b, kLocalEventOffset);
  Sem32* serial_event = SemAt(b, kSerialEventOffset);
  // The wait list holds three entries in this order: local event, serial event, attention
  // semaphore.
  b->WaitList.Count = 3;
  b->WaitList.Entries[0].Sem.set(local_event);
  b->WaitList.Entries[1].Sem.set(serial_event);
  b->WaitList.Entries[2].Sem.set(&b->AttnSem);
  // Input events stay set between posts; the attention semaphore is set
  // until someone clears it to wake the reader.
  platform::SemSet(local_event);
  platform::SemSet(serial_event);
  platform::SemSet(&b->AttnSem);
}

Installation::~Installation() { Close(); }

uint16_t Installation::Create(int number, const InstallationOptions& options) {
  Close();
  // The number must be below kMaxInstallations and the line count from 1 to kMaxLines; otherwise
  // nothing is created.
  if (number < 0 || number >= platform::kMaxInstallations || options.lines < 1 ||
      options.lines > kMaxLines)
    return platform::kErrInvalidParameter;
  const auto segments = Segments(number, options.lines);
  size_t created = 0;
  uint16_t rc = platform::kNoError;
  for (const auto& s : segments) {
    rc = platform::SegmentCreate(s.name, platform::SegmentAddress(number, s.index), s.size);
    if (rc != platform::kNoError) break;
    ++created;
  }
  // Sized even after a segment failure; the loop below then does nothing and the rollback clears
  // it.
  door_sems_.resize(static_cast<size_t>(options.lines));
  for (int line = 0; rc == platform::kNoError && line < options.lines; ++line)
    rc = door_sems_[static_cast<size_t>(line)].Create(DoorSemName(number, line));
  if (rc != platform::kNoError) {
    door_sems_.clear();
    // Only the first `created` segments exist. For example, a failure on the third (GIS) undoes
    // BPORT and USER.
    for (size_t i = 0; i < created; ++i) {
      platform::SegmentDetach(segments[i].name);
      platform::SegmentUnlink(segments[i].name);
    }
    return rc;
  }
  // number_ and lines_ are set first because FillGis, FillBlock and Screen compute their values
  // and pointers from them.
  number_ = number;
  lines_ = options.lines;
  owner_ = true;
  FillGis(options);
  for (int line = 0; line < lines_; ++line) FillBlock(line);
  platform::ScreenInitialize(Screen());
  return platform::kNoError;
}

uint16_t Installation::Attach(int number) {
  Close();
  if (number < 0 || number >= platform::kMaxInstallations) return platform::kErrInvalidParameter;
  // The GIS record says how many lines there are; attach it first.
  uint16_t rc = platform::SegmentAttach(GisName(number), platform::SegmentAddress(number, kSegGis));
  if (rc != platform::kNoError) return rc;
  const int lines = SegmentBase<GisRecord>(number, kSegGis)->NumLines;
  const auto segments = Segments(number, lines);
  size_t attached = 0;
  for (const auto& s : segments) {
    // GIS is already attached, so it is skipped here and not counted in `attached`.
    if (s.index == kSegGis) continue;
    rc = platform::SegmentAttach(s.name, platform::SegmentAddress(number, s.index));
    if (rc != platform::kNoError) break;
    ++attached;
  }
  // Attach's rollback only detaches; an attaching object never unlinks names.
  if (rc != platform::kNoError) {
    for (const auto& s : segments) {
      if (s.index == kSegGis || attached-- > 0) platform::SegmentDetach(s.name);
    }
    return rc;
  }
  number_ = number;
  lines_ = lines;
  // Not the owner, so Close detaches but leaves the names in place.
  owner_ = false;
  return platform::kNoError;
}

void Installation::RemoveNames(int number) {
  // Segment names do not depend on the line count, so one line is enough here. Door semaphore
  // names are unlinked for every possible line, whether they exist or not.
  for (const auto& s : Segments(number, 1)) platform::SegmentUnlink(s.name);
  for (int line = 0; line < kMaxLines; ++line) platform::SegmentUnlink(DoorSemName(number, line));
}

void Installation::Close() {
  // lines_ is zero before a successful Create or Attach and after Close, so a second Close or the
  // destructor does nothing.
  if (lines_ == 0) return;
  door_sems_.clear();
  for (const auto& s : Segments(number_, lines_)) {
    platform::SegmentDetach(s.name);
    if (owner_) platform::SegmentUnlink(s.name);
  }
  lines_ = 0;
  number_ = -1;
  owner_ = false;
}

LineBlock* Installation::Block(int line) const {
  // Plain indexing into the BPORT segment; the caller keeps `line` below lines().
  return SegmentBase<LineBlock>(number_, kSegBport) + line;
}

GisRecord* Installation::Gis() const { return SegmentBase<GisRecord>(number_, kSegGis); }

platform::ScreenState* Installation::Screen() const {
  return SegmentBase<platform::ScreenState>(number_, kSegScreen);
}

UserRecord* Installation::User(int line) const {
  return SegmentBase<UserRecord>(number_, kSegUser) + line;
}

Sem32* Installation::LocalEvent(int line) const { return SemAt(Block(line), kLocalEventOffset); }
Sem32* Installation::SerialEvent(int line) const { return SemAt(Block(line), kSerialEventOffset); }

void Installation::FillGis(const InstallationOptions& o) {
  GisRecord* g = Gis();
  g->NumLines = static_cast<uint16_t>(lines_);
  g->DefaultColour = o.default_colour;
  g->NewUserLevel = o.new_user_level;
  g->MonthlyTime = o.monthly_time;
  g->GlobalCmdsOff = o.global_cmds_off;
}

void Installation::FillBlock(int line) {
  char* texts = SegmentBase<char>(number_, kSegPage) +
                static_cast<size_t>(line) * kPageSlots * kPageTextSize;
  InitLineBlock(Block(line), static_cast<int16_t>(line), User(line), Gis(), texts);
}

namespace {

// The two rings differ only in their fields and entry width.
struct SerialRing {
  using Entry = uint16_t;
  static constexpr int kCapacity = kRxRingEntries;
  static Sem32* Guard(LineBlock* b) { return &b->RxSem; }
  static Ptr32<Entry>& Head(LineBlock* b) { return b->RxHead; }
  static int Count(const LineBlock* b) { return b->RxCount; }
  static void SetCount(LineBlock* b, int n) { b->RxCount = static_cast<int16_t>(n); }
  static Entry* Start(LineBlock* b) { return RxRingStart(b); }
  static Entry* End(LineBlock* b) { return RxRingEnd(b); }
};

struct LocalRing {
  using Entry = uint8_t;
  static constexpr int kCapacity = kKbRingBytes;
  static Sem32* Guard(LineBlock* b) { return &b->KbSem; }
  static Ptr32<Entry>& Head(LineBlock* b) { return b->KbHead; }
  static int Count(const LineBlock* b) { return b->KbCount; }
  static void SetCount(LineBlock* b, int n) { b->KbCount = static_cast<int16_t>(n); }
  static Entry* Start(LineBlock* b) { return KbRingStart(b); }
  static Entry* End(LineBlock* b) { return KbRingEnd(b); }
};

// Adds bytes under the ring's semaphore, leaving the write position wrapped
// to the start, then posts the ring's event once.
template <typename Ring>
size_t PutInRing(LineBlock* b, std::span<const uint8_t> bytes, Sem32* event) {
  size_t added = 0;
  platform::SemRequest(Ring::Guard(b), platform::kWaitForever);
  for (uint8_t byte : bytes) {
    // A full ring drops the remaining bytes; the return value says how many got in.
    if (Ring::Count(b) >= Ring::kCapacity) break;
    typename Ring::Entry* at = Ring::Head(b).get();
    // A head left at the end is wrapped before writing.
    if (at == Ring::End(b)) at = Ring::Start(b);
    *at++ = byte;
    Ring::Head(b).set(at == Ring::End(b) ? Ring::Start(b) : at);
    Ring::SetCount(b, Ring::Count(b) + 1);
    ++added;
  }
  platform::SemClear(Ring::Guard(b));
  // Posts once per call rather than once per byte, and not at all when nothing fit.
  if (added > 0) platform::SemPost(event);
  return added;
}

}  // namespace

size_t Installation::PutSerial(int line, std::span<const uint8_t> bytes) {
  return PutInRing<SerialRing>(Block(line), bytes, SerialEvent(line));
}

size_t Installation::PutLocal(int line, std::span<const uint8_t> bytes) {
  return PutInRing<LocalRing>(Block(line), bytes, LocalEvent(line));
}

// Clearing, not setting, is what wakes the reader, since InitLineBlock leaves this semaphore set.
void Installation::Wake(int line) { platform::SemClear(&Block(line)->AttnSem); }

}  // namespace host
