/*
 * Runs the sysop's user editor on the console. UserEditorDialogue asks for a name; a blank answer
 * leads to a paged list of accounts, and a known name opens EditAccount. EditAccount loops: it
 * reads the account again each round, shows it, reads one key, turns the key into an
 * AccountChange, and stores it through ChangeAccount, logging what was done or the error. Row 11
 * of the editor box is shared by the number prompts and the delete question, and each one blanks
 * it when done.
 */
#include "host/user_editor.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/console_dialogs.h"
#include "host/user_accounts.h"
#include "host/user_fields.h"
#include "linesvc.h"
#include "platform/keyboard.h"

namespace host {
namespace {

constexpr int kBoxWidth = 64;
// One page of the list; the list box is this many rows plus four, for the heading, the footer and
// the frame.
constexpr int kListRows = 15;

// Joins one word per condition; when none applies the result is "in good standing". The line
// number comes from LineOfAccount, so it appears only while the caller is logged on.
std::string Standing(BoardServices& board, const UserRecord& u) {
  std::string s;
  const uint8_t flags = AccountFlags(u);
  if (flags & kAccountLocked) s += "locked ";
  if (flags & kAccountNewPassword) s += "new password due ";
  if (const int line = LineOfAccount(board, u.UserName); line >= 0) s += "on line " + std::to_string(line);
  return s.empty() ? "in good standing" : s;
}

// Rows 0-6 hold the record and rows 8-9 the key help, leaving row 11 free for prompts. The
// trailing blanks on the level and minutes rows overwrite digits left by a longer earlier value,
// because the same box is redrawn every round.
void ShowRecord(BoardServices& board, ConsoleBox& box, const UserRecord& u) {
  const auto number = [](long v) { return std::to_string(v); };
  box.Text(0, std::string("Name:        ") + u.UserName);
  box.Text(1, std::string("City:        ") + u.UserCity);
  box.Text(2, "Level:       " + number(u.UserSecurity) + "      ");
  box.Text(3, "Minutes:     " + number(u.UserDayLimit) + " a day, " + number(u.UserMonthLimit) + " a month      ");
  box.Text(4, "Calls:       " + number(CallCount(u)) + ", the last " + LocalTimeText(LastCallTime(u)));
  box.Text(5, "Time used:   " + number(u.UserDayUsed) + " min today, " + number(u.UserMonthUsed) +
                  " this month, " + number(MinutesUsed(u)) + " in all");
  std::string standing = "Standing:    " + Standing(board, u);
  // Padding to the box's inner width wipes out the end of a longer standing shown in an earlier
  // round.
  standing.resize(static_cast<size_t>(box.inner_width() - 2), ' ');
  box.Text(6, standing);
  box.Text(8, "L level  D day  M month  P new password  K lock/unlock");
  box.Text(9, "X delete  Esc done");
}

// Nothing is returned for an empty answer, an answer the field returns as nothing, or a value
// outside low..high. For example, 300 typed for a level gives nothing, and no change is made. A
// width of 5 holds the largest allowance, 65535.
std::optional<long> AskNumber(ConsoleBox& box, const char* label, long low, long high) {
  std::string blank(static_cast<size_t>(box.inner_width() - 2), ' ');
  box.Text(11, blank);
  const std::optional<std::string> text = box.Field(11, label, 5, "N");
  box.Text(11, blank);
  if (!text || text->empty()) return std::nullopt;
  const long v = std::stol(*text);
  if (v < low || v > high) return std::nullopt;
  return v;
}

// One key's change; nothing for keys that change nothing.
std::optional<AccountChange> ChangeForKey(ConsoleBox& box, int16_t key, const UserRecord& u) {
  // Each change sets exactly one field or one flag. When a prompt gives no number, the result is
  // nothing and the editor just redraws. K chooses lock or unlock from the flags of the record
  // passed in.
  AccountChange c;
  switch (key) {
    case 'l': case 'L':
      if (auto v = AskNumber(box, "New level (1-255): ", 1, 255)) c.level = static_cast<uint8_t>(*v);
      else return std::nullopt;
      break;
    case 'd': case 'D':
      if (auto v = AskNumber(box, "Minutes a day: ", 0, 65535)) c.day_minutes = static_cast<uint16_t>(*v);
      else return std::nullopt;
      break;
    case 'm': case 'M':
      if (auto v = AskNumber(box, "Minutes a month: ", 0, 65535)) c.month_minutes = static_cast<uint16_t>(*v);
      else return std::nullopt;
      break;
    case 'p': case 'P':
      c.set_flags = kAccountNewPassword;
      break;
    case 'k': case 'K':
      if (AccountFlags(u) & kAccountLocked) c.clear_flags = kAccountLocked;
      else c.set_flags = kAccountLocked;
      break;
    default:
      return std::nullopt;
  }
  return c;
}

// Only the first field found set is described; ChangeForKey and DeleteAccount each set one, so the
// text matches the change.
std::string Describe(const AccountChange& c, const std::string& name) {
  if (c.level) return name + "'s level is now " + std::to_string(*c.level);
  if (c.day_minutes) return name + " has " + std::to_string(*c.day_minutes) + " minutes a day";
  if (c.month_minutes) return name + " has " + std::to_string(*c.month_minutes) + " minutes a month";
  if (c.set_flags & kAccountNewPassword) return name + " chooses a new password at the next log-on";
  if (c.set_flags & kAccountLocked) return name + "'s account is locked";
  if (c.clear_flags & kAccountLocked) return name + "'s account is unlocked";
  if (c.set_flags & kAccountDeleted) return name + "'s account is deleted";
  return name + " changed";
}

// Delete asks again first; true when the account is gone.
bool DeleteAccount(BoardServices& board, ConsoleBox& box, const std::string& name) {
  // Row 11 is overwritten by the question; on Esc it is blanked again and the account stays.
  box.Text(11, "Delete " + name + "? Enter deletes, Esc keeps it.");
  if (!ConsoleBox::Confirm()) {
    box.Text(11, std::string(static_cast<size_t>(box.inner_width() - 2), ' '));
    return false;
  }
  AccountChange c;
  c.set_flags = kAccountDeleted;
  std::string error;
  // When storing fails, only the error is logged, and false keeps the editor open on the account.
  if (!ChangeAccount(board, name, c, &error)) {
    board.Log("User editor: " + error);
    return false;
  }
  board.Log(Describe(c, name));
  return true;
}

void EditAccount(BoardServices& board, std::string name) {
  ConsoleBox box(kBoxWidth, 15, 5, " User " + name + " ");
  for (;;) {
    // Reading again every round shows each change just stored. Once the account is deleted it is
    // no longer found, which ends the editor.
    const std::optional<UserRecord> u = FindAccount(board, name);
    if (!u) return;
    // A caller on line: the line's record is the newer (this call counted).
    const int line = LineOfAccount(board, u->UserName);
    // The stored record is still the one passed to ChangeForKey, so the lock toggle follows the
    // stored flags.
    ShowRecord(board, box, line >= 0 ? *board.installation().User(line) : *u);
    const int16_t key = SCRGETKEY(0);
    // Esc, a negative key, or a stopping board all leave the editor.
    if (key == platform::kKeyEscape || key < 0 || board.stopping()) return;
    if (key == 'x' || key == 'X') {
      if (DeleteAccount(board, box, name)) return;
      continue;
    }
    const std::optional<AccountChange> change = ChangeForKey(box, key, *u);
    if (!change) continue;
    std::string error;
    board.Log(ChangeAccount(board, name, *change, &error) ? Describe(*change, name) : "User editor: " + error);
  }
}

std::string ListRow(const UserRecord& u) {
  // The name is cut or padded to 29 characters, and the level and call count are right-aligned, so
  // the columns line up under the heading row.
  char row[96];
  snprintf(row, sizeof row, "%-29.29s %3d %6d  %s", u.UserName, u.UserSecurity, CallCount(u),
           LocalTimeText(LastCallTime(u)).c_str());
  return row;
}

void ListAccountsDialogue(BoardServices& board, AccountOrder order) {
  const std::vector<UserRecord> accounts = ListAccounts(board, order);
  // Ceiling division with at least one page: 31 accounts give (31+14)/15 = 3 pages, and 0 accounts
  // give 1.
  const int pages = std::max<int>(1, static_cast<int>((accounts.size() + kListRows - 1) / kListRows));
  ConsoleBox box(72, kListRows + 4, 3,
                 order == AccountOrder::kByName ? " Users by Name " : " Users by Last Call ");
  for (int page = 0;;) {
    box.Text(0, "Name                          Lvl  Calls  Last call");
    for (int i = 0; i < kListRows; ++i) {
      const size_t at = static_cast<size_t>(page * kListRows + i);
      // Rows past the end of the list are blank but padded, so the last page clears rows left from
      // the page before.
      std::string row = at < accounts.size() ? ListRow(accounts[at]) : std::string();
      row.resize(static_cast<size_t>(box.inner_width() - 2), ' ');
      box.Text(1 + i, row);
    }
    box.Text(kListRows + 1, "Page " + std::to_string(page + 1) + " of " + std::to_string(pages) +
                                ", " + std::to_string(accounts.size()) + " users. PgDn/PgUp, Esc   ");
    const int16_t key = SCRGETKEY(0);
    if (key == platform::kKeyEscape || key == platform::kKeyEnter || key < 0) return;
    // Paging is clamped to the first and last page, so a key past either end keeps the page shown.
    if (key == platform::kKeyPgDn || key == platform::kKeyDown) page = std::min(page + 1, pages - 1);
    if (key == platform::kKeyPgUp || key == platform::kKeyUp) page = std::max(page - 1, 0);
  }
}

}  // namespace

void UserEditorDialogue(BoardServices& board) {
  std::optional<std::string> name;
  {
    // Each box lives only inside its own block, so it ends before the next dialogue opens.
    ConsoleBox box(kBoxWidth, 4, 6, " User Editor ");
    box.Text(1, "Enter alone lists the users.");
    name = box.Field(0, "Name: ", 29);
  }
  if (!name) return;
  // An empty or all-blank name asks for the list instead.
  if (name->find_first_not_of(' ') == std::string::npos) {
    std::optional<std::string> order;
    {
      ConsoleBox box(kBoxWidth, 3, 6, " List Users ");
      order = box.Field(0, "Sort by N)ame or L)ast call: ", 1, "A");
    }
    if (order && !order->empty()) {
      // Only L or l sorts by last call; any other answer sorts by name.
      ListAccountsDialogue(board, (*order)[0] == 'L' || (*order)[0] == 'l' ? AccountOrder::kByLastCall
                                                                            : AccountOrder::kByName);
    }
    return;
  }
  const std::optional<UserRecord> u = FindAccount(board, *name);
  if (!u) {
    board.Log("User editor: no account " + NameForm(*name));
    return;
  }
  // The stored name is passed on, so every later lookup and log line uses the stored form,
  // whatever the sysop typed.
  EditAccount(board, u->UserName);
}

}  // namespace host
