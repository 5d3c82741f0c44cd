/*
 * Sets up the caller's terminal and runs the menu where callers change their own settings.
 * Terminal answers come either from questions or from what the caller's front reported, and both
 * paths put them into effect on the line at once. SettingsMenuRun ties the board, the line and one
 * prompt helper together for a single run of the menu, and each entry except Quit calls one of its
 * methods. Changes kept in the user database go through Store. Store rereads the stored record
 * under the accounts' record lock, applies the change there, writes it, and only then applies it
 * to the record on the line. Page refusals live with the board, keyed by line number, and the
 * listing mode lives in the line block, so neither touches the record.
 */
#include "host/caller_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/menus.h"
#include "line_words.h"
#include "host/password.h"
#include "host/user_fields.h"
#include "recstore.h"

namespace host {
namespace {

// Counted in bytes of the typed answer; a shorter password is refused before it is asked for a
// second time.
constexpr size_t kMinPassword = 6;

// The prompt helper uses the default rule, so every question gives up once the call ends or runs
// out of time.
class SettingsMenuRun {
 public:
  SettingsMenuRun(BoardServices& board, const CallerLine& line) : board_(board), line_(line), io_(line.block) {}

  void Run() {
    const Menu menu({
        {'P', "Password", "change your password", Stay([this] { ChangePassword(); })},
        {'T', "Terminal", "colour, character set and screen length", Stay([this] { ChangeTerminal(); })},
        {'C', "City", "the city and state or country the who list shows", Stay([this] { ChangeCity(); })},
        {'I', "Ignore", "ignore a caller's pages, or hear them again", Stay([this] { Ignore(); })},
        {'N', "No pages", "no pages for now (on or off)", Stay([this] { NoPages(); })},
        {'L', "Listing", "hide from the who list, or be listed again (sysop)", Stay([this] { Hide(); }), true},
        {'Q', "Quit", "back to the main menu", {}},
    });
    // The summary is shown once, on entry; each change that succeeds shows its own Done line with
    // a fresh summary.
    io_.Colour("\n\rYour settings: " + Summary() + "\n\r", kColourBrightCyan);
    menu.Run(io_, Sysop());
  }

 private:
  // Builds one sentence, for example "ANSI colour, 24 lines a screen, no pages for now, ignoring
  // ANN, BOB." A page length of 0 reads as "no pauses". The city is read with strnlen, so a field
  // filled to its full size without a terminator is still read within bounds.
  std::string Summary() const {
    const UserRecord& u = *line_.user;
    std::string text = u.UserColor == kUserColorNone ? "no colour" : "ANSI colour";
    text += ", ";
    text += u.UserPageLength == 0 ? "no pauses" : std::to_string(u.UserPageLength) + " lines a screen";
    const std::string city(u.UserCity, strnlen(u.UserCity, sizeof u.UserCity));
    if (!city.empty()) text += ", calling from " + city;
    if (board_.page_refusals().NoPages(line_.number)) text += ", no pages for now";
    const std::vector<std::string> ignored = board_.page_refusals().Ignored(line_.number);
    for (size_t i = 0; i < ignored.size(); ++i) text += (i == 0 ? ", ignoring " : ", ") + ignored[i];
    return text + ".";
  }

  // Stores `change` in the caller's stored record and in the record on the
  // line. Only the changed fields are taken over: the stored record may hold
  // minutes a call of the same account on another line has added.
  template <class Change>
  bool Store(Change change) {
    // The lock is held across the find, the change and the update, so other writers taking this
    // mutex cannot update the record between this read and this write.
    std::lock_guard lock(board_.accounts().record_mutex());
    UserRecord stored{};
    const int16_t found = UDBFINDUSER(&stored, 0, line_.user->UserName, 0, board_.user_db());
    // A nonzero result and a record under another name are both treated as not found, and nothing
    // is changed.
    if (found != 0 || strcmp(stored.UserName, line_.user->UserName) != 0) {
      io_.Colour("Sorry, your record could not be found (error " + std::to_string(found) + ").\n\r",
                 kColourBrightRed);
      return false;
    }
    // The change runs twice: first on the stored copy, where false stops before anything is
    // written, and then on the line's record after the write succeeded, where its result is
    // ignored. It must therefore have the same effect both times.
    if (!change(&stored)) return false;
    const int16_t r = UDBUPDATEUSER(&stored, board_.user_db());
    if (r != 0) {
      io_.Colour("Sorry, the change could not be stored (error " + std::to_string(r) + ").\n\r",
                 kColourBrightRed);
      return false;
    }
    change(line_.user);
    return true;
  }

