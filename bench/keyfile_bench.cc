// Keyed-file layer cost: adding 2048-byte records keyed by 8 bytes, finding
// them by key and walking the index, in shared mode (every operation takes
// its locks in "dlock" and reads the file afresh), beside two references
// doing the same job in this run: a plain record file with an in-memory
// std::map index (the floor: no locking, no on-disk index), and SQLite, an
// on-disk B-tree that other processes see after each add (WAL journal, no
// syncs, as the keyed files do no syncs either). Prints each step's time as
// a ratio to each reference.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"

namespace {

constexpr uint32_t kRecords = 20000;
constexpr uint16_t kRecordLength = 2048;
constexpr int kRounds = 3;

using Key = std::array<uint8_t, 8>;
using Clock = std::chrono::steady_clock;

struct Times {
  double add = 1e30, find = 1e30, walk = 1e30;
  void Keep(double a, double f, double w) {
    add = std::min(add, a);
    find = std::min(find, f);
    walk = std::min(walk, w);
  }
};

std::vector<Key> Keys() {
  std::mt19937_64 rng(7);
  std::vector<Key> keys(kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const uint64_t v = rng();
    for (int b = 0; b < 8; ++b) keys[i][b] = static_cast<uint8_t>(v >> (8 * b));
    keys[i][0] = static_cast<uint8_t>(i);  // unique
    keys[i][1] = static_cast<uint8_t>(i >> 8);
    keys[i][2] = static_cast<uint8_t>(i >> 16);
  }
  return keys;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void RunOurs(const std::string& dir, const std::vector<Key>& keys, Times* t) {
  int16_t n[2];
  if (recstore::TakePoolEntries(2, n) != 0) std::abort();
  recstore::Store().pool[n[0]].tag = 1;
  recstore::Store().pool[n[1]].tag = 2;
  keyfile::KFCREATEDAT(n[0], (dir + "/b.dat").c_str(), kRecordLength, 4096, 1);
  keyfile::KFCREATEIDX(n[1], (dir + "/b.idx").c_str(), 8, 0, 0, 0, 4096, 1);
  std::vector<uint8_t> record(kRecordLength, 0x5A);

  auto start = Clock::now();
  for (const Key& k : keys) {
    const uint32_t p = keyfile::KFNEWREC(n[0]);
    keyfile::KFWRITEREC(n[0], p, record.data());
    if (keyfile::KFADDKEY(n[1], k.data(), p, 0) != 0) std::abort();
    keyfile::KFLOCKREC(n[0], 0, p);
  }
  const double add = Seconds(start);

  start = Clock::now();
  for (const Key& k : keys) {
    const uint32_t p = keyfile::KFEQUAL(n[1], k.data());
    if (p == 0 || keyfile::KFREADREC(n[0], p, record.data()) != 0) std::abort();
  }
  const double find = Seconds(start);

  start = Clock::now();
  Key found;
  uint32_t count = 0;
  for (uint32_t p = keyfile::KFFIRST(n[1], found.data()); p != 0;
       p = keyfile::KFNEXT(n[1], found.data())) {
    keyfile::KFREADREC(n[0], p, record.data());
    ++count;
  }
  const double walk = Seconds(start);
  if (count != keys.size()) std::abort();
  t->Keep(add, find, walk);
  keyfile::KFCLOSE(n[0], 0);
  keyfile::KFCLOSE(n[1], 0);
  recstore::GivePoolEntries(2, n);
}

void RunReference(const std::string& dir, const std::vector<Key>& keys, Times* t) {
  const int fd = open((dir + "/ref.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::map<Key, uint32_t> index;
  std::vector<uint8_t> record(kRecordLength, 0x5A);
  uint32_t end = kRecordLength;

  auto start = Clock::now();
  for (const Key& k : keys) {
    if (pwrite(fd, record.data(), kRecordLength, end) != kRecordLength) std::abort();
    index.emplace(k, end);
    end += kRecordLength;
  }
  const double add = Seconds(start);

  start = Clock::now();
  for (const Key& k : keys) {
    auto it = index.find(k);
    if (it == index.end() || pread(fd, record.data(), kRecordLength, it->second) != kRecordLength) {
      std::abort();
    }
  }
  const double find = Seconds(start);

  start = Clock::now();
  for (const auto& [k, p] : index) {
    if (pread(fd, record.data(), kRecordLength, p) != kRecordLength) std::abort();
  }
  const double walk = Seconds(start);
  t->Keep(add, find, walk);
  close(fd);
}

// Runs one SQL statement without results; aborts on failure.
void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

// Records in a table keyed through an index, each add its own transaction.
void RunSqlite(const std::string& dir, const std::vector<Key>& keys, Times* t) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/ref.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "CREATE TABLE records(k BLOB NOT NULL UNIQUE, v BLOB NOT NULL)");
  std::vector<uint8_t> record(kRecordLength, 0x5A);
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO records(k, v) VALUES(?, ?)");
  sqlite3_stmt* find = Prepare(db, "SELECT v FROM records WHERE k = ?");
  sqlite3_stmt* walk = Prepare(db, "SELECT k, v FROM records ORDER BY k");

  auto start = Clock::now();
  for (const Key& k : keys) {
    sqlite3_bind_blob(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, record.data(), kRecordLength, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  const double add = Seconds(start);

  start = Clock::now();
  for (const Key& k : keys) {
    sqlite3_bind_blob(find, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_bytes(find, 0) != kRecordLength) {
      std::abort();
    }
    std::memcpy(record.data(), sqlite3_column_blob(find, 0), kRecordLength);
    sqlite3_reset(find);
  }
  const double found = Seconds(start);

  start = Clock::now();
  uint32_t count = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    std::memcpy(record.data(), sqlite3_column_blob(walk, 1), kRecordLength);
    ++count;
  }
  const double walked = Seconds(start);
  if (count != keys.size()) std::abort();
  t->Keep(add, found, walked);
  sqlite3_finalize(insert);
  sqlite3_finalize(find);
  sqlite3_finalize(walk);
  sqlite3_close(db);
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path().string() + "/kfbenchXXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) return 1;
  if (UDBINIT(10) != 0) return 1;
  const std::vector<Key> keys = Keys();
  Times ours, reference, sqlite;
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = dir + "/" + std::to_string(round);
    std::filesystem::create_directory(r);
    RunOurs(r, keys, &ours);
    RunReference(r, keys, &reference);
    RunSqlite(r, keys, &sqlite);
  }
  std::printf("keyed-file layer, as a ratio to each reference measured in this run\n");
  std::printf("%u records of %u bytes, 8-byte keys, best of %d rounds\n", kRecords, kRecordLength,
              kRounds);
  const char* row = "  %-34s %6.1f x record file + map  %6.1f x SQLite\n";
  std::printf(row, "add  (new record, write, add key):", ours.add / reference.add,
              ours.add / sqlite.add);
  std::printf(row, "find (equal key, read record):", ours.find / reference.find,
              ours.find / sqlite.find);
  std::printf(row, "walk (next key, read record):", ours.walk / reference.walk,
              ours.walk / sqlite.walk);
  std::filesystem::remove_all(dir);
  return 0;
}
