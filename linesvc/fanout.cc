// The fan-out of output bytes to the serial port, the sysop's screen and a
// linked line (OUTPUTALL, OUTPUTCOM, OUTPUTSCREEN).
//
// Output goes in chunks, each to every place that must see it before the
// next: serial port, screen, linked line. Where only the serial port sees it
// (no local call, nobody watching, no link) nothing has to come between the
// chunks, so they are handed to a byte-stream device in one transfer. Only
// when the device is full (or fails) does the rest go chunk by chunk as
// usual, from the chunk where the transfer stopped: the waits, the time-out
// and the retry after releasing the transmitter are those of that chunk, and
// the line's flags are looked at again before each chunk after it.
#include <span>
#include <string_view>

#include "line_words.h"
#include "installation/segments.h"
#include "linesvc.h"
#include "linesvc/output.h"
#include "platform/errors.h"
#include "platform/screen.h"
#include "platform/sem.h"
#include "platform/serial_device.h"

namespace linesvc {
namespace {

constexpr int32_t kLinkLimitMs = 2000;

// The largest piece handed to OUTPUTALL at once: fits its 16-bit length and
// is a multiple of every chunk size, so splitting moves no chunk boundary.
constexpr size_t kMaxPiece = 32760;

// Bytes per chunk: small pieces where the sysop watches a slow line, so the
// screen follows the caller's modem; 4 on a linked line.
size_t ChunkSize(const LineBlock* b) {
  if (lineword::LinkLine::Load(b) != kNoLink) return 4;
  if (lineword::SysopWatch::Load(b) != 0 && b->LocalCall == 0) {
    // A speed of 19200 bit/s and above does not fit a signed 16-bit field;
    // the field is read as unsigned so those lines count as fast.
    const auto baud = static_cast<uint16_t>(b->BaudRate);
    if (baud <= 1200) return 3;
    if (baud == 2400) return 6;
    return 10;
  }
  return 40;
}

// Output that only the caller's serial port sees.
bool SerialOnly(const LineBlock* b) {
  return b->LocalCall == 0 && lineword::SysopWatch::Load(b) == 0 && lineword::LinkLine::Load(b) == kNoLink;
}

// Copies a chunk to the linked line: its serial port, or the screen when the
// link goes to the console line. Skipped when the link is busy for 2 s.
void Mirror(const char* chunk, int16_t n, LineBlock* b) {
  if (platform::SemRequest(&b->LinkSem, kLinkLimitMs) != platform::kNoError) return;
  // The link word first: the block it names was set before it.
  LineBlock* linked = lineword::LinkLine::Load(b) != kNoLink ? b->LinkBlock.get() : nullptr;
  if (linked != nullptr) {
    if (linked->LineNo != 0) {
      OUTPUTCOM(chunk, n, linked);
    } else {
      OUTPUTSCREEN(chunk, n, linked);
    }
  }
  platform::SemClear(&b->LinkSem);
}

// One chunk to every place that must see it, in order.
void SendChunk(std::string_view chunk, LineBlock* b) {
  const char* bytes = chunk.data();
  const auto n = static_cast<int16_t>(chunk.size());
  if (b->LocalCall == 0) OUTPUTCOM(bytes, n, b);
  if (b->LocalCall != 0 || lineword::SysopWatch::Load(b) != 0) OUTPUTSCREEN(bytes, n, b);
  if (lineword::LinkLine::Load(b) != kNoLink) Mirror(bytes, n, b);
}

void SendChunks(std::string_view text, size_t chunk, LineBlock* b) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, chunk);
    SendChunk(piece, b);
    text.remove_prefix(piece.size());
  }
}

// The rest of a chunk whose first bytes went out in a joined transfer that
// stopped there, sent as OUTPUTCOM would have sent the whole chunk: after a
// failed write the transmitter is released and the rest written once more.
void FinishChunk(std::string_view rest, bool failed, LineBlock* b) {
  size_t written = 0;
  if (!failed) {
    const uint16_t rc = platform::DeviceWrite(b->ComHandle, rest.data(), rest.size(), &written);
    if (rc == platform::kNoError || written == rest.size()) return;
  }
  rest.remove_prefix(written);
  SERSIMULATEXON(b);
  size_t again = 0;
  platform::DeviceWrite(b->ComHandle, rest.data(), rest.size(), &again);
}

