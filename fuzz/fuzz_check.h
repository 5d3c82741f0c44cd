// What the fuzz targets share: a check that stops the run with the broken
// property (libFuzzer keeps the input as a crash), and cutting input into
// chunks the way a network or a pipe would deliver it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz {

// Cuts `bytes` into chunks whose sizes take turns from the four 2-bit fields
// of `split`: 1, 4, 16 or 64 bytes (0 gives single bytes throughout).
inline std::vector<std::string_view> Chunks(std::string_view bytes, uint8_t split) {
  std::vector<std::string_view> chunks;
  for (int field = 0; !bytes.empty(); field = (field + 1) % 4) {
    const size_t size = size_t{1} << (2 * ((split >> (2 * field)) & 3));
    chunks.push_back(bytes.substr(0, size));
    bytes.remove_prefix(chunks.back().size());
  }
  return chunks;
}

}  // namespace fuzz
