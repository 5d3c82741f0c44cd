// The databases of a data directory, found by their data files' names
// ("userdb.dat", "userdbN.dat", "mdbNNN.dat", "fdbNNN.dat"), with the shape
// the store gives each: record length, indexes and the keys of a record.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records.h"
#include "recstore/check/store_check.h"
#include "recstore/record_keys.h"

namespace storecheck {
namespace {

// Copies a fixed-size key into a vector, the form every IndexShape::key_of returns.
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& key) {
  return {key.begin(), key.end()};
}

// `base` is the data file's name without ".dat", such as "userdb" or "userdb2"; the user database
// has one index and no text file.
DatabaseShape UserDatabase(const std::string& base) {
  DatabaseShape db;
  db.title = "user database " + base;
  db.data_file = base + ".dat";
  db.record_length = kUserRecordSize;
  // Unique 8-byte key taken from the raw record bytes, in a file named "<base>.idx".
  db.indexes.push_back({base + ".idx", 8, false, [](const uint8_t* r) {
                          return Bytes(recstore::UserRecordKey(r));
                        }});
  return db;
}

// Views the raw record bytes as a MessageRecord so the key functions and body_of can read its
// fields.
const MessageRecord& AsMessage(const uint8_t* r) {
  return *reinterpret_cast<const MessageRecord*>(r);
}
const FileRecord& AsFile(const uint8_t* r) { return *reinterpret_cast<const FileRecord*>(r); }

DatabaseShape MessageArea(const std::string& base, int area) {
  DatabaseShape db;
  db.title = "message area " + std::to_string(area);
  db.data_file = base + ".dat";
  db.record_length = kMessageRecordSize;
  // Index a allows duplicates, so of its 12 bytes the last 4 are left for the record position.
  db.indexes.push_back({base + "a.idx", 12, true, [](const uint8_t* r) {
                          return Bytes(recstore::MessageRecordNameKey(AsMessage(r)));
                        }});
  db.indexes.push_back({base + "b.idx", 8, false, [](const uint8_t* r) {
                          return Bytes(recstore::MessageRecordNumberKey(AsMessage(r)));
                        }});
  db.text_file = base + ".txt";
  // Reports where the record's body lies in "<base>.txt"; the checker reads that range.
  db.body_of = [](const uint8_t* r, int64_t* offset, uint32_t* length) {
    *offset = AsMessage(r).MsgTextOffset;
    *length = AsMessage(r).MsgTextLength;
  };
  return db;
}

DatabaseShape FileArea(const std::string& base, int area) {
  DatabaseShape db;
  db.title = "file area " + std::to_string(area);
  db.data_file = base + ".dat";
  db.record_length = kFileRecordSize;
  // In a file area, index a (number keys, with duplicates) and index b (14-byte unique name keys)
  // are swapped in role against message areas.
  db.indexes.push_back({base + "a.idx", 8, true, [](const uint8_t* r) {
                          return Bytes(recstore::FileRecordNumberKey(AsFile(r)));
                        }});
  db.indexes.push_back({base + "b.idx", 14, false, [](const uint8_t* r) {
                          return Bytes(recstore::FileRecordNameKey(AsFile(r)));
                        }});
  db.text_file = base + ".txt";
  db.body_of = [](const uint8_t* r, int64_t* offset, uint32_t* length) {
    *offset = AsFile(r).FileTextOffset;
    *length = AsFile(r).FileTextLength;
  };
  return db;
}

// True for an empty view too, which lets "userdb.dat" match as well as "userdbN.dat".
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The database a data file's name belongs to, if any: "userdb[N].dat",
// "mdbNNN.dat" or "fdbNNN.dat" (three digits or more, a number that fits).
std::optional<DatabaseShape> ShapeOf(const std::string& name) {
  std::string_view base = name;
  if (!base.ends_with(".dat")) return std::nullopt;
  base.remove_suffix(4);
  // A name like "userdbX.dat" fails here and then fails the "mdb"/"fdb" test below.
  if (base.starts_with("userdb") && AllDigits(base.substr(6))) return UserDatabase(std::string(base));
  const std::string_view kind = base.substr(0, 3);
  // Empty when the name is three characters or fewer, so the size test below rejects it.
  const std::string_view digits = base.size() > 3 ? base.substr(3) : std::string_view();
  if ((kind != "mdb" && kind != "fdb") || digits.size() < 3 || !AllDigits(digits)) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Rejects numbers too big for int, e.g. "mdb99999999999.dat"; "mdb007.dat" gives area 7 with
  // base "mdb007".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return kind == "mdb" ? MessageArea(std::string(base), number) : FileArea(std::string(base), number);
}

}  // namespace

// An unreadable directory sets `ec` and yields no entries, so the result is empty.
std::vector<DatabaseShape> FindDatabases(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
  }
  // Sorting the names gives the promised name order: "fdb…" before "mdb…" before "userdb…".
  std::sort(names.begin(), names.end());
  std::vector<DatabaseShape> found;
  for (const std::string& name : names) {
    if (auto shape = ShapeOf(name)) found.push_back(std::move(*shape));
  }
  return found;
}

}  // namespace storecheck
