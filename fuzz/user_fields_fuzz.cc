// Fuzzes what a caller's typing becomes on its way into the user record: the
// UTF-8 to CP437 decoder (platform/cp437.h) a UTF-8 caller's keys go through,
// the stored name form, and the board's fields in the record
// (host/user_fields.h).
//
// Input: a split byte (how the bytes are cut into calls, fuzz::Chunks), then
// the bytes, read three ways: as typed UTF-8; as a password hash; as a run of
// last-read updates, 6 bytes each (int16 area, int32 message number).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/user_fields.h"
#include "platform/cp437.h"

namespace {

// The decoder gives at most one byte per input byte, the same however the
// input is cut, and CP437 text sent as UTF-8 comes back unchanged.
std::string Decoded(std::string_view typed, uint8_t split) {
  platform::Utf8ToCp437 whole_decoder, cut_decoder;
  std::string whole, cut;
  whole_decoder.Feed(typed, &whole);
  for (std::string_view chunk : fuzz::Chunks(typed, split)) cut_decoder.Feed(chunk, &cut);
  FUZZ_CHECK(cut == whole);
  FUZZ_CHECK(whole.size() <= typed.size());

  std::string utf8, back;
  platform::Cp437ToUtf8(typed, &utf8);
  platform::Utf8ToCp437 round_trip;
  round_trip.Feed(utf8, &back);
  FUZZ_CHECK(back == typed);
  return whole;
}

// The name form: at most 29 characters, no blank at either end, the first
// letter upper case and the others lower case, and applying it again
// changes nothing.
void CheckNameForm(const std::string& typed) {
  const std::string name = host::NameForm(typed);
  FUZZ_CHECK(name.size() <= 29);
  if (name.empty()) return;
  FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
  FUZZ_CHECK(!(name[0] >= 'a' && name[0] <= 'z'));
  for (size_t i = 1; i < name.size(); ++i) FUZZ_CHECK(!(name[i] >= 'A' && name[i] <= 'Z'));
  FUZZ_CHECK(host::NameForm(name) == name);
}

// Bytes of the record outside [from, to) are the same in both.
void CheckUntouchedOutside(const UserRecord& before, const UserRecord& after, size_t from, size_t to) {
  const auto* a = reinterpret_cast<const uint8_t*>(&before);
  const auto* b = reinterpret_cast<const uint8_t*>(&after);
  FUZZ_CHECK(memcmp(a, b, from) == 0);
  FUZZ_CHECK(memcmp(a + to, b + to, sizeof(UserRecord) - to) == 0);
}

// A hash is kept when it fits (with its terminating NUL) and reads back up to
// its first NUL; only the hash's own bytes change.
void CheckPasswordHash(std::string_view bytes) {
  UserRecord rec;
  memset(&rec, 0xA5, sizeof rec);
  const UserRecord before = rec;
  const std::string hash(bytes);
  const bool kept = host::SetPasswordHash(&rec, hash);
  FUZZ_CHECK(kept == (hash.size() < host::kPasswordHashSize));
  CheckUntouchedOutside(before, rec, host::kPasswordHashOffset,
                        host::kPasswordHashOffset + host::kPasswordHashSize);
  if (kept) FUZZ_CHECK(host::PasswordHashOf(rec) == hash.substr(0, hash.find('\0')));
}

// Last-read pointers behave like a map from area to number: areas 1-32
// always have room, up to 71 higher areas (to 999) share the table, and
// nothing outside the pointers' bytes changes.
void CheckLastRead(std::string_view bytes) {
  UserRecord rec{};
  memset(rec.UserName, 'N', sizeof rec.UserName);
  const UserRecord before = rec;
  std::map<int, int32_t> model;
  std::set<int> table;
  for (; bytes.size() >= 6; bytes.remove_prefix(6)) {
    int16_t area;
    int32_t number;
    memcpy(&area, bytes.data(), sizeof area);
    memcpy(&number, bytes.data() + 2, sizeof number);
    const bool in_range = area >= 1 && area <= host::kLastReadMaxArea;
    const bool high = area > host::kLastReadAreas;
    const bool room = !high || table.count(area) || table.size() < host::kLastReadTableEntries;
    FUZZ_CHECK(host::SetLastRead(&rec, area, number) == (in_range && room));
    if (in_range && room) {
      model[area] = number;
      if (high) table.insert(area);
    }
    FUZZ_CHECK(host::LastRead(rec, area) == (model.count(area) ? model[area] : 0));
  }
  for (const auto& [area, number] : model) FUZZ_CHECK(host::LastRead(rec, area) == number);
  CheckUntouchedOutside(before, rec, host::kLastReadOffset,
                        host::kLastReadTableOffset + 8 * host::kLastReadTableEntries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckNameForm(Decoded(bytes, data[0]));
  CheckNameForm(std::string(bytes));
  CheckPasswordHash(bytes);
  CheckLastRead(bytes);
  return 0;
}