// Where a joined transfer stopped `sent` bytes into `part` (chunks of
// `chunk` bytes): finishes the chunk it stopped in and sends the rest of the
// part chunk by chunk.
void ResumeAfterStop(std::string_view part, size_t sent, bool failed, size_t chunk,
                     LineBlock* b) {
  const size_t into_chunk = sent % chunk;
  if (into_chunk != 0) {
    const size_t chunk_end = sent - into_chunk + chunk;
    FinishChunk(part.substr(sent, chunk_end - sent), failed, b);
    sent = chunk_end < part.size() ? chunk_end : part.size();
  }
  SendChunks(part.substr(sent), chunk, b);
}

// Sends the parts (each as one OUTPUTALL call would) to the serial port in
// one transfer where the device takes it at once. False when the device
// keeps write boundaries, with nothing sent: the caller goes chunk by chunk.
bool SendJoined(std::span<const std::string_view> parts, size_t chunk, LineBlock* b) {
  size_t sent = 0;
  const uint16_t rc = platform::DeviceWriteNow(b->ComHandle, parts, &sent);
  if (rc == platform::kErrInvalidCategory) return false;
  size_t i = 0;
  while (i < parts.size() && sent >= parts[i].size()) sent -= parts[i++].size();
  if (i == parts.size()) return true;
  ResumeAfterStop(parts[i], sent, rc != platform::kNoError, chunk, b);
  for (++i; i < parts.size(); ++i) Send(parts[i], b);
  return true;
}

// What OUTPUTALL does with text of any length within its 16-bit limit.
void FanOut(std::string_view text, LineBlock* b) {
  const size_t chunk = ChunkSize(b);
  if (SerialOnly(b) && SendJoined(std::span(&text, 1), chunk, b)) return;
  SendChunks(text, chunk, b);
}

}  // namespace

void Send(std::string_view bytes, LineBlock* b) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    FanOut(piece, b);
    bytes.remove_prefix(piece.size());
  }
}

void OutputBatch::Add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (count_ == parts_.size()) Flush();
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    parts_[count_++] = piece;
    bytes.remove_prefix(piece.size());
  }
}

void OutputBatch::Flush() {
  if (count_ == 0) return;
  const std::span<const std::string_view> parts(parts_.data(), count_);
  count_ = 0;
  if (SerialOnly(b_) && SendJoined(parts, ChunkSize(b_), b_)) return;
  for (const std::string_view part : parts) FanOut(part, b_);
}

}  // namespace linesvc

extern "C" {

int16_t OUTPUTALL(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return 1;
  linesvc::FanOut(std::string_view(text, static_cast<size_t>(length)), b);
  return 1;
}

uint16_t OUTPUTCOM(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return platform::kNoError;
  const auto wanted = static_cast<size_t>(length);
  size_t written = 0;
  uint16_t rc = platform::DeviceWrite(b->ComHandle, text, wanted, &written);
  if (rc != platform::kNoError && written < wanted) {
    // A transmitter held by flow control: release it and try the rest once.
    SERSIMULATEXON(b);
    size_t again = 0;
    rc = platform::DeviceWrite(b->ComHandle, text + written, wanted - written, &again);
  }
  return rc;
}

int16_t OUTPUTSCREEN(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return 0;
  GisRecord* gis = b->Gis.get();
  if (gis == nullptr) return 0;
  platform::ScreenState* screen = install::ScreenHolding(gis);
  if (screen == nullptr) return 0;
  // Another line writing to the screen: this copy is dropped, never waited for.
  if (platform::SemRequest(&gis->ConsoleSem, platform::kNoWait) != platform::kNoError) return 0;
  platform::Screen(screen).WriteTeletype(
      std::span(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length)));
  platform::SemClear(&gis->ConsoleSem);
  return 0;
}

}  // extern "C"
