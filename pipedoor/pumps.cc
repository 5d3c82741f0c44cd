// The two pipes and the threads that run them: child output to the caller,
// the caller's keys to the child.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <system_error>
#include <vector>

#include "line_words.h"
#include "linesvc.h"
#include "pipedoor/door.h"
#include "platform/sem.h"

namespace pipedoor {
namespace {

constexpr int kOutputPipeSize = 128;
constexpr int kInputPipeSize = 1;
// While nothing can stop the output part way (no More prompt, no copy to
// the console or a linked line), the output pipe is widened so the door
// runs this far ahead of the caller and a pass moves this much; while a
// More prompt can come it is a page again (Linux's smallest pipe), so a
// door stopped there has written little that the caller will never see.
constexpr int kWideOutputPipeSize = 256 * 1024;
// A read takes everything the pipe holds.
constexpr size_t kReadSize = kWideOutputPipeSize;
// The pieces SERWRITE gets where a cut could be seen: a More prompt's "n"
// drops what follows the piece that brought it, and on a watched or linked
// line the pieces decide how the copies interleave with the caller's.
constexpr size_t kPieceSize = 128;
// How often a key waiting for the child looks whether the pipe is empty.
constexpr auto kEmptyPipePoll = std::chrono::milliseconds(2);

// A pipe whose ends are both not inherited, above the standard handles.
bool MakePipe(int* read_end, int* write_end, int size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The smallest size Linux allows (a page) when less is asked.
  fcntl(fds[0], F_SETPIPE_SZ, size);
  *read_end = fds[0];
  *write_end = fds[1];
  return true;
}

// Gives `fd` a number above the standard handles, so that replacing those
// can never close it; keeps it not inherited.
bool MoveAboveStandard(int* fd) {
  if (*fd > STDERR_FILENO) return true;
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  close(*fd);
  *fd = moved;
  return true;
}

// True when how the output is cut into SERWRITE calls cannot show: no More
// prompt can stop it (paging off) and only the caller's port gets it.
bool CutsAreInvisible(const LineBlock* b) {
  const UserRecord* user = b->User.get();
  const bool paging = lineword::MoreEnabled::Load(b) != 0 && user != nullptr && user->UserPageLength != 0;
  return !paging && b->LocalCall == 0 && lineword::SysopWatch::Load(b) == 0 && b->LinkLine == kNoLink;
}

}  // namespace

bool MakePipes(Pipes* p) {
  if (!MakePipe(&p->out_read, &p->out_write, kOutputPipeSize)) return false;
  if (!MakePipe(&p->in_read, &p->in_write, kInputPipeSize)) return false;
  return MoveAboveStandard(&p->out_read) && MoveAboveStandard(&p->out_write) &&
         MoveAboveStandard(&p->in_read) && MoveAboveStandard(&p->in_write);
}

bool RedirectStandardHandles(Pipes* p) {
  fflush(stdout);
  // dup2 closes the old standard input and output; the new ones are
  // inherited by the child. Our ends keep their flags and stay
  // not inherited (created so).
  if (dup2(p->out_write, STDOUT_FILENO) < 0 || dup2(p->in_read, STDIN_FILENO) < 0) return false;
  close(p->out_write);
  close(p->in_read);
  p->out_write = STDOUT_FILENO;
  p->in_read = STDIN_FILENO;
  return true;
}

bool StartPumpThread(std::thread* thread, std::function<void()> body) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : EndingSignals()) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool started = true;
  try {
    *thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

OutputPump::~OutputPump() {
  if (thread_.joinable()) thread_.detach();
}

bool OutputPump::Start() {
  return StartPumpThread(&thread_, [this] { Run(); });
}

// Widens the pipe while the cuts cannot show and narrows it again when they
// can. Narrowing fails while the pipe holds more than the narrow size; it is
// tried again before the next read.
void OutputPump::FitPipeToCuts() {
  const bool wide = CutsAreInvisible(block_);
  if (wide == wide_) return;
  if (fcntl(fd_, F_SETPIPE_SZ, wide ? kWideOutputPipeSize : kOutputPipeSize) >= 0) wide_ = wide;
}

void OutputPump::Run() {
  // One more byte for the NUL that ends the last piece.
  std::vector<char> buf(kReadSize + 1);
  for (;;) {
    FitPipeToCuts();
    const ssize_t got = read(fd_, buf.data(), kReadSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // every writer is gone
    if (!Deliver(buf.data(), static_cast<size_t>(got))) {
      // The caller answered N at a More prompt.
      KillChildGroup();
      SERWRITE("\n", block_);
      return;
    }
  }
}

// Writes `n` bytes read from the pipe (with room for one more after them)
// to the caller: all at once where the cuts cannot show, otherwise in the
// pieces of 128 bytes that reads of that size would have brought. False
// when the caller answered N at a More prompt.
bool OutputPump::Deliver(char* data, size_t n) {
  while (n > 0) {
    const size_t take = CutsAreInvisible(block_) ? n : std::min(n, kPieceSize);
    // The piece's text ends with a NUL in place of the byte after it, which
    // is put back for the next piece.
    const char next = data[take];
    const size_t kept = tidier_.Tidy(data, take);
    if (kept > 0) {
      data[kept] = '\0';
      if (SERWRITE(data, block_) == 0) return false;
    }
    data[take] = next;
    data += take;
    n -= take;
  }
  return true;
}

void OutputPump::Finish() {
  if (thread_.joinable()) {
    thread_.join();
  } else {
    Run();
  }
}

InputPump::~InputPump() {
  if (thread_.joinable()) thread_.detach();
}

bool InputPump::Start() {
  return StartPumpThread(&thread_, [this] { Run(); });
}

void InputPump::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  // Wakes the thread if it waits for a key; it looks at stop_ first.
  platform::SemClear(&block_->AttnSem);
  thread_.join();
}

void InputPump::Run() {
  for (;;) {
    const int16_t value = SERREADC(block_);
    if (stop_.load()) return;
    // 0: woken without a key (the host wakes a waiting reader regularly);
    // there is nothing to give the child.
    if (value == 0) continue;
    if (!Deliver(static_cast<uint8_t>(value & 0xFF))) return;
    if (value == '\r' && !Deliver('\n')) return;
  }
}

// Writes one byte once the child has taken the one before it (the pipe is
// empty), so a typed key is never buffered ahead of the child.
bool InputPump::Deliver(uint8_t byte) {
  for (;;) {
    if (stop_.load()) return false;
    int pending = 0;
    if (ioctl(fd_, FIONREAD, &pending) != 0) return false;
    if (pending == 0) break;
    std::this_thread::sleep_for(kEmptyPipePoll);
  }
  for (;;) {
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace pipedoor
