#include "host/line_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <span>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/reader_park.h"
#include "platform/reader_thread.h"
#include "platform/serial_device.h"

namespace host {
namespace {

constexpr int32_t kRetryAfterErrorMs = 50;  // carrier gone: look again later
constexpr int32_t kRingFullRetryMs = 10;

std::array<std::atomic<int32_t>, kMaxLines> g_last_activity{};

bool CountsAsActivity(uint8_t byte) { return byte >= 32 && byte <= 122; }

std::span<const uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

void NoteActivity(int line, std::span<const uint8_t> bytes) {
  if (line < 0 || line >= kMaxLines) return;
  for (uint8_t byte : bytes) {
    if (CountsAsActivity(byte)) {
      g_last_activity[static_cast<size_t>(line)].store(platform::Now(), std::memory_order_relaxed);
      return;
    }
  }
}

CallerInput::Result InputRoute::Deliver(std::string* pending, int line_fd) {
  std::lock_guard lock(mutex_);
  if (!to_stream_.load(std::memory_order_relaxed)) return ToRing(pending);
  while (!pending->empty()) {
    const ssize_t n = send(line_fd, pending->data(), pending->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? Result::kStreamFull : Result::kStreamGone;
    }
    pending->erase(0, static_cast<size_t>(n));
  }
  return Result::kAllTaken;
}

void InputRoute::SetSessionThread(pid_t tid) {
  std::lock_guard lock(mutex_);
  session_.SetFollower(tid);
}

// The caller's bytes count as activity before they are put, as when the
// reader put them: the session, woken by the put, may already look.
CallerInput::Result InputRoute::ToRing(std::string* pending) {
  const std::span<const uint8_t> bytes = BytesOf(*pending);
  NoteActivity(line_, bytes);
  session_.BringToMyCpu();
  const size_t taken = inst_->PutSerial(line_, bytes);
  pending->erase(0, taken);
  return pending->empty() ? Result::kAllTaken : Result::kTryLater;
}

// Parked: the device is the program's, and the caller's bytes go there.
// Running again: back to the ring, unless the stream still holds bytes,
// which the reader takes first.
void InputRoute::OnPark(void* context, bool parked) {
  auto* route = static_cast<InputRoute*>(context);
  std::lock_guard lock(route->mutex_);
  route->parked_ = parked;
  route->to_stream_.store(parked || !route->DeviceDrained(), std::memory_order_relaxed);
}

void InputRoute::AfterDeviceRead() {
  if (!to_stream_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  if (!parked_ && DeviceDrained()) to_stream_.store(false, std::memory_order_relaxed);
}

bool InputRoute::DeviceDrained() const {
  int waiting = 0;
  return ioctl(device_, FIONREAD, &waiting) != 0 || waiting == 0;
}

int32_t LastActivity(int line) {
  if (line < 0 || line >= kMaxLines) return 0;
  return g_last_activity[static_cast<size_t>(line)].load(std::memory_order_relaxed);
}

uint16_t LineReader::Start(install::Installation* inst, int line, InputRoute* route) {
  Stop();
  // The device stays the same while the thread runs; the line's thread may
  // rewrite the block meanwhile, so the thread never reads it from there.
  const uint16_t device = inst->Block(line)->ComHandle;
  std::promise<uint16_t> registered;
  auto result = registered.get_future();
  thread_ = std::thread([this, inst, line, device, route, registered = std::move(registered)]() mutable {
    uint16_t id = 0;
    const uint16_t rc = platform::ReaderRegister(&id);
    if (rc == platform::kNoError) {
      id_ = id;
      inst->Block(line)->ReaderTid = id;
    }
    registered.set_value(rc);
    if (rc == platform::kNoError) Run(inst, line, device, route);
  });
  const uint16_t rc = result.get();
  if (rc != platform::kNoError) thread_.join();
  return rc;
}

void LineReader::Stop() {
  if (!thread_.joinable()) return;
  platform::ReaderCancel(id_);
  thread_.join();
  id_ = 0;
}

void LineReader::Run(install::Installation* inst, int line, uint16_t device, InputRoute* route) {
  if (route) platform::ReaderSetParkListener(&InputRoute::OnPark, route);
  uint8_t buffer[128];
  bool woke_for_error = false;
  for (;;) {
    size_t got = 0;
    // The wait has no time limit, so a quiet line's reader sleeps until a
    // byte, a hang-up, a stop or the end comes (the port's read time-out
    // would wake it every few seconds for nothing).
    short revents = 0;
    uint16_t rc = platform::WaitForDevice(device, POLLIN, -1, &revents);
    if (rc == platform::kNoError) rc = platform::DeviceRead(device, buffer, sizeof buffer, &got);
    if (rc == platform::kErrInterrupt) break;
    if (rc != platform::kNoError) {
      // The carrier is gone (or the device failed): the session, which may
      // be waiting for a key, is woken once to see it.
      if (!woke_for_error) inst->Wake(line);
      woke_for_error = true;
      if (platform::ReaderSleep(kRetryAfterErrorMs) == platform::kErrInterrupt) break;
      continue;
    }
    woke_for_error = false;
    std::span<const uint8_t> rest(buffer, got);
    NoteActivity(line, rest);
    bool cancelled = false;
    while (!rest.empty() && !cancelled) {
      rest = rest.subspan(inst->PutSerial(line, rest));
      if (!rest.empty())
        cancelled = platform::ReaderSleep(kRingFullRetryMs) == platform::kErrInterrupt;
    }
    if (cancelled) break;
    if (route) route->AfterDeviceRead();
  }
  platform::ReaderSetParkListener(nullptr, nullptr);
  platform::ReaderUnregister();
}

}  // namespace host
