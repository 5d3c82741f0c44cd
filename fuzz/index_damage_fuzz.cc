// Fuzzes the keyed-file layer's reading of a damaged index: the input is a
// list of byte edits applied to a real index of 1,500 keys (built once), and
// the damaged copy is walked both ways, searched and checked.
//
// Whatever the damage, every walk ends within a bound (more steps than the
// index had keys means a loop), walks stay strictly in order in their
// direction, finds and walks fail only with the damaged-file error, and the
// structural check does not crash.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "recstore/keyfile/keyfile.h"

namespace {

using namespace keyfile;

constexpr int16_t kFile = 1;
constexpr int16_t kKeyLength = 8;
constexpr uint32_t kKeys = 1500;
constexpr uint32_t kStepBound = kKeys + 64;

std::array<uint8_t, kKeyLength> KeyOf(uint32_t i) {
  std::array<uint8_t, kKeyLength> key{};
  std::snprintf(reinterpret_cast<char*>(key.data()), key.size(), "K%06u", i * 7);
  return key;
}

std::string Scratch(const char* name) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/indexfuzzXXXXXX";
    const char* made = mkdtemp(tmpl);
    FUZZ_CHECK(made != nullptr);
    return std::string(made);
  }();
  return dir + "/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pristine index, built once through the layer itself.
const std::vector<uint8_t>& Pristine() {
  static const std::vector<uint8_t> bytes = [] {
    FUZZ_CHECK(KFINIT(4, 4, 4) == kNoError);
    const std::string path = Scratch("pristine.idx");
    FUZZ_CHECK(KFCREATEIDX(kFile, path.c_str(), kKeyLength, 0, 0, 0, 512, 0) == kNoError);
    for (uint32_t i = 0; i < kKeys; ++i) {
      FUZZ_CHECK(KFADDKEY(kFile, KeyOf(i).data(), 1000 + i, 0) == kNoError);
    }
    FUZZ_CHECK(KFCLOSE(kFile, 0) == kNoError);
    return ReadAll(path);
  }();
  return bytes;
}

// A failed step: the end of the walk (0) or damage (45); nothing else.
void CheckFailure() {
  const int16_t e = ErrorCode();
  FUZZ_CHECK(e == kNoError || e == kErrZeroPosition || e == kErrBadFile || e == kErrRead);
}

void Walk(bool forward) {
  std::array<uint8_t, kKeyLength + 8> found{}, last{};
  uint32_t steps = 0;
  uint32_t p = forward ? KFFIRST(kFile, found.data()) : KFLAST(kFile, found.data());
  while (p != 0) {
    if (steps > 0) {
      const int order = std::memcmp(found.data(), last.data(), kKeyLength);
      FUZZ_CHECK(forward ? order > 0 : order < 0);
    }
    last = found;
    FUZZ_CHECK(++steps <= kStepBound);
    p = forward ? KFNEXT(kFile, found.data()) : KFPREV(kFile, found.data());
  }
  CheckFailure();
}

void Finds() {
  std::array<uint8_t, kKeyLength + 8> found{};
  for (uint32_t i = 0; i < kKeys; i += 97) {
    const auto key = KeyOf(i);
    if (KFEQUAL(kFile, key.data()) == 0) CheckFailure();
    if (KFGTE(kFile, key.data(), found.data()) != 0) {
      FUZZ_CHECK(std::memcmp(found.data(), key.data(), kKeyLength) >= 0);
    } else {
      CheckFailure();
    }
    if (KFLT(kFile, key.data(), found.data()) != 0) {
      FUZZ_CHECK(std::memcmp(found.data(), key.data(), kKeyLength) < 0);
    } else {
      CheckFailure();
    }
  }
}

}  // namespace

// Input: edits of 4 bytes each: a 16-bit offset into the file (wrapped to
// its size), a byte, and whether to set it (even) or flip its bits (odd).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = Pristine();
  for (size_t i = 0; i + 4 <= size && i < 4 * 16; i += 4) {
    const size_t at = (size_t{data[i]} << 8 | data[i + 1]) % bytes.size();
    bytes[at] = (data[i + 3] & 1) ? static_cast<uint8_t>(bytes[at] ^ data[i + 2]) : data[i + 2];
  }
  const std::string path = Scratch("damaged.idx");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (KFOPEN(kFile, path.c_str(), 0) != kNoError) return 0;  // refused at open: fine
  Walk(true);
  Walk(false);
  Finds();
  CheckReport report;
  KFCHECK(kFile, &report);
  KFCLOSE(kFile, 0);
  return 0;
}
