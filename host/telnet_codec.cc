#include "host/telnet_codec.h"

#include <cstdint>
#include <cstring>

namespace host {
namespace {

using namespace telnet;

void Command(std::string* out, uint8_t verb, uint8_t option) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(verb));
  out->push_back(static_cast<char>(option));
}

bool WeSupport(uint8_t option) {
  return option == kOptBinary || option == kOptEcho || option == kOptSga;
}

bool TheySupport(uint8_t option) { return option == kOptBinary || option == kOptSga; }

}  // namespace

std::string TelnetCodec::Greeting() {
  std::string out;
  if (!telnet_) return out;
  for (uint8_t o : {kOptEcho, kOptSga, kOptBinary}) {
    Command(&out, kWill, o);
    ours_.set(o);
  }
  for (uint8_t o : {kOptSga, kOptBinary}) {
    Command(&out, kDo, o);
    theirs_.set(o);
  }
  return out;
}

// Answers follow the usual rule that keeps negotiation from looping: agree
// to a change once, never answer a request for the state already in force,
// and refuse an unsupported option only once.
void TelnetCodec::HandleOption(uint8_t verb, uint8_t o, std::string* to_caller) {
  switch (verb) {
    case kDo:
      if (ours_[o]) return;
      if (WeSupport(o)) {
        ours_.set(o);
        Command(to_caller, kWill, o);
      } else if (!asked_us_[o]) {
        asked_us_.set(o);
        Command(to_caller, kWont, o);
      }
      return;
    case kDont:
      if (!ours_[o]) return;
      ours_.reset(o);
      Command(to_caller, kWont, o);
      return;
    case kWill:
      if (theirs_[o]) return;
      if (TheySupport(o)) {
        theirs_.set(o);
        Command(to_caller, kDo, o);
      } else if (!asked_them_[o]) {
        asked_them_.set(o);
        Command(to_caller, kDont, o);
      }
      return;
    case kWont:
      if (!theirs_[o]) return;
      theirs_.reset(o);
      Command(to_caller, kDont, o);
      return;
  }
}

void TelnetCodec::DataByte(uint8_t byte, std::string* to_line) {
  if (after_cr_) {
    after_cr_ = false;
    if (byte == 0 || byte == '\n') return;  // CR NUL and CR LF are one CR
  }
  if (byte == '\r') after_cr_ = true;
  if (utf8_) {
    decoder_.Feed(std::string_view(reinterpret_cast<const char*>(&byte), 1), to_line);
  } else {
    to_line->push_back(static_cast<char>(byte));
  }
}

void TelnetCodec::TransferByte(uint8_t byte, std::string* to_line) {
  if (!binary_in()) {
    const bool cr_nul = after_cr_ && byte == 0;
    after_cr_ = byte == '\r';
    if (cr_nul) return;
  }
  to_line->push_back(static_cast<char>(byte));
}

size_t TelnetCodec::RawRun(std::string_view in, size_t from, std::string* to_line) {
  const void* iac = memchr(in.data() + from, kIac, in.size() - from);
  const size_t end = iac ? static_cast<size_t>(static_cast<const char*>(iac) - in.data()) : in.size();
  to_line->append(in.data() + from, end - from);
  return end;
}

void TelnetCodec::FromCaller(std::string_view in, std::string* to_line, std::string* to_caller) {
  // A binary transfer's data moves in runs between the IACs.
  const bool raw = transfer_ && binary_in();
  for (size_t i = 0; i < in.size(); ++i) {
    if (raw && state_ == State::kData) {
      i = RawRun(in, i, to_line);
      if (i == in.size()) break;
    }
    const auto byte = static_cast<uint8_t>(in[i]);
    switch (state_) {
      case State::kData:
        if (byte == kIac && telnet_) {
          state_ = State::kIac;
        } else if (transfer_) {
          TransferByte(byte, to_line);
        } else {
          DataByte(byte, to_line);
        }
        break;
      case State::kIac:
        state_ = State::kData;
        if (byte == kIac) {
          if (transfer_) {
            TransferByte(byte, to_line);
          } else {
            DataByte(byte, to_line);
          }
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          state_ = State::kSub;
        }  // other commands (NOP, AYT, GA, ...) carry nothing for the line
        break;
      case State::kOption:
        HandleOption(verb_, byte, to_caller);
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = byte == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

namespace {

// Bytes sent to the caller exactly as the line wrote them: not IAC, not CR,
// and not the PC's upper half (which a UTF-8 caller gets translated).
bool NeedsNothing(uint8_t byte) { return byte != '\r' && byte < 128; }

// The end of the run of bytes from `from` that need nothing; text is looked
// at 8 bytes at a time (a CR or a byte of the upper half stops the word).
size_t PlainRunEnd(std::string_view in, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  size_t i = from;
  while (i + 8 <= in.size()) {
    uint64_t w;
    memcpy(&w, in.data() + i, sizeof w);
    const uint64_t cr = w ^ ('\r' * kOnes);
    if (((w | ((cr - kOnes) & ~cr)) & kHighs) != 0) break;
    i += 8;
  }
  while (i < in.size() && NeedsNothing(static_cast<uint8_t>(in[i]))) ++i;
  return i;
}

// Binary output without translation: only IAC is doubled, found a run at a time.
void AppendDoublingIac(std::string_view in, std::string* out) {
  size_t i = 0;
  while (i < in.size()) {
    const void* iac = memchr(in.data() + i, kIac, in.size() - i);
    const size_t end = iac ? static_cast<size_t>(static_cast<const char*>(iac) - in.data()) + 1 : in.size();
    out->append(in.data() + i, end - i);
    if (iac) out->push_back(static_cast<char>(kIac));
    i = end;
  }
}

}  // namespace

void TelnetCodec::ToCaller(std::string_view in, std::string* out) {
  // A plain connection takes every byte as it is.
  const bool binary = binary_out();
  const bool translate = utf8_ && !transfer_;
  if (binary && !translate) {
    out->reserve(out->size() + in.size() + in.size() / 64);
    if (telnet_) {
      AppendDoublingIac(in, out);
    } else {
      out->append(in);
    }
    return;
  }
  out->reserve(out->size() + in.size() + in.size() / 8);
  for (size_t i = 0; i < in.size(); ++i) {
    // A run of bytes that need nothing goes out as it is.
    const size_t run = PlainRunEnd(in, i);
    if (run > i) {
      out->append(in.data() + i, run - i);
      i = run;
      if (i == in.size()) break;
    }
    const auto byte = static_cast<uint8_t>(in[i]);
    if (translate && byte >= 128) {
      platform::AppendUtf8(platform::Cp437Glyph(byte), out);
      continue;
    }
    out->push_back(static_cast<char>(byte));
    if (byte == kIac && telnet_) {
      out->push_back(static_cast<char>(kIac));
    } else if (byte == '\r' && !binary && (i + 1 >= in.size() || in[i + 1] != '\n')) {
      out->push_back('\0');  // a bare CR in the network virtual terminal
    }
  }
}

}  // namespace host
