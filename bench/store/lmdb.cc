// LMDB: one write transaction per add (a message's record and body in the
// same one), a read transaction per find. Durability "off" opens the
// environment with MDB_NOSYNC; "normal" is LMDB's default sync at commit.
#include <lmdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench/store/engine.h"

namespace storebench {
namespace {

// MDB_val lists size before data; the const_cast is there only because LMDB's value struct holds a
// non-const pointer.
MDB_val Val(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

class Lmdb final : public Engine {
 public:
  ~Lmdb() override {
    // The reader, kept in its reset state between lookups, is aborted before the environment
    // closes.
    if (read_ != nullptr) mdb_txn_abort(read_);
    if (env_ != nullptr) mdb_env_close(env_);
  }

  bool Open(const std::string& dir, Sync sync, size_t bytes) {
    if (mdb_env_create(&env_) != 0) return false;
    // The map size caps how large the database may grow; three times the data plus 64 MiB leaves
    // room for B-tree pages. For example, 50,000 users give 102,400,000 * 3 + 67,108,864 =
    // 374,308,864 bytes.
    mdb_env_set_mapsize(env_, bytes * 3 + (64u << 20));
    const unsigned flags = sync == Sync::kOff ? MDB_NOSYNC : 0;
    if (int rc = mdb_env_open(env_, dir.c_str(), flags, 0664); rc != 0) {
      std::fprintf(stderr, "lmdb open: %s\n", mdb_strerror(rc));
      return false;
    }
    MDB_txn* txn = nullptr;
    // A short write transaction opens the unnamed main database; once it commits, dbi_ stays
    // usable in every later transaction.
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    if (mdb_dbi_open(txn, nullptr, 0, &dbi_) != 0 || mdb_txn_commit(txn) != 0) return false;
    // The read-only transaction is made once and reset at once, so it holds no snapshot until Get
    // or Walk renews it. The comma expression yields true after the reset.
    return mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_) == 0 && (mdb_txn_reset(read_), true);
  }

  bool AddUser(std::span<const uint8_t> record) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k = Val(record.data(), kUserKey), v = Val(record.data(), record.size());
    // On a failed put, the transaction is aborted and the comma expression returns false.
    if (mdb_put(txn, dbi_, &k, &v, 0) != 0) return mdb_txn_abort(txn), false;
    return mdb_txn_commit(txn) == 0;
  }
  bool FindUser(const uint8_t* key, uint8_t* record) override {
    return Get(key, kUserKey, record);
  }
  size_t WalkUsers() override { return Walk(0); }

  bool AddMessage(int32_t number, std::span<uint8_t> record, std::string_view body) override {
    const auto rk = MessageKey('r', number);
    const auto bk = MessageKey('t', number);
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k1 = Val(rk.data(), rk.size()), v1 = Val(record.data(), record.size());
    MDB_val k2 = Val(bk.data(), bk.size()), v2 = Val(body.data(), body.size());
    // Record and body are put in one transaction, so a commit stores both or neither.
    if (mdb_put(txn, dbi_, &k1, &v1, 0) != 0 || mdb_put(txn, dbi_, &k2, &v2, 0) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool FindMessage(int32_t number, uint8_t* record) override {
    const auto k = MessageKey('r', number);
    return Get(k.data(), k.size(), record);
  }
  bool ReadBody(int32_t number, const uint8_t*, char* body) override {
    const auto k = MessageKey('t', number);
    return Get(k.data(), k.size(), body);
  }
  size_t WalkMessages() override { return Walk('r'); }

 private:
  // A read transaction per lookup (renewed, as a long-running reader would).
  bool Get(const void* key, size_t key_size, void* out) {
    // Renewing takes a fresh snapshot, so the lookup sees every commit made so far.
    if (mdb_txn_renew(read_) != 0) return false;
    MDB_val k = Val(key, key_size), v{};
    const bool ok = mdb_get(read_, dbi_, &k, &v) == 0;
    // The value points into the memory map and is valid only while the transaction lives, so it is
    // copied out before the reset; out must hold the whole value.
    if (ok) std::memcpy(out, v.mv_data, v.mv_size);
    mdb_txn_reset(read_);
    return ok;
  }

  // Counts the entries whose key starts with `kind` (0: every entry),
  // copying each value out as our walk does.
  size_t Walk(char kind) {
    if (mdb_txn_renew(read_) != 0) return 0;
    MDB_cursor* c = nullptr;
    size_t n = 0;
    if (mdb_cursor_open(read_, dbi_, &c) == 0) {
      // Each value is copied into a 2048-byte buffer, capped at that size, so the walk pays for
      // reading the values.
      std::vector<uint8_t> copy(kUserRecord);
      uint8_t first[1] = {static_cast<uint8_t>(kind)};
      MDB_val k = Val(first, 1), v{};
      int rc = kind != 0 ? mdb_cursor_get(c, &k, &v, MDB_SET_RANGE)
                         : mdb_cursor_get(c, &k, &v, MDB_FIRST);
      while (rc == 0 && (kind == 0 || static_cast<const char*>(k.mv_data)[0] == kind)) {
        std::memcpy(copy.data(), v.mv_data, std::min(v.mv_size, copy.size()));
        ++n;
        rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
      }
      mdb_cursor_close(c);
    }
    mdb_txn_reset(read_);
    return n;
  }

  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* read_ = nullptr;
};

}  // namespace

// The Database kind is not used: messages and users are told apart by their keys.
std::unique_ptr<Engine> OpenLmdb(const std::string& dir, Database, Sync sync, size_t bytes) {
  auto e = std::make_unique<Lmdb>();
  if (!e->Open(dir, sync, bytes)) return nullptr;
  return e;
}

}  // namespace storebench
