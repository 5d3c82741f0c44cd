// The telnet side of a caller's connection, as a pure state machine: what
// the caller sends becomes plain line bytes (commands and subnegotiations
// removed, CR NUL and CR LF turned into CR, options answered), and what the
// line sends becomes telnet data (IAC doubled, CR NUL where the caller did
// not agree to binary). Optionally the caller gets UTF-8 instead of CP437.
// A plain connection (an SSH channel, a WebSocket) has no telnet framing:
// nothing is negotiated, bytes pass as they are, and only CR LF folding and
// the character set translation remain.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace host {

namespace telnet {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3;
}  // namespace telnet

// How the caller's connection frames its bytes.
enum class Framing { kTelnet, kPlain };

class TelnetCodec {
 public:
  explicit TelnetCodec(Framing framing = Framing::kTelnet) : telnet_(framing == Framing::kTelnet) {}

  // The opening negotiation: we echo, suppress go-ahead both ways, and ask
  // for binary both ways. Nothing on a plain connection.
  std::string Greeting();

  // Bytes from the caller: line bytes go to *to_line, answers to *to_caller.
  void FromCaller(std::string_view in, std::string* to_line, std::string* to_caller);

  // Bytes from the line, encoded for the caller.
  void ToCaller(std::string_view in, std::string* out);

  // UTF-8 callers: output CP437 is sent as UTF-8 and UTF-8 input comes back
  // as CP437.
  void set_utf8(bool on) { utf8_ = on; }
  bool utf8() const { return utf8_; }

  // A plain connection (no telnet) is binary both ways.
  bool binary_out() const { return !telnet_ || ours_[telnet::kOptBinary]; }
  bool binary_in() const { return !telnet_ || theirs_[telnet::kOptBinary]; }

  // A file transfer owns the line: bytes pass untranslated both ways (no
  // UTF-8, no CR rule where binary is agreed; where it is not, only the
  // network's CR NUL becomes CR again and CR LF stays as it came).
  void set_transfer(bool on) {
    transfer_ = on;
    after_cr_ = false;
  }
  bool transfer() const { return transfer_; }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };

  void HandleOption(uint8_t verb, uint8_t option, std::string* to_caller);
  void DataByte(uint8_t byte, std::string* to_line);
  void TransferByte(uint8_t byte, std::string* to_line);
  // The bytes from `from` up to the next IAC, passed as they are; the
  // index of that IAC (or the end).
  size_t RawRun(std::string_view in, size_t from, std::string* to_line);

  bool telnet_ = true;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  bool utf8_ = false;
  bool transfer_ = false;
  std::bitset<256> ours_;      // options enabled on our side (WILL)
  std::bitset<256> theirs_;    // options enabled on the caller's side (DO)
  std::bitset<256> asked_us_;  // requests we already refused, answered only once
  std::bitset<256> asked_them_;
  platform::Utf8ToCp437 decoder_;
};

}  // namespace host
