#include "host/line_reader.h"

#include <future>
#include <span>

#include "platform/errors.h"
#include "platform/reader_thread.h"
#include "platform/serial_device.h"

namespace host {
namespace {

constexpr int32_t kRetryAfterErrorMs = 50;  // carrier gone: look again later
constexpr int32_t kRingFullRetryMs = 10;

}  // namespace

uint16_t LineReader::Start(install::Installation* inst, int line) {
  Stop();
  std::promise<uint16_t> registered;
  auto result = registered.get_future();
  thread_ = std::thread([this, inst, line, registered = std::move(registered)]() mutable {
    uint16_t id = 0;
    const uint16_t rc = platform::ReaderRegister(&id);
    if (rc == platform::kNoError) {
      id_ = id;
      inst->Block(line)->ReaderTid = id;
    }
    registered.set_value(rc);
    if (rc == platform::kNoError) Run(inst, line);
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

void LineReader::Run(install::Installation* inst, int line) {
  uint8_t buffer[128];
  for (;;) {
    size_t got = 0;
    const uint16_t rc =
        platform::DeviceRead(inst->Block(line)->ComHandle, buffer, sizeof buffer, &got);
    if (rc == platform::kErrInterrupt) break;
    if (rc != platform::kNoError) {
      if (platform::ReaderSleep(kRetryAfterErrorMs) == platform::kErrInterrupt) break;
      continue;
    }
    std::span<const uint8_t> rest(buffer, got);
    bool cancelled = false;
    while (!rest.empty() && !cancelled) {
      rest = rest.subspan(inst->PutSerial(line, rest));
      if (!rest.empty())
        cancelled = platform::ReaderSleep(kRingFullRetryMs) == platform::kErrInterrupt;
    }
    if (cancelled) break;
  }
  platform::ReaderUnregister();
}

}  // namespace host
