// One store under test in store_bench: the same user and message jobs done
// through our exported functions or through a reference store. An engine is
// made inside the process that uses it (the benchmark forks for every run),
// so no store state crosses a fork.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storebench {

enum class Sync { kOff, kNormal };

constexpr size_t kUserRecord = 2048;
constexpr size_t kUserKey = 8;
constexpr size_t kMessageRecord = 312;

class Engine {
 public:
  virtual ~Engine() = default;

  // Users: 2048-byte records under 8-byte keys (the record's first 8 bytes).
  virtual bool AddUser(std::span<const uint8_t> record) = 0;
  virtual bool FindUser(const uint8_t* key, uint8_t* record) = 0;
  // Walks every user in key order; the number of records seen.
  virtual size_t WalkUsers() = 0;

  // Messages: 312-byte records numbered 1, 2, ... in the order added, each
  // with a body. `record` gets the stored record on a find.
  virtual bool AddMessage(int32_t number, std::span<uint8_t> record, std::string_view body) = 0;
  virtual bool FindMessage(int32_t number, uint8_t* record) = 0;
  // The body of a record found by FindMessage (its number is in it too).
  virtual bool ReadBody(int32_t number, const uint8_t* record, char* body) = 0;
  virtual size_t WalkMessages() = 0;
};

// What a run opens: the user database or the message database.
enum class Database { kUsers, kMessages };

// Engine names, in table order: "ours", "bdb", "bdb-cdb", "lmdb", "sqlite".
const std::vector<std::string>& EngineNames();
// True for engines that several processes may write at once.
bool MultiProcess(const std::string& name);
// True when the loaded librecstore.so has RSSYNCMODE.
bool OurStoreHasSyncMode();

// Opens (creating when missing) the database of `kind` of engine `name` in
// `dir`, which must exist; `bytes` (the data's size) sizes the caches that
// must hold it. Null when it cannot be opened (a message is printed).
std::unique_ptr<Engine> OpenEngine(const std::string& name, const std::string& dir, Database kind,
                                   Sync sync, size_t bytes);

// The engines, one file each.
std::unique_ptr<Engine> OpenOurStore(const std::string& dir, Database kind, Sync sync);
std::unique_ptr<Engine> OpenBerkeleyDb(const std::string& dir, Database kind, Sync sync,
                                       bool cdb_environment, size_t bytes);
std::unique_ptr<Engine> OpenLmdb(const std::string& dir, Database kind, Sync sync, size_t bytes);
std::unique_ptr<Engine> OpenSqlite(const std::string& dir, Database kind, Sync sync);

// Reference stores keep a message's record and body under these keys: a kind
// byte, then the number big-endian (so a walk of records is in number order).
std::array<uint8_t, 5> MessageKey(char kind, int32_t number);

}  // namespace storebench
