// Keyed-file layer cost: adding 2048-byte records keyed by 8 bytes, finding
// them by key and walking the index, in shared mode (every operation takes
// its locks in "dlock" and reads the file afresh), beside two references
// doing the same job in this run: a plain record file with an in-memory
// std::map index (the floor: no locking, no on-disk index), and Berkeley
// DB's B-tree shared across processes. Prints each step's time as a ratio to
// each reference.
#include <db.h>
#include <fcntl.h>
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

// Measures the keyed-file layer against two references on the same 20000 keys. Each round runs the
// keyed files, a record file with a std::map index, and a Berkeley DB B-tree through the same
// three steps: add, find by key, and walk in key order. Each step's best time is kept in a Times.
// main prints the keyed files' times as ratios to each reference, so a figure above 1 means the
// keyed files were slower. Any failed step aborts the process.
constexpr uint32_t kRecords = 20000;
constexpr uint16_t kRecordLength = 2048;
constexpr int kRounds = 3;

using Key = std::array<uint8_t, 8>;
using Clock = std::chrono::steady_clock;

// Best time of each step over all rounds; starting at 1e30 lets the first Keep replace all three.
struct Times {
  double add = 1e30, find = 1e30, walk = 1e30;
  void Keep(double a, double f, double w) {
    add = std::min(add, a);
    find = std::min(find, f);
    walk = std::min(walk, w);
  }
};

// The fixed seed 7 gives the same keys every run. Bytes 0 to 2 are overwritten with the low 24
// bits of the index, which keeps up to 16777216 keys distinct; e.g. i = 300 gives byte 0 = 44 and
// byte 1 = 1, with the rest random.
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

// Takes two pool entries, one for the data file and one for the index, and gives them back at the
// end so that the next round can take them again.
void RunOurs(const std::string& dir, const std::vector<Key>& keys, Times* t) {
  int16_t n[2];
  if (recstore::TakePoolEntries(2, n) != 0) std::abort();
  recstore::Store().pool[n[0]].tag = 1;
  recstore::Store().pool[n[1]].tag = 2;
  keyfile::KFCREATEDAT(n[0], (dir + "/b.dat").c_str(), kRecordLength, 4096, 1);
  keyfile::KFCREATEIDX(n[1], (dir + "/b.idx").c_str(), 8, 0, 0, 0, 4096, 1);
  std::vector<uint8_t> record(kRecordLength, 0x5A);

  auto start = Clock::now();
  // KFNEWREC gives each record a new position; the record is written there, and that position
  // becomes the key's value in the index.
  for (const Key& k : keys) {
    const uint32_t p = keyfile::KFNEWREC(n[0]);
    keyfile::KFWRITEREC(n[0], p, record.data());
    if (keyfile::KFADDKEY(n[1], k.data(), p, 0) != 0) std::abort();
    keyfile::KFLOCKREC(n[0], 0, p);
  }
  const double add = Seconds(start);

  start = Clock::now();
  for (const Key& k : keys) {
    // A result of 0 from KFEQUAL is treated as key not found.
    const uint32_t p = keyfile::KFEQUAL(n[1], k.data());
    if (p == 0 || keyfile::KFREADREC(n[0], p, record.data()) != 0) std::abort();
  }
  const double find = Seconds(start);

  start = Clock::now();
  Key found;
  uint32_t count = 0;
  // KFFIRST and KFNEXT fill found with each key and return its record's position, or 0 past the
  // last; the count check shows that the index holds every added key.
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
  // Records start at offset kRecordLength: record i lies at 2048 * (i + 1), so the last one is at
  // 40960000, well within uint32_t.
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
  // The map iterates in key order, so this walk reads records in the same order as the index walks
  // do.
  for (const auto& [k, p] : index) {
    if (pread(fd, record.data(), kRecordLength, p) != kRecordLength) std::abort();
  }
  const double walk = Seconds(start);
  t->Keep(add, find, walk);
  close(fd);
}

