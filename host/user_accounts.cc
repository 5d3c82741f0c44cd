#include "host/user_accounts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/shared_words.h"
#include "host/user_fields.h"
#include "linesvc.h"
#include "recstore.h"

namespace host {
namespace {

constexpr int16_t kFirst = 1, kNext = 2, kPrevious = 3, kLast = 4;
constexpr int16_t kAuxiliaryIndex = 2;
// The name as the auxiliary key: the whole field (its first 25 bytes order it).
constexpr int16_t kNameKeyLength = 29;
// The last call's day: the low 16 bits of the day number, byte order
// reversed so that days sort as numbers.
constexpr int16_t kDayKeyLength = 2;

// The user database on a handle of its own, for one walk of an auxiliary
// index that no one else's walks disturb; closing it deletes the index.
class OwnHandle {
 public:
  OwnHandle() {
    if (UDBOPEN(nullptr, 0, 0, &handle_) != 0) handle_ = -1;
  }
  ~OwnHandle() {
    if (handle_ >= 0) UDBCLOSE(handle_);
  }
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;
  int16_t get() const { return handle_; }

 private:
  int16_t handle_ = -1;
};

void Apply(const AccountChange& c, UserRecord* u) {
  if (c.level) u->UserSecurity = *c.level;
  if (c.day_minutes) u->UserDayLimit = *c.day_minutes;
  if (c.month_minutes) u->UserMonthLimit = *c.month_minutes;
  SetAccountFlags(u, static_cast<uint8_t>((AccountFlags(*u) | c.set_flags) & ~c.clear_flags));
}

}  // namespace

std::optional<UserRecord> FindAccount(BoardServices& board, const std::string& name) {
  const std::string wanted = NameForm(name);
  UserRecord rec{};
  if (wanted.empty() || UDBFINDUSER(&rec, 0, wanted.c_str(), 0, board.user_db()) != 0) return std::nullopt;
  if (wanted != rec.UserName || (AccountFlags(rec) & kAccountDeleted) != 0) return std::nullopt;
  return rec;
}

int LineOfAccount(BoardServices& board, const std::string& stored_name) {
  install::Installation& inst = board.installation();
  for (int line = 0; line < inst.lines(); ++line) {
    if (LoadCallState(inst.Block(line)) == kCallStateLoggedOn && stored_name == inst.User(line)->UserName) {
      return line;
    }
  }
  return -1;
}

bool ChangeAccount(BoardServices& board, const std::string& name, const AccountChange& change,
                   std::string* error) {
  // The same lock as a call's write at log-off: neither overwrites the other.
  std::lock_guard lock(board.accounts().record_mutex());
  std::optional<UserRecord> rec = FindAccount(board, name);
  if (!rec) return *error = "no account " + NameForm(name), false;
  Apply(change, &*rec);
  if (const int16_t rc = UDBUPDATEUSER(&*rec, board.user_db()); rc != 0) {
    return *error = "could not store " + std::string(rec->UserName) + " (error " + std::to_string(rc) + ")", false;
  }
  if (const int line = LineOfAccount(board, rec->UserName); line >= 0) {
    Apply(change, board.installation().User(line));
  }
  return true;
}

std::vector<UserRecord> ListAccounts(BoardServices& board, AccountOrder order) {
  std::vector<UserRecord> accounts;
  OwnHandle db;
  if (db.get() < 0) return accounts;
  const bool by_name = order == AccountOrder::kByName;
  const int16_t rc = by_name ? UDBAUXINDEX(kNameKeyLength, 0, 0, db.get())
                             : UDBAUXINDEX(kDayKeyLength, static_cast<int16_t>(kLastCallDayOffset), 1, db.get());
  if (rc != 0) return accounts;
  struct Listed {
    UserRecord rec;
    bool on_line;
  };
  std::vector<Listed> listed;
  UserRecord rec{};
  // The latest call first: the index is walked from its end.
  const int16_t start = by_name ? kFirst : kLast;
  const int16_t step = by_name ? kNext : kPrevious;
  for (int16_t op = start; UDBFINDSEQ(&rec, op, kAuxiliaryIndex, db.get()) == 0; op = step) {
    if ((AccountFlags(rec) & kAccountDeleted) != 0) continue;
    // A caller on line: the line's record counts this call already.
    const int line = LineOfAccount(board, rec.UserName);
    listed.push_back({line >= 0 ? *board.installation().User(line) : rec, line >= 0});
  }
  // Calls of one day by their time, which the index does not order; a
  // caller on line has the latest call of all.
  if (!by_name) {
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
      if (a.on_line != b.on_line) return a.on_line;
      if (LastCallDay(a.rec) != LastCallDay(b.rec)) return LastCallDay(a.rec) > LastCallDay(b.rec);
      return LastCallTime(a.rec) > LastCallTime(b.rec);
    });
  }
  for (const Listed& l : listed) accounts.push_back(l.rec);
  return accounts;
}

std::string LocalTimeText(int32_t time) {
  if (time == 0) return "never";
  CalendarDate date{};
  ClockTime clock{};
  UNIXTODOS(time, &date, &clock);
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", date.Year, date.Month, date.Day, clock.Hour,
           clock.Minute);
  return text;
}

}  // namespace host
