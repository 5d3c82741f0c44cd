// The dialogue with a Hayes-type modem that echoes commands and answers
// with numeric result codes ended by CR. Every step leaves a progress code
// in the line block's Checkpoint for the sysop's diagnostics.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "line_words.h"
#include "linesvc.h"
#include "platform/clock.h"

namespace {

enum Checkpoint : uint8_t {
  kResponseWaitStarts = 110,
  kResponseWaitEnded = 111,
  kResponsePass = 112,
  kLineDisabledOrCaller = 113,
  kResponseTimedOut = 114,
  kResponseAborted = 115,
  kNextPassAfterEmptyRead = 116,
  kSkippingFF = 117,
  kSkippingNonDigit = 118,
  kNoDigit = 119,
  kConverting = 120,
  kOverflow = 121,
  kCharacterHandled = 122,
  kReadBroughtNothing = 124,
  kCharacterStored = 125,
  kBeforeEchoRead = 130,
  kAfterEchoRead = 131,
  kCommandStarts = 132,
  kCommandSending = 133,
};

constexpr int16_t kTimedOut = -1;
constexpr int16_t kLineDisabled = -2;
constexpr int16_t kNoDigits = -3;
constexpr int16_t kCallerState = -4;
constexpr int16_t kAborted = -5;
constexpr int16_t kNoEcho = -99;

constexpr int kBufferSize = 22;
constexpr int kLastBeforeOverflow = 10;  // the 11th character starts the buffer again
constexpr char kOverflowMessage[] = "** Overflow condition. Notify Quillmere. **\n";

constexpr uint16_t kCommandReadTimeout = 400;  // 4 s per echoed byte
constexpr uint16_t kAfterCommandReadTimeout = 1500;
constexpr int32_t kEchoDelayMs = 2000;
constexpr int16_t kCarriageReturn = '\r';

void Mark(LineBlock* b, Checkpoint code) { b->Checkpoint = code; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value of the digits at p; saturates instead of wrapping into the
// negative codes.
int16_t DecimalValue(const unsigned char* p) {
  int32_t value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT16_MAX) return INT16_MAX;
  }
  return static_cast<int16_t>(value);
}

// A CR-ended response: leading 0xFF bytes, then anything up to the first
// digit, are skipped; the number there is the result.
int16_t ResponseCode(const unsigned char* text, LineBlock* b) {
  while (*text == 0xFF) {
    Mark(b, kSkippingFF);
    ++text;
  }
  if (!IsDigit(*text)) {
    while (*text && !IsDigit(*text)) {
      Mark(b, kSkippingNonDigit);
      ++text;
    }
    if (!*text) {
      Mark(b, kNoDigit);
      return kNoDigits;
    }
  }
  Mark(b, kConverting);
  return DecimalValue(text);
}

void ReportOverflow() {
  fputs(kOverflowMessage, stdout);
  fflush(stdout);
}

}  // namespace

extern "C" {

int16_t SERGETMODEMRESP(int16_t timeout, LineBlock* b) {
  unsigned char buffer[kBufferSize] = {};
  int n = 0;
  const int32_t start = platform::Now();
  for (;;) {
    Mark(b, kResponsePass);
    if (lineword::LineEnabled::Load(b) == 0) {
      Mark(b, kLineDisabledOrCaller);
      return kLineDisabled;
    }
    if (lineword::CallState::Load(b) != kCallStateNone) {
      Mark(b, kLineDisabledOrCaller);
      return kCallerState;
    }
    const int16_t c = SERREADCOM(b);
    if (c == -1) {
      const int32_t now = platform::Now();
      Mark(b, kReadBroughtNothing);
      if (timeout != 0 && start + timeout < now) {
        Mark(b, kResponseTimedOut);
        return kTimedOut;
      }
      if (lineword::ModemAbortA::Load(b) != 0 || lineword::ModemAbortB::Load(b) != 0) {
        Mark(b, kResponseAborted);
        return kAborted;
      }
      Mark(b, kNextPassAfterEmptyRead);
      continue;
    }
    buffer[n] = static_cast<unsigned char>(c);
    buffer[n + 1] = 0;
    Mark(b, kCharacterStored);
    if (c == kCarriageReturn) {
      buffer[n] = 0;
      return ResponseCode(buffer, b);
    }
    if (n == kLastBeforeOverflow) {
      n = 0;
      Mark(b, kOverflow);
      ReportOverflow();
    } else {
      ++n;
    }
    Mark(b, kCharacterHandled);
  }
}

int16_t SERWRITECOMCMD(const char* command, int16_t timeout, LineBlock* b) {
  if (!command) command = "";
  Mark(b, kCommandStarts);
  SERSETXON(0, kCommandReadTimeout, b);
  SERCLEARQUEUE(b);
  Mark(b, kCommandSending);
  SERWRITENE(command, b);
  SERWRITENE("\r", b);
  platform::SleepMs(kEchoDelayMs);
  const size_t echo_length = strlen(command) + 1;
  for (size_t i = 0; i < echo_length; ++i) {
    Mark(b, kBeforeEchoRead);
    const int16_t c = SERREADCOM(b);
    Mark(b, kAfterEchoRead);
    if (c == -1) return kNoEcho;
  }
  Mark(b, kResponseWaitStarts);
  const int16_t result = SERGETMODEMRESP(timeout, b);
  Mark(b, kResponseWaitEnded);
  SERCLEARQUEUE(b);
  SERSETXON(0, kAfterCommandReadTimeout, b);
  return result;
}

}  // extern "C"