  void ChangePassword() {
    std::string current, fresh, again;
    if (!io_.Secret("Your current password: ", &current)) return;
    // The typed password is wiped as soon as it has been checked, whether it was right or not.
    const bool right = VerifyPassword(current, PasswordHashOf(*line_.user));
    explicit_bzero(current.data(), current.size());
    if (!right) {
      // Only the line number goes to the log, never the typed text.
      board_.Log("Wrong password at a password change on line " + std::to_string(line_.number));
      io_.Colour("That is not your password.\n\r", kColourBrightRed);
      return;
    }
    if (!io_.Secret("New password (at least 6 characters): ", &fresh)) return;
    const bool long_enough = fresh.size() >= kMinPassword;
    // A password that is too short is not asked for again, so again stays empty; the checks below
    // test long_enough first, so that case still gets the right message.
    if (long_enough && !io_.Secret("Type it again: ", &again)) return;
    const bool same = fresh == again;
    // Hashing happens only when both checks pass; an empty result from HashPassword is reported as
    // a failure further down.
    const std::string hash = long_enough && same ? HashPassword(fresh) : std::string();
    // Both typed copies are wiped before any message is shown or anything is stored, on every path
    // past this point.
    explicit_bzero(fresh.data(), fresh.size());
    explicit_bzero(again.data(), again.size());
    if (!long_enough) {
      io_.Colour("Too short; your password is unchanged.\n\r", kColourBrightRed);
    } else if (!same) {
      io_.Colour("The two do not match; your password is unchanged.\n\r", kColourBrightRed);
    } else if (hash.empty()) {
      io_.Colour("Sorry, the password could not be changed.\n\r", kColourBrightRed);
    } else if (Store([&](UserRecord* u) { return SetPasswordHash(u, hash); })) {
      board_.Log(std::string(line_.user->UserName) + " changed their password on line " +
                 std::to_string(line_.number));
      io_.Colour("Your password is changed.\n\r", kColourBrightGreen);
    }
  }

  void ChangeTerminal() {
    TerminalChoice choice;
    // AskTerminal changes the record on the line itself, so the summary already shows the new
    // colour and screen length.
    if (AskTerminal(io_, line_, &choice)) io_.Colour("Done: " + Summary() + "\n\r", kColourBrightGreen);
  }

  void ChangeCity() {
    std::string city, state;
    // The prompt lengths cap the answers; snprintf also cuts them to the fields' sizes and always
    // terminates them. An empty state is stored as empty.
    if (!io_.Line("Your city: ", &city, 15)) return;
    if (!io_.Line("State or country (Enter to leave it out): ", &state, 23)) return;
    if (Store([&](UserRecord* u) {
          std::snprintf(u->UserCity, sizeof u->UserCity, "%s", city.c_str());
          std::snprintf(u->UserState, sizeof u->UserState, "%s", state.c_str());
          return true;
        })) {
      io_.Colour("Done: " + Summary() + "\n\r", kColourBrightGreen);
    }
  }

  // Pages from one caller, by name, are refused for the rest of this call;
  // the same name again lets them through.
  void Ignore() {
    std::string typed;
    if (!io_.Line("Whose pages do you ignore (a name, or one you ignore to hear again)? ", &typed, 29)) return;
    const std::string name = NameForm(typed);
    // An answer that NameForm reduces to nothing ends the choice without a message.
    if (name.empty()) return;
    if (name == line_.user->UserName) {
      io_.Colour("That is you.\n\r", kColourBrightRed);
    } else if (board_.page_refusals().HearAgain(line_.number, name)) {
      io_.Colour("You hear " + name + "'s pages again.\n\r", kColourBrightGreen);
    } else {
      board_.page_refusals().Ignore(line_.number, name);
      io_.Colour(name + "'s pages are ignored for this call.\n\r", kColourBrightGreen);
    }
  }

