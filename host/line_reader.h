// The reader thread of a serial line: moves bytes received on the line's
// ComHandle into its serial ring and posts the serial-input event. It
// registers with the platform so that SERTHREADCTL can stop and restart it
// by the identifier it stores in the line block's ReaderTid.
#pragma once

#include <cstdint>
#include <thread>

#include "installation/installation.h"

namespace host {

// When the caller on `line` last typed a key that counts as activity (a
// code 32 to 122, the rule of the board's prompts), by the board's clock; 0
// before the first. Kept by the line's reader for whoever watches the line
// while the prompts do not (the wait for a door). One board per process.
int32_t LastActivity(int line);

class LineReader {
 public:
  LineReader() = default;
  ~LineReader() { Stop(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts the thread for `line` of `inst`, reading the line's ComHandle as it
  // is now; returns once ReaderTid is set.
  uint16_t Start(install::Installation* inst, int line);
  // Ends the thread, also while it is stopped or waiting in a read.
  void Stop();
  uint16_t id() const { return id_; }

 private:
  void Run(install::Installation* inst, int line, uint16_t device);

  std::thread thread_;
  uint16_t id_ = 0;
};

}  // namespace host
