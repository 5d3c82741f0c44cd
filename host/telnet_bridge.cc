#include "host/telnet_bridge.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace host {
namespace {

// Beyond this much unsent output a side stops being read, so a caller who
// does not read cannot make the bridge hold unbounded data.
constexpr size_t kHighWater = 64 * 1024;
// One read takes up to this much (a door's output comes in large runs).
constexpr size_t kChunk = 64 * 1024;
// A line whose input has no room is offered the caller's bytes again this
// often (the session takes them at its own pace and tells nobody).
constexpr int kRetryWhenFullMs = 10;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false when the peer has gone.
bool ReadSome(int fd, std::string* into) {
  char buf[kChunk];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes as much as the descriptor takes; false when the peer has gone.
bool Flush(int fd, std::string* pending) {
  while (!pending->empty()) {
    ssize_t n = send(fd, pending->data(), pending->size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    pending->erase(0, static_cast<size_t>(n));
  }
  return true;
}

// How many bytes the stream holds that the bridge has not read yet.
size_t StreamBytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 ? static_cast<size_t>(pending) : 0;
}

bool StreamHolds(int fd) { return StreamBytes(fd) > 0; }

// A protocol program writes a file a block (about 1 KB) at a time. While a
// transfer runs, a read of less than this from the line first waits
// kGatherTime for more, so the caller gets large sends and the bridge one
// wake-up per run of blocks instead of one per block. The wait is short
// beside any network's round trip, which a block-by-block protocol pays
// anyway.
constexpr size_t kGatherBytes = 16 * 1024;
constexpr auto kGatherTime = std::chrono::microseconds(200);

}  // namespace

TelnetBridge::~TelnetBridge() { Stop(); }

bool TelnetBridge::Start(int caller_fd, int line_fd, CallerInput* input, Framing framing) {
  codec_ = TelnetCodec(framing);
  caller_fd_ = caller_fd;
  line_fd_ = line_fd;
  input_ = input;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  if (!watch_.Open({caller_fd_, line_fd_, wake_fd_})) return false;
  SetNonBlocking(caller_fd_);
  SetNonBlocking(line_fd_);
  to_caller_ = codec_.Greeting();
  open_ = true;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TelnetBridge::Kick() {
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }
}

void TelnetBridge::Stop() {
  // No write is inside Send once the route is gone.
  if (writes_of_ >= 0) platform::SetOutputShortcut(writes_of_, nullptr);
  writes_of_ = -1;
  stop_ = true;
  Kick();
  if (thread_.joinable()) thread_.join();
  watch_.Close();
  for (int* fd : {&caller_fd_, &line_fd_, &wake_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// False when the line's side has gone.
bool TelnetBridge::DeliverToLine(std::string* to_line) {
  if (!input_) return Flush(line_fd_, to_line);
  line_state_ = to_line->empty() ? CallerInput::Result::kAllTaken : input_->Deliver(to_line, line_fd_);
  return line_state_ != CallerInput::Result::kStreamGone;
}

void TelnetBridge::SetTransfer(bool on) {
  std::lock_guard lock(mutex_);
  codec_.set_transfer(on);
  gather_.store(on, std::memory_order_relaxed);
}

void TelnetBridge::TakeWritesOf(int line_side_fd) {
  writes_of_ = line_side_fd;
  platform::SetOutputShortcut(line_side_fd, this);
}

ssize_t TelnetBridge::Send(int fd, const void* data, size_t length) {
  {
    std::lock_guard lock(mutex_);
    // Straight to the caller only while nothing written before is still on
    // its way through the stream or waiting here.
    // A switch of the character set asked for just before is in force for
    // what is written after it.
    if (int u = utf8_request_.exchange(-1); u >= 0) codec_.set_utf8(u == 1);
    if (open_ && to_caller_.empty() && !StreamHolds(line_fd_)) {
      codec_.ToCaller({static_cast<const char*>(data), length}, &to_caller_);
      // The bridge's thread sends the rest, or notices the caller gone.
      if (!Flush(caller_fd_, &to_caller_) || !to_caller_.empty()) Kick();
      return static_cast<ssize_t>(length);
    }
  }
  return send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TelnetBridge::Run() {
  std::string to_line;
  std::string in;
  bool alive = true;
  while (alive && !stop_) {
    bool caller_may_send, read_line, caller_waits;
    {
      std::lock_guard lock(mutex_);
      if (int u = utf8_request_.exchange(-1); u >= 0) codec_.set_utf8(u == 1);
      // The caller's bytes make output both ways (the line's input, and the
      // answers to its negotiation): the caller is read only while neither
      // is backed up.
      caller_may_send = to_line.size() < kHighWater && to_caller_.size() < kHighWater;
      read_line = to_caller_.size() < kHighWater;
      caller_waits = !to_caller_.empty();
    }
    // Bytes for the line wait for the stream to take more, or for the line's
    // input to have room, which is looked at again after a while.
    const bool line_backed_up =
        !to_line.empty() && (!input_ || line_state_ == CallerInput::Result::kStreamFull);
    const bool line_full = !to_line.empty() && input_ && line_state_ == CallerInput::Result::kTryLater;
    // A caller who hangs up is seen even while it is not read (RDHUP).
    const uint32_t wanted[3] = {
        (caller_may_send ? EPOLLIN : 0u) | EPOLLRDHUP | (caller_waits ? EPOLLOUT : 0u),
        (read_line ? EPOLLIN : 0u) | (line_backed_up ? EPOLLOUT : 0u),
        EPOLLIN,
    };
    uint32_t ready[3];
    if (!watch_.Wait(wanted, ready, line_full ? kRetryWhenFullMs : -1)) break;
    if (ready[2] & EPOLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    }
    if ((ready[1] & EPOLLIN) && gather_.load(std::memory_order_relaxed) && StreamBytes(line_fd_) < kGatherBytes)
      std::this_thread::sleep_for(kGatherTime);
    {
      std::lock_guard lock(mutex_);
      if (caller_may_send && (ready[0] & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        in.clear();
        alive = ReadSome(caller_fd_, &in);
        codec_.FromCaller(in, &to_line, &to_caller_);
      } else if (ready[0] & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // Gone while its input was held back: what it sent last is dropped
        // with the call.
        alive = false;
      }
      // Read and passed on under the lock, so a write taken directly never
      // overtakes what came through the stream before it.
      if (alive && (ready[1] & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        in.clear();
        alive = ReadSome(line_fd_, &in);
        codec_.ToCaller(in, &to_caller_);
      }
      alive = alive && Flush(caller_fd_, &to_caller_);
      if (!alive) open_ = false;
    }
    alive = alive && DeliverToLine(&to_line);
  }
  std::lock_guard lock(mutex_);
  open_ = false;
  // Stopped from outside (the line hung up): what the line wrote last, its
  // goodbye, still goes to the caller.
  if (alive) {
    in.clear();
    while (to_caller_.size() < kHighWater && ReadSome(line_fd_, &in) && !in.empty()) {
      codec_.ToCaller(in, &to_caller_);
      in.clear();
    }
  }
  // Whichever side left, the other is hung up: the line reads end of stream
  // (carrier lost), the caller's connection closes after what was pending.
  shutdown(line_fd_, SHUT_RDWR);
  Flush(caller_fd_, &to_caller_);
  shutdown(caller_fd_, SHUT_RDWR);
  running_ = false;
}

}  // namespace host
