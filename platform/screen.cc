// The shared sysop screen's operations (platform/screen.h).
//
// Map: change counting, run and rectangle clipping, scrolling; laying a
// screen out; the Screen operations: teletype, cell writes, fills, reads,
// scrolls, cursor, snapshots and waiting for a change.
#include "platform/screen.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/futex.h"

namespace platform {
namespace {

// Stored last by ScreenInitialize with release order; ScreenReady treats any other value in the
// field as a segment whose creator has not finished laying it out.
constexpr uint32_t kScreenMagic = 0x53435231;  // "SCR1"
// 25 x 80 = 2000 cells; a run's room is counted against this, so a run may continue across rows
// but never past the last cell.
constexpr int kCells = kScreenRows * kScreenColumns;

// Holds the screen's mutex. A process that died while holding it leaves it
// owner-dead: the next locker takes it over (every operation leaves the
// screen in a usable state at each step, so nothing needs repair).
class Locked {
 public:
  // On EOWNERDEAD the lock is already held; pthread_mutex_consistent marks the robust mutex usable
  // again, otherwise unlocking it would leave it unrecoverable for every process.
  explicit Locked(ScreenState* s) : s_(s) {
    if (pthread_mutex_lock(&s_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s_->mutex);
  }
  ~Locked() { pthread_mutex_unlock(&s_->mutex); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  ScreenState* s_;
};

// The shared fields are plain integers in the segment; atomic_ref gives every access to them
// sequentially consistent atomic order without changing the layout.
std::atomic_ref<uint32_t> Counter(ScreenState* s) { return std::atomic_ref<uint32_t>(s->changes); }
std::atomic_ref<uint32_t> Watchers(ScreenState* s) { return std::atomic_ref<uint32_t>(s->watchers); }

// Called after a change, outside the lock: bumps the counter and wakes a
// waiting renderer (the system call only when one waits).
void Changed(ScreenState* s) {
  // The counter may wrap; waiters only compare it for inequality with the value they saw.
  Counter(s).fetch_add(1);
  // WaitForChange raises the watcher count before it first reads the counter, so either that
  // reader sees this increment or this load sees the watcher and wakes it.
  if (Watchers(s).load() > 0) futex::WakeAll(&s->changes);
}

// Treats the 25 x 80 array as one run of 2000 cells: index 80 is row 1, column 0, which is how a
// run continues on the next row.
ScreenCell* CellAt(ScreenState* s, int index) { return &s->cells[0][0] + index; }

// Checks a run's start; on success *index is its linear position and
// *room the cells left up to the end of the screen.
uint16_t RunStart(int row, int col, int* index, int* room) {
  // Example: row 24, col 70 gives index 1990 and room 10.
  if (row < 0 || row >= kScreenRows) return kErrVioRow;
  if (col < 0 || col >= kScreenColumns) return kErrVioCol;
  *index = row * kScreenColumns + col;
  *room = kCells - *index;
  return kNoError;
}

// Compares in size_t so a span longer than int can hold is not truncated first; n = 300 with room
// 10 gives 10.
int Clip(size_t n, int room) { return n < static_cast<size_t>(room) ? static_cast<int>(n) : room; }

struct Rect {
  int top, left, bottom, right;
  int height() const { return bottom - top + 1; }
  int width() const { return right - left + 1; }
};

// Clips a rectangle to the screen; the top left corner must lie on it.
uint16_t ClipRect(int top, int left, int bottom, int right, Rect* r) {
  if (top < 0 || top >= kScreenRows) return kErrVioRow;
  if (left < 0 || left >= kScreenColumns) return kErrVioCol;
  r->top = top;
  r->left = left;
  r->bottom = bottom < kScreenRows ? bottom : kScreenRows - 1;
  r->right = right < kScreenColumns ? right : kScreenColumns - 1;
  return kNoError;
}

void FillRow(ScreenState* s, int row, int left, int width, ScreenCell fill) {
  for (int c = 0; c < width; ++c) s->cells[row][left + c] = fill;
}

// Moves the rectangle's rows up or down by `lines` and fills the rows that
// open up; lines < 0 or at least the height blanks the whole rectangle.
void ScrollRect(ScreenState* s, const Rect& r, int lines, bool up, ScreenCell fill) {
  // With lines equal to the height the move loops never run and every row is filled. Example:
  // height 5, up by 2 moves rows top+2..top+4 to top..top+2 and fills the last two rows.
  if (lines < 0 || lines >= r.height()) lines = r.height();
  // Only the rectangle's columns of each row are moved.
  const size_t bytes = static_cast<size_t>(r.width()) * sizeof(ScreenCell);
  if (up) {
    // Going from the top down reads each source row before it is overwritten; the downward case
    // below runs bottom up for the same reason.
    for (int row = r.top; row + lines <= r.bottom; ++row)
      memmove(&s->cells[row][r.left], &s->cells[row + lines][r.left], bytes);
    for (int row = r.bottom - lines + 1; row <= r.bottom; ++row) FillRow(s, row, r.left, r.width(), fill);
  } else {
    for (int row = r.bottom; row - lines >= r.top; --row)
      memmove(&s->cells[row][r.left], &s->cells[row - lines][r.left], bytes);
    for (int row = r.top; row < r.top + lines; ++row) FillRow(s, row, r.left, r.width(), fill);
  }
}

}  // namespace

// The mutex is process-shared and robust so any attached process can take it, and a holder that
// dies does not block the others.
void ScreenInitialize(ScreenState* s) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  s->changes = 0;
  s->watchers = 0;
  s->bells = 0;
  s->row = 0;
  s->col = 0;
  s->cursor = CursorShape{6, 7, 1, 0};
  TeletypeReset(&s->tty);
  for (auto& row : s->cells)
    for (auto& cell : row) cell = ScreenCell{' ', kDefaultAttr};
  // The magic is written after every other field, so a process that sees it through ScreenReady's
  // acquire load also sees the laid-out screen.
  std::atomic_ref<uint32_t>(s->magic).store(kScreenMagic, std::memory_order_release);
}

ScreenState* ScreenReady(void* memory) {
  auto* s = static_cast<ScreenState*>(memory);
  if (s == nullptr) return nullptr;
  if (std::atomic_ref<uint32_t>(s->magic).load(std::memory_order_acquire) != kScreenMagic) return nullptr;
  return s;
}

void Screen::WriteTeletype(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    // The lock is released before Changed, so the wake-up system call never runs while other
    // writers are kept waiting.
    Locked lock(s_);
    TeletypeWrite(s_, bytes);
  }
  Changed(s_);
}

uint16_t Screen::WriteCells(int row, int col, std::span<const ScreenCell> cells) {
  int index, room;
  // A start off the screen returns before locking, so the counter is not bumped.
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  {
    Locked lock(s_);
    const int n = Clip(cells.size(), room);
    for (int i = 0; i < n; ++i) *CellAt(s_, index + i) = cells[static_cast<size_t>(i)];
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::WriteChars(int row, int col, std::span<const uint8_t> chars, uint8_t attr) {
  int index, room;
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  {
    Locked lock(s_);
    const int n = Clip(chars.size(), room);
    for (int i = 0; i < n; ++i) *CellAt(s_, index + i) = ScreenCell{chars[static_cast<size_t>(i)], attr};
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::WriteCharsOnly(int row, int col, std::span<const uint8_t> chars) {
  int index, room;
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  {
    Locked lock(s_);
    const int n = Clip(chars.size(), room);
    // Attributes already on the screen are kept; only the character bytes change.
    for (int i = 0; i < n; ++i) CellAt(s_, index + i)->ch = chars[static_cast<size_t>(i)];
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::FillCells(int row, int col, ScreenCell cell, int count) {
  int index, room;
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  {
    Locked lock(s_);
    // A count of zero or less writes nothing, yet the change counter is still bumped.
    const int n = count < room ? count : room;
    for (int i = 0; i < n; ++i) *CellAt(s_, index + i) = cell;
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::FillAttr(int row, int col, uint8_t attr, int count) {
  int index, room;
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  {
    Locked lock(s_);
    const int n = count < room ? count : room;
    for (int i = 0; i < n; ++i) CellAt(s_, index + i)->attr = attr;
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::ReadCells(int row, int col, std::span<ScreenCell> out, size_t* read) const {
  // Cleared first so that an error return reports zero cells read.
  if (read) *read = 0;
  int index, room;
  if (uint16_t rc = RunStart(row, col, &index, &room)) return rc;
  Locked lock(s_);
  const int n = Clip(out.size(), room);
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = *CellAt(s_, index + i);
  if (read) *read = static_cast<size_t>(n);
  return kNoError;
}

uint16_t Screen::ScrollUp(int top, int left, int bottom, int right, int lines, ScreenCell fill) {
  Rect r;
  if (uint16_t rc = ClipRect(top, left, bottom, right, &r)) return rc;
  // Zero lines or an empty rectangle returns without locking or bumping the counter.
  if (lines == 0 || r.height() <= 0 || r.width() <= 0) return kNoError;
  {
    Locked lock(s_);
    ScrollRect(s_, r, lines, true, fill);
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::ScrollDown(int top, int left, int bottom, int right, int lines, ScreenCell fill) {
  Rect r;
  if (uint16_t rc = ClipRect(top, left, bottom, right, &r)) return rc;
  if (lines == 0 || r.height() <= 0 || r.width() <= 0) return kNoError;
  {
    Locked lock(s_);
    ScrollRect(s_, r, lines, false, fill);
  }
  Changed(s_);
  return kNoError;
}

uint16_t Screen::SetCursor(int row, int col) {
  if (row < 0 || row >= kScreenRows) return kErrVioRow;
  if (col < 0 || col >= kScreenColumns) return kErrVioCol;
  {
    Locked lock(s_);
    // The range checks above keep the values within int16_t.
    s_->row = static_cast<int16_t>(row);
    s_->col = static_cast<int16_t>(col);
  }
  Changed(s_);
  return kNoError;
}

void Screen::GetCursor(int* row, int* col) const {
  Locked lock(s_);
  *row = s_->row;
  *col = s_->col;
}

void Screen::SetCursorShape(const CursorShape& shape) {
  {
    Locked lock(s_);
    s_->cursor = shape;
  }
  Changed(s_);
}

CursorShape Screen::GetCursorShape() const {
  Locked lock(s_);
  return s_->cursor;
}

void Screen::Snapshot(ScreenSnapshot* out) const {
  Locked lock(s_);
  // Read under the lock, so the count belongs to exactly these cells; passing it to WaitForChange
  // returns as soon as any later write lands.
  out->changes = Counter(s_).load();
  out->bells = s_->bells;
  out->row = s_->row;
  out->col = s_->col;
  out->cursor = s_->cursor;
  memcpy(out->cells, s_->cells, sizeof out->cells);
}

uint32_t Screen::Changes() const { return Counter(s_).load(); }

bool Screen::WaitForChange(uint32_t seen, int32_t timeout_ms) const {
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  // Counted before the first check; see Changed for why this order keeps a wake-up from being
  // lost.
  Watchers(s_).fetch_add(1);
  bool changed = false;
  for (;;) {
    if (Counter(s_).load() != seen) {
      changed = true;
      break;
    }
    // The wait compares the word with `seen` and returns at once if it already differs; wake-ups
    // that leave the counter unchanged just loop back to the check.
    if (futex::Wait(&s_->changes, seen, deadline) == futex::WaitResult::kTimedOut) {
      // Checked once more, so a change that lands just as the limit passes still reports true.
      changed = Counter(s_).load() != seen;
      break;
    }
  }
  Watchers(s_).fetch_sub(1);
  return changed;
}

}  // namespace platform
