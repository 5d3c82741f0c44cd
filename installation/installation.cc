/*
 * Builds and attaches the shared state of one installation. Create maps each named segment at its
 * fixed address and makes a door semaphore per line. It then fills the GIS record, every line
 * block and the screen, and stamps the creator's pid and start ticks into the GIS record. Attach
 * maps the GIS segment first, because its NumLines sizes the others. Close detaches everything,
 * and only the owner also unlinks the names. PutSerial, PutLocal and Wake feed a line's reader
 * through the ring helpers and the line's semaphores.
 */
#include "installation/installation.h"

#include <unistd.h>

#include <cstring>

#include "installation/ring.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sem.h"
#include "platform/shm.h"

namespace install {
namespace {

// The 12-byte creator stamp (pid, then start ticks) must sit inside Reserved21, which covers
// offsets 21 to 170. At offset 24 it ends at 36, so no field the libraries read is overwritten.
static_assert(kCreatorOffset >= offsetof(GisRecord, Reserved21) &&
                  kCreatorOffset + sizeof(int32_t) + sizeof(uint64_t) <= offsetof(GisRecord, NewUserLevel),
              "the creator's identity lies in the GIS record's main-program bytes");

// The segment is mapped at the same fixed address in every process, so the address is all that is
// needed and no per-process base is stored.
template <typename T>
T* SegmentBase(int installation, int index) {
  return static_cast<T*>(SegmentAddress(installation, index));
}

// Used for the two input events, which live at raw offsets inside main-program bytes of the block
// rather than in named fields.
Sem32* SemAt(LineBlock* block, size_t offset) {
  return reinterpret_cast<Sem32*>(reinterpret_cast<char*>(block) + offset);
}

struct SegmentSpec {
  SegmentIndex index;
  std::string name;
  size_t size;
};

// Sizes scale with the line count except GIS and screen. For 2 lines, BPORT is 2116 bytes, USER
// 4096 and PAGE 1920. Create rolls back by position in this list, and RemoveNames asks for 1 line
// because it needs only the names.
std::vector<SegmentSpec> Segments(int number, int lines) {
  const size_t n = static_cast<size_t>(lines);
  return {
      {kSegBport, SegmentName(number, kSegBport), n * kLineBlockSize},
      {kSegUser, SegmentName(number, kSegUser), n * kUserRecordSize},
      {kSegGis, SegmentName(number, kSegGis), kGisRecordSize},
      {kSegPage, SegmentName(number, kSegPage), n * kPageSlots * kPageTextSize},
      {kSegScreen, SegmentName(number, kSegScreen), platform::kScreenSegmentSize},
  };
}

}  // namespace

// Ring heads, tails and CmdNext point into the block itself, so the block must be filled where it
// will live. Page slot s gets page_texts + s*160, so slot 5 starts 800 bytes in. The wait list
// order (local, serial, attention) matches MuxWaitList.
void InitLineBlock(LineBlock* b, int16_t line, UserRecord* user, GisRecord* gis, char* page_texts) {
  b->LineNo = line;
  b->LinkLine = kNoLink;
  b->LinkBlock.clear();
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
    if (page_texts) b->PageSlots[s].Text.set(page_texts + s * kPageTextSize);
  }
  Sem32* local_event = SemAt(b, kLocalEventOffset);
  Sem32* serial_event = SemAt(b, kSerialEventOffset);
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

// Close runs first so a reused object drops its earlier state. Nothing is filled until every
// segment and semaphore exists. On failure, what was made is removed and the object stays closed.
uint16_t Installation::Create(int number, const InstallationOptions& options) {
  Close();
  if (number < 0 || number >= kMaxInstallations || options.lines < 1 ||
      options.lines > kMaxLines)
    return platform::kErrInvalidParameter;
  const auto segments = Segments(number, options.lines);
  size_t created = 0;
  uint16_t rc = platform::kNoError;
  for (const auto& s : segments) {
    rc = platform::SegmentCreate(s.name, SegmentAddress(number, s.index), s.size);
    if (rc != platform::kNoError) break;
    ++created;
  }
  // Semaphores made before a failing one are released by the clear below.
  door_sems_.resize(static_cast<size_t>(options.lines));
  for (int line = 0; rc == platform::kNoError && line < options.lines; ++line)
    rc = door_sems_[static_cast<size_t>(line)].Create(DoorSemName(number, line));
  if (rc != platform::kNoError) {
    door_sems_.clear();
    for (size_t i = 0; i < created; ++i) {
      platform::SegmentDetach(segments[i].name);
      platform::SegmentUnlink(segments[i].name);
    }
    return rc;
  }
  number_ = number;
  lines_ = options.lines;
  owner_ = true;
  FillGis(options);
  for (int line = 0; line < lines_; ++line) FillBlock(line);
  platform::ScreenInitialize(Screen());
  RecordCreator();
  return platform::kNoError;
}

// Only kErrAlreadyExists leads to the stale check. The old creator counts as running only when its
// pid differs from ours and a process with that pid and start time still runs. If attaching fails,
// the names are removed anyway.
uint16_t Installation::CreateReplacingStale(int number, const InstallationOptions& options,
                                            int32_t* running_pid) {
  *running_pid = 0;
  const uint16_t rc = Create(number, options);
  if (rc != platform::kErrAlreadyExists) return rc;
  // Left behind by a creator that died, or in use by a running one?
  Installation old;
  if (old.Attach(number) == platform::kNoError) {
    const int32_t pid = old.CreatorPid();
    if (pid != getpid() && platform::SameProcessRuns(pid, old.CreatorStart())) {
      *running_pid = pid;
      return platform::kErrAlreadyExists;
    }
  }
  // old never owns, so Close only detaches before the names are unlinked.
  old.Close();
  RemoveNames(number);
  return Create(number, options);
}

uint16_t Installation::Attach(int number) {
  Close();
  if (number < 0 || number >= kMaxInstallations) return platform::kErrInvalidParameter;
  // The GIS record says how many lines there are; attach it first.
  uint16_t rc = AttachSegment(number, kSegGis);
  if (rc != platform::kNoError) return rc;
  const int lines = SegmentBase<GisRecord>(number, kSegGis)->NumLines;
  const auto segments = Segments(number, lines);
  size_t attached = 0;
  for (const auto& s : segments) {
    if (s.index == kSegGis) continue;
    rc = AttachSegment(number, s.index);
    if (rc != platform::kNoError) break;
    ++attached;
  }
  if (rc != platform::kNoError) {
    for (const auto& s : segments) {
      if (s.index == kSegGis || attached-- > 0) platform::SegmentDetach(s.name);
    }
    return rc;
  }
  number_ = number;
  lines_ = lines;
  // A non-owner's Close detaches but never unlinks the names.
  owner_ = false;
  return platform::kNoError;
}

// The dead installation's line count is unknown, so door semaphore names are unlinked for every
// possible line. Results are ignored.
void Installation::RemoveNames(int number) {
  for (const auto& s : Segments(number, 1)) platform::SegmentUnlink(s.name);
  for (int line = 0; line < kMaxLines; ++line) platform::SegmentUnlink(DoorSemName(number, line));
}

void Installation::Close() {
  // lines_ of 0 marks a closed object, so repeated calls and the destructor do nothing.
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

// line must be below lines(); the segment holds exactly that many blocks.
LineBlock* Installation::Block(int line) const {
  return SegmentBase<LineBlock>(number_, kSegBport) + line;
}

GisRecord* Installation::Gis() const { return SegmentBase<GisRecord>(number_, kSegGis); }

// No field is declared at kCreatorOffset, so the value is copied out of raw bytes.
int32_t Installation::CreatorPid() const {
  int32_t pid;
  memcpy(&pid, reinterpret_cast<const char*>(Gis()) + kCreatorOffset, sizeof pid);
  return pid;
}

uint64_t Installation::CreatorStart() const {
  uint64_t start;
  memcpy(&start, reinterpret_cast<const char*>(Gis()) + kCreatorOffset + sizeof(int32_t), sizeof start);
  return start;
}

// Start ticks are stored with the pid so a later process reusing the pid is not mistaken for the
// creator.
void Installation::RecordCreator() const {
  const int32_t pid = getpid();
  const uint64_t start = platform::ProcessStartTicks(pid);
  char* at = reinterpret_cast<char*>(Gis()) + kCreatorOffset;
  memcpy(at, &pid, sizeof pid);
  memcpy(at + sizeof pid, &start, sizeof start);
}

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

// The serial event is passed so the ring helper can post it after adding the bytes.
size_t Installation::PutSerial(int line, std::span<const uint8_t> bytes) {
  return install::PutSerial(Block(line), bytes, SerialEvent(line));
}

size_t Installation::PutLocal(int line, std::span<const uint8_t> bytes) {
  return install::PutLocal(Block(line), bytes, LocalEvent(line));
}

// InitLineBlock leaves AttnSem set, and clearing it releases a reader waiting on the line's wait
// list.
void Installation::Wake(int line) { platform::SemClear(&Block(line)->AttnSem); }

}  // namespace install
