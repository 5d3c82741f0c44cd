// The teletype write of the sysop screen (platform/teletype.h).
//
// Map: parameters of a sequence; the Teletype, one byte at a time: text and
// control characters (CR, LF, BS, BEL, TAB), the sequences (colours, cursor
// moves, erase, saved cursor), line feeds and scrolling; TeletypeReset and
// TeletypeWrite.
#include "platform/teletype.h"

#include <cstring>

#include "platform/screen.h"

namespace platform {
namespace {

// The phase lives in TeletypeState, so a sequence that is split across two writes picks up where
// it stopped.
enum Phase : uint8_t { kText = 0, kEscape = 1, kSequence = 2 };

constexpr uint8_t kEsc = 0x1B;
constexpr int kTabWidth = 8;
constexpr int kMaxParams = 16;
// Digits are capped as they accumulate, so a long run such as "123456" stays at 9999 and the int
// cannot overflow.
constexpr int kParamLimit = 9999;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to PC attribute colour bits.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// PC attribute bits: 0-2 foreground colour, 3 bright, 4-6 background colour, 7 blink.
constexpr uint8_t kForeground = 0x07;
constexpr uint8_t kBright = 0x08;
constexpr uint8_t kBackground = 0x70;
constexpr uint8_t kBlink = 0x80;

struct Params {
  int count = 0;
  int value[kMaxParams] = {};
  bool ignored = false;  // a private marker or an intermediate byte