// Berkeley DB's B-tree in a Concurrent Data Store environment: every add is
// visible to other processes using the environment at once, as with the
// keyed files. No syncs, as the keyed files do no syncs either.
void RunBerkeleyDb(const std::string& dir, const std::vector<Key>& keys, Times* t) {
  const std::string home = dir + "/bdb";
  std::filesystem::create_directory(home);
  DB_ENV* env = nullptr;
  if (db_env_create(&env, 0) != 0) std::abort();
  if (env->open(env, home.c_str(), DB_CREATE | DB_INIT_CDB | DB_INIT_MPOOL, 0600) != 0) std::abort();
  DB* db = nullptr;
  if (db_create(&db, env, 0) != 0) std::abort();
  if (db->open(db, nullptr, "ref.db", nullptr, DB_BTREE, DB_CREATE, 0600) != 0) std::abort();
  std::vector<uint8_t> record(kRecordLength, 0x5A);
  auto key_of = [](const Key& k) {
    DBT key{};
    key.data = const_cast<uint8_t*>(k.data());
    key.size = static_cast<u_int32_t>(k.size());
    return key;
  };
  // With DB_DBT_USERMEM and ulen 2048, get copies each value into record rather than into memory
  // Berkeley DB allocates; a longer value would make get fail.
  DBT value{};
  value.data = record.data();
  value.size = kRecordLength;
  value.ulen = kRecordLength;
  value.flags = DB_DBT_USERMEM;

  auto start = Clock::now();
  for (const Key& k : keys) {
    DBT key = key_of(k);
    // DB_NOOVERWRITE makes a repeated key an error, so the keys are checked for distinctness as
    // they go in.
    if (db->put(db, nullptr, &key, &value, DB_NOOVERWRITE) != 0) std::abort();
  }
  const double add = Seconds(start);

  start = Clock::now();
  for (const Key& k : keys) {
    DBT key = key_of(k);
    if (db->get(db, nullptr, &key, &value, 0) != 0 || value.size != kRecordLength) std::abort();
  }
  const double found = Seconds(start);

  start = Clock::now();
  DBC* cursor = nullptr;
  if (db->cursor(db, nullptr, &cursor, 0) != 0) std::abort();
  // The cursor copies each key into walked_key; DB_NEXT on a new cursor starts at the first key
  // and returns nonzero past the last.
  Key walked_key{};
  DBT key{};
  key.data = walked_key.data();
  key.ulen = static_cast<u_int32_t>(walked_key.size());
  key.flags = DB_DBT_USERMEM;
  uint32_t count = 0;
  while (cursor->get(cursor, &key, &value, DB_NEXT) == 0) ++count;
  cursor->close(cursor);
  const double walked = Seconds(start);
  if (count != keys.size()) std::abort();
  t->Keep(add, found, walked);
  db->close(db, 0);
  env->close(env, 0);
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path().string() + "/kfbenchXXXXXX";
  // mkdtemp fills in the XXXXXX in the string's own buffer; the chdir puts any relative path the
  // program uses inside this directory.
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) return 1;
  if (UDBINIT(10) != 0) return 1;
  const std::vector<Key> keys = Keys();
  Times ours, reference, bdb;
  // Each round gets its own subdirectory, so every runner starts from empty files, and the three
  // runners take turns within each round.
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = dir + "/" + std::to_string(round);
    std::filesystem::create_directory(r);
    RunOurs(r, keys, &ours);
    RunReference(r, keys, &reference);
    RunBerkeleyDb(r, keys, &bdb);
  }
  std::printf("keyed-file layer, as a ratio to each reference measured in this run\n");
  std::printf("%u records of %u bytes, 8-byte keys, best of %d rounds\n", kRecords, kRecordLength,
              kRounds);
  const char* row = "  %-34s %6.1f x record file + map  %6.1f x Berkeley DB\n";
  std::printf(row, "add  (new record, write, add key):", ours.add / reference.add,
              ours.add / bdb.add);
  std::printf(row, "find (equal key, read record):", ours.find / reference.find,
              ours.find / bdb.find);
  std::printf(row, "walk (next key, read record):", ours.walk / reference.walk,
              ours.walk / bdb.walk);
  std::filesystem::remove_all(dir);
  return 0;
}
