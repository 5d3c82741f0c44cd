// Fuzzes the telnet codec (host/telnet_codec.h) in both directions.
//
// Input: a mode byte, a split byte, then the payload.
//   mode bit 0   UTF-8 on
//   mode bit 1   the greeting is sent first (binary output offered)
//   split byte   how the payload is cut into calls (fuzz::Chunks), so that
//                commands, line ends and UTF-8 sequences are cut across calls
// The payload goes once through FromCaller as a caller's bytes, and once
// through ToCaller as the line's bytes; what ToCaller makes is then read back
// by a second codec, which must give the line's bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/telnet_codec.h"

namespace {

using namespace host::telnet;

struct Input {
  bool utf8;
  bool greeting;
  std::vector<std::string_view> chunks;
  std::string_view payload;
};

Input Decode(const uint8_t* data, size_t size) {
  Input in{};
  in.utf8 = (data[0] & 1) != 0;
  in.greeting = (data[0] & 2) != 0;
  in.payload = std::string_view(reinterpret_cast<const char*>(data + 2), size - 2);
  in.chunks = fuzz::Chunks(in.payload, data[1]);
  return in;
}

// The caller's answers are whole commands: we only ever agree to the options
// we support, and refuse any other option at most once each way.
void CheckAnswers(std::string_view answers) {
  FUZZ_CHECK(answers.size() % 3 == 0);
  int refused_us[256] = {}, refused_them[256] = {};
  for (size_t i = 0; i < answers.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(answers[i + 1]);
    const auto option = static_cast<uint8_t>(answers[i + 2]);
    FUZZ_CHECK(static_cast<uint8_t>(answers[i]) == kIac);
    FUZZ_CHECK(verb >= kWill && verb <= kDont);
    const bool ours = option == kOptBinary || option == kOptEcho || option == kOptSga;
    const bool theirs = option == kOptBinary || option == kOptSga;
    if (verb == kWill) FUZZ_CHECK(ours);
    if (verb == kDo) FUZZ_CHECK(theirs);
    if (verb == kWont && !ours) FUZZ_CHECK(++refused_us[option] == 1);
    if (verb == kDont && !theirs) FUZZ_CHECK(++refused_them[option] == 1);
  }
}

// Plain data (no IAC, no UTF-8 decoding) reaches the line unchanged, except
// that a caller's line end, CR LF or CR NUL, becomes a lone CR.
std::string PlainData(std::string_view payload) {
  std::string out;
  bool after_cr = false;
  for (char c : payload) {
    const bool drop = after_cr && (c == '\n' || c == '\0');
    after_cr = !drop && c == '\r';
    if (!drop) out.push_back(c);
  }
  return out;
}

host::TelnetCodec NewCodec(const Input& in) {
  host::TelnetCodec codec;
  codec.set_utf8(in.utf8);
  if (in.greeting) codec.Greeting();
  return codec;
}

// The caller's direction: per call, the line gets at most one byte per input
// byte, plus one '?' for a UTF-8 sequence cut short from the call before;
// answers never outgrow the commands that asked for them; and the result does
// not depend on where the bytes were cut.
void FromCaller(const Input& in, host::TelnetCodec* codec) {
  std::string to_line, to_caller;
  for (std::string_view chunk : in.chunks) {
    const size_t line_before = to_line.size();
    codec->FromCaller(chunk, &to_line, &to_caller);
    FUZZ_CHECK(to_line.size() - line_before <= chunk.size() + (in.utf8 ? 1 : 0));
  }
  FUZZ_CHECK(to_line.size() <= in.payload.size());
  FUZZ_CHECK(to_caller.size() <= in.payload.size());
  CheckAnswers(to_caller);
  if (!in.utf8 && in.payload.find(static_cast<char>(kIac)) == std::string_view::npos) {
    FUZZ_CHECK(to_line == PlainData(in.payload));
    FUZZ_CHECK(to_caller.empty());
  }

  host::TelnetCodec whole = NewCodec(in);
  std::string whole_line, whole_caller;
  whole.FromCaller(in.payload, &whole_line, &whole_caller);
  FUZZ_CHECK(whole_line == to_line);
  FUZZ_CHECK(whole_caller == to_caller);
}

// What a codec reading `sent` back gives for the line's bytes: a CR's LF is
// dropped when the CR LF pair went out in one call (a bare CR at the end of
// a call goes out as CR NUL), and in binary also a CR's NUL.
std::string ReadBack(const Input& in, bool binary) {
  std::string out;
  bool after_cr = false, chunk_start = false;
  for (std::string_view chunk : in.chunks) {
    chunk_start = true;
    for (char c : chunk) {
      const bool drop = after_cr && ((c == '\n' && (binary || !chunk_start)) || (c == '\0' && binary));
      after_cr = !drop && c == '\r';
      chunk_start = false;
      if (!drop) out.push_back(c);
    }
  }
  return out;
}

// The line's direction: bounded growth per call (IAC doubled or CR NUL: two
// bytes; UTF-8: a CP437 glyph takes at most three), and a codec at the other
// end reads the line's bytes back.
void ToCaller(const Input& in, host::TelnetCodec* codec) {
  const bool binary = codec->binary_out();
  std::string sent;
  for (std::string_view chunk : in.chunks) {
    const size_t before = sent.size();
    codec->ToCaller(chunk, &sent);
    FUZZ_CHECK(sent.size() - before <= chunk.size() * (in.utf8 ? 3 : 2));
  }
  host::TelnetCodec reader;
  reader.set_utf8(in.utf8);
  std::string line, answers;
  for (std::string_view chunk : fuzz::Chunks(sent, static_cast<uint8_t>(~in.chunks.size())))
    reader.FromCaller(chunk, &line, &answers);
  FUZZ_CHECK(answers.empty());
  FUZZ_CHECK(line == ReadBack(in, binary));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Input in = Decode(data, size);
  host::TelnetCodec codec = NewCodec(in);
  FromCaller(in, &codec);
  ToCaller(in, &codec);  // in whatever binary state the caller's bytes left
  return 0;
}
