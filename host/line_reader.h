// The reader thread of a serial line: moves bytes received on the line's
// ComHandle into its serial ring and posts the serial-input event. It
// registers with the platform so that SERTHREADCTL can stop and restart it
// by the identifier it stores in the line block's ReaderTid.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "host/telnet_bridge.h"
#include "installation/installation.h"
#include "platform/cpu_follower.h"

namespace host {

// When the caller on `line` last typed a key that counts as activity (a
// code 32 to 122, the rule of the board's prompts), by the board's clock; 0
// before the first. Kept by the line's reader for whoever watches the line
// while the prompts do not (the wait for a door). One board per process.
int32_t LastActivity(int line);
// Notes the activity among bytes the caller sent on `line`.
void NoteActivity(int line, std::span<const uint8_t> bytes);

// A telnet caller's way into the line: the bridge puts the caller's bytes
// into the line's serial ring itself, instead of through the line's stream
// and its reader. While the reader is parked (SERTHREADCTL: a program reads
// the line's device directly) the bytes go to the stream as before; once the
// reader runs again and has taken what the stream still held, they go to the
// ring again, so the order is kept across each hand-over.
class InputRoute final : public CallerInput {
 public:
  // `device` is the line's end of the stream (its ComHandle).
  InputRoute(install::Installation* inst, int line, int device)
      : inst_(inst), line_(line), device_(device) {}

  // The bridge's side.
  Result Deliver(std::string* pending, int line_fd) override;

  // The session's thread (gettid), kept on the CPU of the thread that puts
  // the caller's bytes into the ring, so a key's wake-up stays on one CPU;
  // 0 lets it go (before it ends).
  void SetSessionThread(pid_t tid);

  // The reader's side, on its thread.
  static void OnPark(void* route, bool parked);
  // After the reader has put what it read into the ring.
  void AfterDeviceRead();

 private:
  bool DeviceDrained() const;
  Result ToRing(std::string* pending);

  install::Installation* const inst_;
  const int line_;
  const int device_;
  std::mutex mutex_;  // each delivery and each change of the way
  std::atomic<bool> to_stream_{false};
  bool parked_ = false;
  platform::CpuFollower session_;
};

class LineReader {
 public:
  LineReader() = default;
  ~LineReader() { Stop(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts the thread for `line` of `inst`, reading the line's ComHandle as it
  // is now; returns once ReaderTid is set. A telnet line's reader is given
  // the line's route, which it tells when it parks and runs again.
  uint16_t Start(install::Installation* inst, int line, InputRoute* route = nullptr);
  // Ends the thread, also while it is stopped or waiting in a read.
  void Stop();
  uint16_t id() const { return id_; }

 private:
  void Run(install::Installation* inst, int line, uint16_t device, InputRoute* route);

  std::thread thread_;
  uint16_t id_ = 0;
};

}  // namespace host