  void NoPages() {
    // Returns the new state, so the message matches what now holds.
    const bool refused = board_.page_refusals().ToggleNoPages(line_.number);
    io_.Colour(refused ? "No pages reach you for now (the who list shows you with !).\n\r"
                         : "Pages reach you again.\n\r",
               kColourBrightGreen);
  }

  // The who list's level for seeing hidden callers may hide.
  bool Sysop() const { return line_.number == 0 || line_.user->UserSecurity >= kSysopSecurity; }

  void Hide() {
    if (!Sysop()) {
      io_.Colour("Only the sysop can hide from the who list.\n\r", kColourBrightRed);
      return;
    }
    // A stored 0 means listed and any other value counts as hidden, so one toggle from either
    // state switches between 0 and kListingHidden.
    const bool hidden = lineword::ListingMode::Load(line_.block) == 0;
    lineword::ListingMode::Store(line_.block, hidden ? kListingHidden : 0);
    io_.Colour(hidden ? "You are hidden from the who list (the sysop's level sees you, marked i).\n\r"
                      : "You are listed again.\n\r",
               kColourBrightGreen);
  }

  BoardServices& board_;
  const CallerLine& line_;
  CallerPrompts io_;
};

}  // namespace

// Each answer takes effect before the next question is asked, so if the call ends midway the
// earlier answers stay in effect.
bool AskTerminal(CallerPrompts& io, const CallerLine& line, TerminalChoice* choice) {
  std::string a;
  if (!io.Word("\n\rDoes your terminal show ANSI colour? [Y,n]: ", &a, 3)) return false;
  // Word upper-cases the answer, so "n" or "no" turn colour off; an empty answer or anything else
  // turns it on.
  choice->colour = (a.empty() || a[0] != 'N') ? kUserColorAnsi : kUserColorNone;
  line.user->UserColor = choice->colour;
  // Only asked where the line can translate; an empty answer or anything not starting with C picks
  // UTF-8.
  if (line.set_utf8) {
    if (!io.Word("Character set: [U]TF-8 or the PC's [C]P437? [U,c]: ", &a, 3)) return false;
    line.set_utf8(a.empty() || a[0] != 'C');
  }
  if (!io.Word("Screen length in lines, 0 for no pauses [24]: ", &a, 3)) return false;
  // An empty answer gives 24. atoi turns text such as "abc" into 0, which means no pauses, and
  // "-5" or "120" fall outside 0 to 99 and give 24.
  const int lines = a.empty() ? 24 : atoi(a.c_str());
  choice->page_length = static_cast<uint8_t>(lines < 0 || lines > 99 ? 24 : lines);
  line.user->UserPageLength = choice->page_length;
  // The More prompt follows the page length, so 0 turns pausing off for the line.
  line.block->MoreEnabled = choice->page_length > 0 ? 1 : 0;
  return true;
}

bool TerminalFromFront(const CallerLine& line, TerminalChoice* choice) {
  const CallerFront& front = line.front;
  // The rows value is optional and atomic. When it is missing or not positive, or the terminal is
  // not known, the function returns false and changes nothing.
  const int rows = front.rows ? front.rows->load() : 0;
  if (!front.terminal_known || rows <= 0) return false;
  choice->colour = front.ansi ? kUserColorAnsi : kUserColorNone;
  choice->page_length = PageLengthForRows(rows);
  line.user->UserColor = choice->colour;
  line.user->UserPageLength = choice->page_length;
  if (line.set_utf8) line.set_utf8(front.utf8);
  line.block->MoreEnabled = choice->page_length > 0 ? 1 : 0;
  return true;
}

void SettingsMenu(BoardServices& board, const CallerLine& line) { SettingsMenuRun(board, line).Run(); }

}  // namespace host
