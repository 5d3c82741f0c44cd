// SQLite: WAL journal, autocommit (one transaction per statement), prepared
// statements. Users in a table keyed by the 8-byte key (WITHOUT ROWID),
// messages in a table keyed by number with record and body columns.
// Durability "off" is synchronous=OFF, "normal" synchronous=FULL.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench/store/engine.h"

namespace storebench {
namespace {

class Sqlite final : public Engine {
 public:
  ~Sqlite() override {
    // Statements are finalized before the connection closes; finalizing a null one, such as body_
    // for users, does nothing.
    for (sqlite3_stmt* s : {add_, find_, body_, walk_}) sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close(db_);
  }

  bool Open(const std::string& dir, Database kind, Sync sync) {
    if (sqlite3_open((dir + "/store.sqlite").c_str(), &db_) != SQLITE_OK) return false;
    // A writer blocked by another process's lock waits up to 60 seconds rather than failing at
    // once with SQLITE_BUSY, as happens when several processes add users at once.
    sqlite3_busy_timeout(db_, 60000);
    const std::string pragmas = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                                (sync == Sync::kOff ? "OFF;" : "FULL;");
    if (!Exec(pragmas.c_str())) return false;
    if (kind == Database::kUsers) {
      // WITHOUT ROWID keeps the rows in a B-tree ordered by k itself, like the other engines'
      // keyed stores.
      return Exec("CREATE TABLE IF NOT EXISTS u(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID") &&
             Prepare("INSERT INTO u(k, v) VALUES(?1, ?2)", &add_) &&
             Prepare("SELECT v FROM u WHERE k = ?1", &find_) &&
             Prepare("SELECT k, v FROM u ORDER BY k", &walk_);
    }
    // n INTEGER PRIMARY KEY becomes the rowid, so rows are kept in number order; body_ is prepared
    // only for messages.
    return Exec("CREATE TABLE IF NOT EXISTS m(n INTEGER PRIMARY KEY, r BLOB, t BLOB)") &&
           Prepare("INSERT INTO m(n, r, t) VALUES(?1, ?2, ?3)", &add_) &&
           Prepare("SELECT r FROM m WHERE n = ?1", &find_) &&
           Prepare("SELECT t FROM m WHERE n = ?1", &body_) &&
           Prepare("SELECT n, r FROM m ORDER BY n", &walk_);
  }

  bool AddUser(std::span<const uint8_t> record) override {
    // SQLITE_STATIC binds without copying, so the record must live until the step; the key is the
    // record's first 8 bytes, as in the other engines.
    sqlite3_bind_blob(add_, 1, record.data(), kUserKey, SQLITE_STATIC);
    sqlite3_bind_blob(add_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    return StepDone(add_);
  }
  bool FindUser(const uint8_t* key, uint8_t* record) override {
    sqlite3_bind_blob(find_, 1, key, kUserKey, SQLITE_STATIC);
    return StepRow(find_, 0, record);
  }
  size_t WalkUsers() override { return Walk(); }

  bool AddMessage(int32_t number, std::span<uint8_t> record, std::string_view body) override {
    sqlite3_bind_int(add_, 1, number);
    sqlite3_bind_blob(add_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_bind_blob(add_, 3, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    return StepDone(add_);
  }
  bool FindMessage(int32_t number, uint8_t* record) override {
    sqlite3_bind_int(find_, 1, number);
    return StepRow(find_, 0, record);
  }
  bool ReadBody(int32_t number, const uint8_t*, char* body) override {
    sqlite3_bind_int(body_, 1, number);
    return StepRow(body_, 0, body);
  }
  size_t WalkMessages() override { return Walk(); }

 private:
  bool Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error != nullptr ? error : "?");
    // The message is allocated by SQLite; sqlite3_free does nothing when error is null.
    sqlite3_free(error);
    return false;
  }
  bool Prepare(const char* sql, sqlite3_stmt** s) {
    return sqlite3_prepare_v2(db_, sql, -1, s, nullptr) == SQLITE_OK;
  }
  static bool StepDone(sqlite3_stmt* s) {
    // The statement is reset whatever the result, so the next call can bind and step it again; an
    // insert of an existing key does not return SQLITE_DONE, so it counts as a failure.
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }
  // Copies column `col` of the one row into `out`.
  static bool StepRow(sqlite3_stmt* s, int col, void* out) {
    const bool ok = sqlite3_step(s) == SQLITE_ROW;
    // out must hold the whole column: 2048 bytes for a user, 312 for a message record, and up to
    // the caller's 64 KiB for a body.
    if (ok) std::memcpy(out, sqlite3_column_blob(s, col), sqlite3_column_bytes(s, col));
    sqlite3_reset(s);
    return ok;
  }
  size_t Walk() {
    std::vector<uint8_t> copy(kUserRecord);
    size_t n = 0;
    while (sqlite3_step(walk_) == SQLITE_ROW) {
      const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(walk_, 1));
      // Column 1 (the user's value or the message record) is copied, capped at 2048 bytes, so the
      // walk reads every value as the other engines do.
      std::memcpy(copy.data(), sqlite3_column_blob(walk_, 1), std::min(bytes, copy.size()));
      ++n;
    }
    // The reset makes the next walk start again from the first row.
    sqlite3_reset(walk_);
    return n;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* body_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
};

}  // namespace

std::unique_ptr<Engine> OpenSqlite(const std::string& dir, Database kind, Sync sync) {
  auto e = std::make_unique<Sqlite>();
  if (!e->Open(dir, kind, sync)) return nullptr;
  return e;
}

}  // namespace storebench
