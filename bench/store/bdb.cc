// Berkeley DB: a plain B-tree file (no environment), or a B-tree in a
// Concurrent Data Store environment with a cache that holds the data (the
// form several processes may write at once). Durability "normal" syncs the
// database after every add; "off" never syncs.
#include <db.h>

#include <cstdio>
#include <cstring>

#include "bench/store/engine.h"

namespace storebench {
namespace {

// Wraps a caller's buffer as a key or value without copying; the const_cast is there only because
// DBT holds a non-const pointer, and put and get here only read the key.
DBT Dbt(const void* data, size_t size) {
  DBT t{};
  t.data = const_cast<void*>(data);
  t.size = static_cast<u_int32_t>(size);
  return t;
}

class BerkeleyDb final : public Engine {
 public:
  BerkeleyDb(Sync sync) : sync_(sync) {}
  // The database handle is closed before the environment it was opened in; either may still be
  // null when Open stopped early.
  ~BerkeleyDb() override {
    if (db_ != nullptr) db_->close(db_, 0);
    if (env_ != nullptr) env_->close(env_, 0);
  }

  bool Open(const std::string& dir, bool cdb, size_t bytes) {
    const std::string file = "store.db";
    std::string path = dir + "/" + file;
    if (cdb) {
      if (db_env_create(&env_, 0) != 0) return false;
      // The cache is one and a half times the data plus 16 MiB, so all the data fits; for example,
      // 50,000 users of 2048 bytes give 102,400,000 + 51,200,000 + 16,777,216 = 170,377,216 bytes.
      const size_t cache = bytes + bytes / 2 + (16u << 20);
      // set_cachesize takes whole gigabytes plus leftover bytes, here the bits above 2^30 and the
      // low 30 bits; 170,377,216 gives 0 GB, with all of it as bytes. The last argument asks for
      // one cache region.
      env_->set_cachesize(env_, static_cast<u_int32_t>(cache >> 30),
                          static_cast<u_int32_t>(cache & ((1u << 30) - 1)), 1);
      if (int rc = env_->open(env_, dir.c_str(), DB_CREATE | DB_INIT_CDB | DB_INIT_MPOOL, 0664);
          rc != 0) {
        std::fprintf(stderr, "bdb env: %s\n", db_strerror(rc));
        return false;
      }
      // Inside an environment, the file name is relative to the environment's home, which is dir.
      path = file;
    }
    // In plain mode env_ is still null, so the database stands alone.
    if (db_create(&db_, env_, 0) != 0) return false;
    if (int rc = db_->open(db_, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0664);
        rc != 0) {
      std::fprintf(stderr, "bdb open: %s\n", db_strerror(rc));
      return false;
    }
    return true;
  }

  bool AddUser(std::span<const uint8_t> record) override {
    // The key is the record's own first 8 bytes, so key and value point into the same buffer.
    return Put(record.data(), kUserKey, record.data(), record.size()) && Synced();
  }
  bool FindUser(const uint8_t* key, uint8_t* record) override {
    return Get(key, kUserKey, record, kUserRecord);
  }
  size_t WalkUsers() override { return Walk(0); }

  bool AddMessage(int32_t number, std::span<uint8_t> record, std::string_view body) override {
    const auto rk = MessageKey('r', number);
    const auto bk = MessageKey('t', number);
    // Record and body are two separate puts, and the sync comes once, after both.
    return Put(rk.data(), rk.size(), record.data(), record.size()) &&
           Put(bk.data(), bk.size(), body.data(), body.size()) && Synced();
  }
  bool FindMessage(int32_t number, uint8_t* record) override {
    const auto k = MessageKey('r', number);
    return Get(k.data(), k.size(), record, kMessageRecord);
  }
  bool ReadBody(int32_t number, const uint8_t*, char* body) override {
    const auto k = MessageKey('t', number);
    // Get uses DB_DBT_USERMEM, so the value lands in the caller's buffer; 64 KiB matches the body
    // buffer the benchmark passes, and a larger stored value fails the get.
    return Get(k.data(), k.size(), body, 1 << 16);
  }
  size_t WalkMessages() override { return Walk('r'); }

 private:
  bool Put(const void* key, size_t key_size, const void* value, size_t size) {
    DBT k = Dbt(key, key_size), v = Dbt(value, size);
    return db_->put(db_, nullptr, &k, &v, 0) == 0;
  }
  bool Get(const void* key, size_t key_size, void* out, size_t capacity) {
    DBT k = Dbt(key, key_size);
    DBT v{};
    v.data = out;
    v.ulen = static_cast<u_int32_t>(capacity);
    v.flags = DB_DBT_USERMEM;
    return db_->get(db_, nullptr, &k, &v, 0) == 0;
  }
  bool Synced() { return sync_ == Sync::kOff || db_->sync(db_, 0) == 0; }

  // Counts the entries whose key starts with `kind` (0: every entry).
  size_t Walk(char kind) {
    DBC* cursor = nullptr;
    if (db_->cursor(db_, nullptr, &cursor, 0) != 0) return 0;
    DBT k{}, v{};
    size_t n = 0;
    uint8_t first[1] = {static_cast<uint8_t>(kind)};
    int rc;
    if (kind != 0) {
      k = Dbt(first, 1);
      // DB_SET_RANGE moves to the first key at or after the one-byte key, which is the first
      // record key of that kind; the loop stops at the first key with another first byte, such as
      // the 't' body keys after the 'r' records.
      rc = cursor->get(cursor, &k, &v, DB_SET_RANGE);
    } else {
      rc = cursor->get(cursor, &k, &v, DB_FIRST);
    }
    while (rc == 0 && (kind == 0 || static_cast<const char*>(k.data)[0] == kind)) {
      ++n;
      rc = cursor->get(cursor, &k, &v, DB_NEXT);
    }
    cursor->close(cursor);
    return n;
  }

  Sync sync_;
  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
};

}  // namespace

// The Database kind is not used: both kinds go in one B-tree, told apart by their keys.
std::unique_ptr<Engine> OpenBerkeleyDb(const std::string& dir, Database, Sync sync,
                                       bool cdb_environment, size_t bytes) {
  auto e = std::make_unique<BerkeleyDb>(sync);
  if (!e->Open(dir, cdb_environment, bytes)) return nullptr;
  return e;
}

}  // namespace storebench