  // Parameter i; 0 or missing gives `fallback`.
  int Or(int i, int fallback) const { return i < count && value[i] != 0 ? value[i] : fallback; }
  // A missing parameter reads as 0 here, which is the mode the J and K erase commands need.
  int At(int i) const { return i < count ? value[i] : 0; }
};

// Splits the collected bytes into decimal values, where an empty field counts as 0. For example
// "3;;5" gives count 3 with values 3, 0, 5, and an empty sequence gives count 0. A leading byte
// from '<' to '?', or any byte that is neither a digit nor ';', marks the whole sequence as
// ignored.
Params ParseParams(const char* seq, int length) {
  Params p;
  if (length > 0 && seq[0] >= '<' && seq[0] <= '?') {
    p.ignored = true;
    return p;
  }
  if (length == 0) return p;
  int current = 0;
  for (int i = 0; i < length; ++i) {
    const char c = seq[i];
    if (c >= '0' && c <= '9') {
      current = current * 10 + (c - '0');
      if (current > kParamLimit) current = kParamLimit;
    } else if (c == ';') {
      // Values past the sixteenth are dropped, but their digits are still read so the sequence
      // parses to its end.
      if (p.count < kMaxParams) p.value[p.count++] = current;
      current = 0;
    } else {
      p.ignored = true;  // ':' sub-parameters, intermediates, markers inside
      return p;
    }
  }
  if (p.count < kMaxParams) p.value[p.count++] = current;
  return p;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

class Teletype {
 public:
  // t_ refers to the state stored with the screen, so every change made here persists for later
  // writes. A length above the buffer size is reset so the sequence buffer is never indexed out of
  // range.
  explicit Teletype(ScreenState* s) : s_(s), t_(s->tty) {
    // Another writer may have left the cursor anywhere; keep it on the screen.
    s_->row = static_cast<int16_t>(Clamp(s_->row, 0, kScreenRows - 1));
    s_->col = static_cast<int16_t>(Clamp(s_->col, 0, kScreenColumns - 1));
    if (t_.length > kTeletypeSequenceMax) t_.length = 0;
  }

  // ESC followed by anything other than '[' shows the ESC glyph and then treats the byte as text,
  // so ESC ESC shows one glyph and leaves the second ESC waiting.
  void Byte(uint8_t b) {
    switch (t_.phase) {
      case kEscape:
        if (b == '[') {
          t_.phase = kSequence;
          t_.length = 0;
          t_.overflow = 0;
          return;
        }
        t_.phase = kText;
        Show(kEsc);
        Text(b);
        return;
      case kSequence:
        Sequence(b);
        return;
      default:
        Text(b);
    }
  }

 private:
  void Text(uint8_t b) {
    switch (b) {
      case kEsc:
        t_.phase = kEscape;
        break;
      case '\r':
        s_->col = 0;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (s_->col > 0) --s_->col;
        break;
      case '\a':
        ++s_->bells;
        break;
      case '\t':
        Tab();
        break;
      default:
        Show(b);
    }
  }

  // Bytes 0x20-0x3F are collected, and any beyond the 32-byte buffer only set overflow. A final
  // byte 0x40-0x7E ends the sequence and runs it unless it overflowed. Any other byte ends the
  // sequence without running it.
  void Sequence(uint8_t b) {
    if (b >= 0x20 && b <= 0x3F) {  // parameter and intermediate bytes
      if (t_.length < kTeletypeSequenceMax) {
        t_.sequence[t_.length++] = static_cast<char>(b);
      } else {
        t_.overflow = 1;
      }
      return;
    }
    t_.phase = kText;
    if (b >= 0x40 && b <= 0x7E) {
      if (t_.overflow) return;
      Execute(static_cast<char>(b), ParseParams(t_.sequence, t_.length));
      return;
    }
    Text(b);  // a control or high byte abandons the sequence and is shown
  }

  void Execute(char final, const Params& p) {
    if (p.ignored) return;
    switch (final) {
      case 'm':
        Rendition(p);
        break;
      case 'H':
      case 'f':
        // Parameters are 1-based, and 0 or a missing value means 1. For example ESC[5;3H puts the
        // cursor on row index 4, column index 2; too-large values are clamped to the last row or
        // column.
        s_->row = static_cast<int16_t>(Clamp(p.Or(0, 1), 1, kScreenRows) - 1);
        s_->col = static_cast<int16_t>(Clamp(p.Or(1, 1), 1, kScreenColumns) - 1);
        break;
      case 'A':
        s_->row = static_cast<int16_t>(Clamp(s_->row - p.Or(0, 1), 0, kScreenRows - 1));
        break;
      case 'B':
        s_->row = static_cast<int16_t>(Clamp(s_->row + p.Or(0, 1), 0, kScreenRows - 1));
        break;
      case 'C':
        s_->col = static_cast<int16_t>(Clamp(s_->col + p.Or(0, 1), 0, kScreenColumns - 1));
        break;
      case 'D':
        s_->col = static_cast<int16_t>(Clamp(s_->col - p.Or(0, 1), 0, kScreenColumns - 1));
        break;
      case 'J':
        EraseDisplay(p.At(0));
        break;
      case 'K':
        EraseLine(p.At(0));
        break;
      case 's':
        t_.saved_row = s_->row;
        t_.saved_col = s_->col;
        break;
      case 'u':
        s_->row = static_cast<int16_t>(Clamp(t_.saved_row, 0, kScreenRows - 1));
        s_->col = static_cast<int16_t>(Clamp(t_.saved_col, 0, kScreenColumns - 1));
        break;
      default:
        break;
    }
  }

  // Works on a copy of the current attribute and applies each value in order. For example "1;31"
  // on 0x07 first sets bright (0x0F) and then puts red, PC colour 4, into the foreground, giving
  // 0x0C. No parameters at all means a reset.
  void Rendition(const Params& p) {
    if (p.count == 0) {
      t_.attr = kDefaultAttr;
      return;
    }
    uint8_t a = t_.attr;
    for (int i = 0; i < p.count; ++i) {
      const int v = p.value[i];
      if (v == 0) {
        a = kDefaultAttr;
      } else if (v == 1) {
        a |= kBright;
      } else if (v == 2 || v == 22) {
        a &= static_cast<uint8_t>(~kBright);
      } else if (v == 5 || v == 6) {
        a |= kBlink;
      } else if (v == 25) {
        a &= static_cast<uint8_t>(~kBlink);
      } else if (v == 7) {
        // Swaps the foreground and background colours and keeps bright and blink; 0x1E becomes
        // 0x08 | 0x60 | 1 = 0x69.
        const uint8_t fg = a & kForeground, bg = (a & kBackground) >> 4;
        a = static_cast<uint8_t>((a & (kBright | kBlink)) | (fg << 4) | bg);
      } else if (v == 8) {
        // Concealed text takes the background colour as its foreground and loses bright, so it
        // matches the cell behind it.
        a = static_cast<uint8_t>((a & ~(kForeground | kBright)) | ((a & kBackground) >> 4));
      } else if (v >= 30 && v <= 37) {
        a = static_cast<uint8_t>((a & ~kForeground) | kAnsiToPc[v - 30]);
      } else if (v == 39) {
        a = static_cast<uint8_t>((a & ~kForeground) | kDefaultAttr);
      } else if (v >= 40 && v <= 47) {
        a = static_cast<uint8_t>((a & ~kBackground) | (kAnsiToPc[v - 40] << 4));
      } else if (v == 49) {
        a &= static_cast<uint8_t>(~kBackground);
      } else if (v >= 90 && v <= 97) {
        a = static_cast<uint8_t>((a & ~kForeground) | kAnsiToPc[v - 90] | kBright);
      }
    }
    t_.attr = a;
  }

  // Erased cells take the current attribute, so an erase after a background change paints that
  // background.
  ScreenCell Blank() const { return ScreenCell{' ', t_.attr}; }

  // The cells are addressed as one row-major array, so index = row * columns + column and a range
  // can run across row ends.
  void Fill(int from, int to) {  // linear cell indices, `to` exclusive
    ScreenCell* cells = &s_->cells[0][0];
    for (int i = from; i < to; ++i) cells[i] = Blank();
  }

  int CursorIndex() const { return s_->row * kScreenColumns + s_->col; }

  void EraseDisplay(int mode) {
    if (mode == 0) {
      Fill(CursorIndex(), kScreenRows * kScreenColumns);
    } else if (mode == 1) {
      // Mode 1 includes the cursor's own cell, hence the + 1.
      Fill(0, CursorIndex() + 1);
    } else if (mode == 2) {
      Fill(0, kScreenRows * kScreenColumns);
      s_->row = 0;
      s_->col = 0;
    }
  }

  void EraseLine(int mode) {
    const int start = s_->row * kScreenColumns;
    if (mode == 0) {
      Fill(CursorIndex(), start + kScreenColumns);
    } else if (mode == 1) {
      Fill(start, CursorIndex() + 1);
    } else if (mode == 2) {
      Fill(start, start + kScreenColumns);
    }
  }

  void LineFeed() {
    if (s_->row < kScreenRows - 1) {
      ++s_->row;
      return;
    }
    // At the bottom row every row moves up one, the last row is blanked, and the cursor stays on
    // the bottom row in the same column.
    memmove(&s_->cells[0][0], &s_->cells[1][0], sizeof(ScreenCell) * kScreenColumns * (kScreenRows - 1));
    for (auto& cell : s_->cells[kScreenRows - 1]) cell = Blank();
  }

  void Show(uint8_t b) {
    s_->cells[s_->row][s_->col] = ScreenCell{b, t_.attr};
    Advance();
  }

  // The wrap happens as soon as the last column is written, not on the next character, so writing
  // the bottom-right cell scrolls the screen at once.
  void Advance() {
    if (++s_->col < kScreenColumns) return;
    s_->col = 0;
    LineFeed();
  }

  void Tab() {
    // Moves to the next multiple of 8: column 5 goes to 8 and column 8 goes to 16. If that stop is
    // past the last column, the cursor goes to column 0 of the next line.
    const int next = (s_->col / kTabWidth + 1) * kTabWidth;
    if (next < kScreenColumns) {
      s_->col = static_cast<int16_t>(next);
    } else {
      s_->col = 0;
      LineFeed();
    }
  }

  ScreenState* s_;
  TeletypeState& t_;
};

}  // namespace

void TeletypeReset(TeletypeState* tty) {
  tty->attr = kDefaultAttr;
  tty->phase = kText;
  tty->length = 0;
  tty->overflow = 0;
  tty->saved_row = 0;
  tty->saved_col = 0;
  memset(tty->sequence, 0, sizeof tty->sequence);
}

// Each call builds a new Teletype, and since the state sits in the screen it continues any
// sequence an earlier write left open.
void TeletypeWrite(ScreenState* screen, std::span<const uint8_t> bytes) {
  Teletype tty(screen);
  for (uint8_t b : bytes) tty.Byte(b);
}

}  // namespace platform
