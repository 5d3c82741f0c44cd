// A caller's end of a telnet connection to the board, for the load
// benchmark: it connects from a chosen loopback source address, agrees to the
// board's echo, go-ahead suppression and binary, refuses every other option,
// and keeps the plain text it reads for the dialog to look through.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

namespace load {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);
double MillisecondsSince(Clock::time_point start);

class TelnetClient {
 public:
  TelnetClient() = default;
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Connects from `source` (any 127.x.y.z) to 127.0.0.1:`port`.
  bool Connect(const std::string& source, int port, int timeout_ms);
  void Close();
  bool connected() const { return fd_ >= 0; }
  // True once the other side has closed the connection (or reset it).
  bool closed() const { return closed_; }

  // Sends all of `bytes`, waiting for room up to the time-out; false when
  // the connection is gone or stays full.
  bool Send(std::string_view bytes, int timeout_ms = 5000);
  // Sends what fits within `timeout_ms`; the count sent, -1 when gone.
  long SendSome(std::string_view bytes, int timeout_ms);

  // Reads until `text` has come (true; what came up to it is consumed) or the
  // time-out passes or the connection closes (false).
  bool Expect(std::string_view text, int timeout_ms);
  // Like Expect for whichever of `texts` comes first: its index, or -1.
  int ExpectAny(std::initializer_list<std::string_view> texts, int timeout_ms);
  // Reads and drops whatever arrives until nothing has come for `quiet_ms`
  // (or `limit_ms` pass); false when the connection closed.
  bool DrainQuiet(int quiet_ms, int limit_ms);
  // Reads (and drops) everything until the other side closes; false when it
  // is still open after the time-out.
  bool WaitClosed(int timeout_ms);
  // Reads what arrives within `timeout_ms` into the text; false when closed.
  bool ReadSome(int timeout_ms);

  // Text read and not yet consumed by an Expect.
  const std::string& text() const { return text_; }
  void ClearText() { text_.clear(); }
  // Bytes read in all, telnet commands included.
  long long bytes_read() const { return bytes_read_; }
  // When set, the client answers no negotiation at all (a hostile client
  // that only floods).
  void set_silent(bool on) { silent_ = on; }

 private:
  void Decode(const unsigned char* data, long n);
  void Answer(unsigned char verb, unsigned char option);

  int fd_ = -1;
  bool closed_ = false;
  bool silent_ = false;
  long long bytes_read_ = 0;
  std::string text_;
  std::string replies_;
  int state_ = 0;  // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
  unsigned char verb_ = 0;
  bool answered_[2][256] = {};
};

}  // namespace load
