// The output helpers that the output and terminal code share inside LINESVC:
// the fan-out (fanout.cc), output gathered for it, and SERWRITE /
// SERCOLORWRITE on text of a known length (output.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records.h"

namespace linesvc {

// The fan-out for text of any length (OUTPUTALL takes at most 32767 bytes
// at a time).
void Send(std::string_view bytes, LineBlock* b);

// Output gathered for the fan-out: each part is what one OUTPUTALL call
// would be given, in order. While the line's output goes to its serial port
// alone, the parts leave in one transfer; otherwise each part goes through
// the fan-out in turn, exactly as those calls would. The parts are views:
// their bytes must stay put until Flush (at the latest the destructor).
class OutputBatch {
 public:
  explicit OutputBatch(LineBlock* b) : b_(b) {}
  ~OutputBatch() { Flush(); }
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  void Add(std::string_view bytes);
  void Flush();

 private:
  static constexpr size_t kMaxParts = 64;
  LineBlock* b_;
  std::array<std::string_view, kMaxParts> parts_{};
  size_t count_ = 0;
};

// SERWRITE and SERCOLORWRITE on text given with its length.
int16_t WriteText(std::string_view text, LineBlock* b);
int16_t ColourWrite(std::string_view text, int16_t colour, LineBlock* b);

}  // namespace linesvc
