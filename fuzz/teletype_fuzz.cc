// Fuzzes the console's ANSI teletype (platform/teletype.h) with the bytes a
// caller might be sent.
//
// Input: a split byte (how the bytes are cut into writes, fuzz::Chunks), then
// the bytes. After every write the cursor is on the 80x25 screen and the
// interpreter's state is one it can continue from; the bell count grows by at
// most the BEL bytes written; and the screen ends the same whether the bytes
// came in one write or in many.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/screen.h"

namespace {

using platform::kScreenColumns;
using platform::kScreenRows;

struct Screen {
  Screen() { platform::ScreenInitialize(state.get()); }
  void Write(std::string_view bytes) {
    screen.WriteTeletype(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  std::unique_ptr<platform::ScreenState> state = std::make_unique<platform::ScreenState>();
  platform::Screen screen{state.get()};
};

void CheckState(const platform::ScreenState& s) {
  FUZZ_CHECK(s.row >= 0 && s.row < kScreenRows);
  FUZZ_CHECK(s.col >= 0 && s.col < kScreenColumns);
  FUZZ_CHECK(s.tty.phase <= 2);
  FUZZ_CHECK(s.tty.length <= platform::kTeletypeSequenceMax);
  FUZZ_CHECK(s.tty.saved_row >= 0 && s.tty.saved_row < kScreenRows);
  FUZZ_CHECK(s.tty.saved_col >= 0 && s.tty.saved_col < kScreenColumns);
}

bool SameScreen(const platform::ScreenState& a, const platform::ScreenState& b) {
  return a.row == b.row && a.col == b.col && a.bells == b.bells && a.tty.attr == b.tty.attr &&
         a.tty.phase == b.tty.phase && a.tty.saved_row == b.tty.saved_row &&
         a.tty.saved_col == b.tty.saved_col && a.tty.overflow == b.tty.overflow &&
         a.tty.length == b.tty.length &&
         memcmp(a.tty.sequence, b.tty.sequence, a.tty.length) == 0 &&
         memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Screen cut;
  for (std::string_view chunk : fuzz::Chunks(bytes, data[0])) {
    const uint32_t bells = cut.state->bells;
    cut.Write(chunk);
    CheckState(*cut.state);
    FUZZ_CHECK(cut.state->bells - bells <= static_cast<uint32_t>(std::count(chunk.begin(), chunk.end(), '\a')));
  }
  Screen whole;
  whole.Write(bytes);
  FUZZ_CHECK(SameScreen(*cut.state, *whole.state));
  return 0;
}
