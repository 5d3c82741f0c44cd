// A caller's call, in this order: the terminal questions and the banner;
// log-on and sign-up; the start of the call (allowance, notices to the other
// callers); the main menu; log-off; Run, which strings them together.
#include "host/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/account_logon.h"
#include "host/caller_chat.h"
#include "host/caller_prompts.h"
#include "host/caller_settings.h"
#include "host/caller_where.h"
#include "host/doors.h"
#include "host/file_areas.h"
#include "host/menus.h"
#include "host/message_areas.h"
#include "host/password.h"
#include "host/shared_words.h"
#include "host/user_fields.h"
#include "linesvc.h"
#include "nodelink.h"
#include "platform/clock.h"
#include "recstore.h"

namespace host {
namespace {

constexpr int kMaxAttempts = 3;
constexpr size_t kMinPassword = 6;
constexpr int32_t kSysopMinutes = 24 * 60;

class Session {
 public:
  Session(BoardServices& board, const CallerLine& line)
      : board_(board),
        inst_(board.installation()),
        line_(line),
        n_(line.number),
        io_(line.block, CallerPrompts::Rule::kUntilLost),
        b_(line.block) {}

  void Run();

 private:
  void Colour(const std::string& text, int16_t colour) { io_.Colour(text, colour); }
  bool AskTerminal();
  void Banner();
  bool LogOn();
  bool LogOnAs(const std::string& name);
  bool FailedLogOn(const std::string& name);
  bool WaitAfterFailure(int seconds);
  static std::string Minutes(int64_t seconds);
  bool SignUp();
  bool StartCall(UserRecord* rec);
  void MainMenu();
  void LogOff(bool said_goodbye);
  void StoreRecordAfterCall();
  void Notice(PageKind kind);
  int32_t MinutesLeft(const UserRecord& rec) const;

  BoardServices& board_;
  install::Installation& inst_;
  const CallerLine& line_;
  int n_;
  CallerPrompts io_;  // before log-on: asks until answered or the call is lost
  LineBlock* b_;
  uint8_t colour_ = kUserColorAnsi;
  uint8_t page_length_ = 24;
  bool new_account_ = false;  // signed up in this call
};

// ---- Terminal questions and banner ----

bool Session::AskTerminal() {
  TerminalChoice choice;
  if (!TerminalFromFront(line_, &choice) && !host::AskTerminal(io_, line_, &choice)) return false;
  colour_ = choice.colour;
  page_length_ = choice.page_length;
  return true;
}

// A banner in the PC's box-drawing characters (CP437 bytes; the bridge turns
// them into UTF-8 for callers who asked for it).
void Session::Banner() {
  const std::string title = "    Vantrel/2 Bulletin Board System    ";
  const std::string bar(title.size(), '\xCD');  // the box is as wide as its title
  Colour("\n\r\xC9" + bar + "\xBB\n\r\xBA" + title + "\xBA\n\r\xC8" + bar + "\xBC\n\r",
         kColourBrightCyan);
}

// ---- Log-on and sign-up ----

// The caller waits after a failed log-on; false when the call ended meanwhile.
bool Session::WaitAfterFailure(int seconds) {
  constexpr auto kSlice = std::chrono::milliseconds(100);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (board_.stopping() || !SERCONNECTED(b_) || LoadCallState(b_) == kCallStateNone) return false;
    std::this_thread::sleep_for(kSlice);
  }
  return true;
}

std::string Session::Minutes(int64_t seconds) {
  const int64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// A wrong name or password: counted against the name and the caller's
// address, paid for with a wait; false when the call is to end (a lock, or
// the call ended during the wait).
bool Session::FailedLogOn(const std::string& name) {
  LogOnGuard& guard = board_.logon_guard();
  const LogOnGuard::Verdict v = guard.RecordFailure(name, line_.address, platform::Now());
  const std::string from = line_.address.empty() ? "" : " from " + line_.address;
  board_.Log("Failed log-on on line " + std::to_string(n_) + from);
  const int64_t lock = guard.policy().lockout_seconds;
  if (v.account_locked) board_.Log("Log-ons as " + name + " locked for " + Minutes(lock) + " (failed log-ons)");
  if (v.address_locked) board_.Log("Address " + line_.address + " locked for " + Minutes(lock) + " (failed log-ons)");
  if (v.delay_seconds > 0 && !WaitAfterFailure(v.delay_seconds)) return false;
  Colour("Unknown name or wrong password.\n\r", kColourBrightRed);
  if (v.address_locked) {
    Colour("Too many failed log-ons from your address: it is locked for " + Minutes(lock) + ".\n\r",
           kColourBrightRed);
    return false;
  }
  if (v.account_locked) {
    Colour("Too many failed log-ons: this name is locked for " + Minutes(lock) + ".\n\r", kColourBrightRed);
    return false;
  }
  return true;
}

// An account whose password the caller's front has checked (SSH).
bool Session::LogOnAs(const std::string& name) {
  UserRecord rec{};
  if (UDBFINDUSER(&rec, 0, name.c_str(), 0, board_.user_db()) != 0 || AccountGone(rec) || name != rec.UserName) {
    Colour("Unknown name.\n\r", kColourBrightRed);
    return false;
  }
  if (RefusedAsLocked(io_, rec) || !NewPasswordIfDue(board_, io_, &rec, kMinPassword)) return false;
  return StartCall(&rec);
}

bool Session::LogOn() {
  if (line_.front.sign_up) {
    new_account_ = true;
    return SignUp();
  }
  if (!line_.front.account.empty()) return LogOnAs(line_.front.account);
  LogOnGuard& guard = board_.logon_guard();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name;
    if (!io_.Line("\n\rYour name, or NEW to sign up: ", &name, 29)) return false;
    name = NameForm(name);
    if (name.empty()) {
      --attempt;
      continue;
    }
    if (name == "New") {
      new_account_ = true;
      return SignUp();
    }
    // A locked name is refused before its password is asked for.
    if (const int64_t locked = guard.AccountLockedFor(name, platform::Now()); locked > 0) {
      Colour("This name is locked after too many failed log-ons. Please try again in " + Minutes(locked) +
                 ".\n\r",
             kColourBrightRed);
      return false;
    }
    std::string password;
    if (!io_.Secret("Password: ", &password)) return false;
    UserRecord rec{};
    const bool found = UDBFINDUSER(&rec, 0, name.c_str(), 0, board_.user_db()) == 0 && !AccountGone(rec);
    // The key is only the first 8 characters: the whole name must match too.
    // An unknown name costs a hash check all the same, so the time of the
    // answer does not tell it from a wrong password.
    const bool matches = VerifyPassword(password, found ? PasswordHashOf(rec) : DecoyHash());
    const bool ok = found && name == rec.UserName && matches;
    explicit_bzero(password.data(), password.size());
    if (ok) {
      guard.RecordSuccess(name);
      if (RefusedAsLocked(io_, rec) || !NewPasswordIfDue(board_, io_, &rec, kMinPassword)) return false;
      return StartCall(&rec);
    }
    if (!FailedLogOn(name)) return false;
  }
  Colour("\n\rToo many failed attempts. Goodbye.\n\r", kColourBrightRed);
  return false;
}

bool Session::SignUp() {
  std::string name, typed;
  bool reuse = false;  // a deleted account's record takes the new one
  for (;;) {
    if (!io_.Line("\n\rChoose your name (2 to 29 characters): ", &name, 29)) return false;
    typed = TrimmedName(name);
    name = NameForm(name);
    UserRecord existing{};
    if (name.size() < 2 || name == "New") {
      Colour("That name cannot be used.\n\r", kColourBrightRed);
    } else if (UDBFINDUSER(&existing, 0, name.c_str(), 0, board_.user_db()) == 0 && !AccountGone(existing)) {
      Colour("That name is taken (names must differ in their first 8 letters).\n\r", kColourBrightRed);
    } else {
      reuse = UDBFINDUSER(&existing, 0, name.c_str(), 0, board_.user_db()) == 0;
      break;
    }
  }
  std::string password, again;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return false;
    if (!io_.Secret("Choose a password (at least 6 characters): ", &password)) return false;
    if (password.size() < kMinPassword) {
      Colour("Too short.\n\r", kColourBrightRed);
      continue;
    }
    if (!io_.Secret("Type it again: ", &again)) return false;
    if (again == password) break;
    Colour("The two do not match.\n\r", kColourBrightRed);
  }
  std::string city, state;
  if (!io_.Line("Your city: ", &city, 15)) return false;
  if (!io_.Line("State or country (Enter to leave it out): ", &state, 23)) return false;
  int32_t born = 0;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string date;
    if (!io_.Line("Birth date for your age in the who list, YYYY-MM-DD (Enter to leave it out): ", &date, 10)) {
      return false;
    }
    if (date.find_first_not_of(' ') == std::string::npos) break;
    born = ParseBirthDate(date, LocalDayNumber(platform::Now()));
    if (born != 0) break;
    Colour("That is not a date (for example 1984-07-21).\n\r", kColourBrightRed);
  }

  UserRecord rec{};
  memcpy(rec.UserName, name.data(), name.size());
  snprintf(rec.UserCity, sizeof rec.UserCity, "%s", city.c_str());
  snprintf(rec.UserState, sizeof rec.UserState, "%s", state.c_str());
  SetBirthDate(&rec, born);
  SetTypedName(&rec, typed);
  const Settings& s = board_.settings();
  rec.UserSecurity = s.new_user_security;
  rec.UserDayLimit = s.day_minutes;
  rec.UserMonthLimit = s.month_minutes;
  rec.UserSex = 1;
  const std::string hash = HashPassword(password);
  explicit_bzero(password.data(), password.size());
  explicit_bzero(again.data(), again.size());
  if (hash.empty() || !SetPasswordHash(&rec, hash)) {
    Colour("Sorry, your account could not be made.\n\r", kColourBrightRed);
    return false;
  }
  const int16_t r = reuse ? UDBUPDATEUSER(&rec, board_.user_db()) : UDBADDUSER(&rec, board_.user_db());
  if (r != 0) {
    Colour("Sorry, your account could not be stored (error " + std::to_string(r) + ").\n\r",
           kColourBrightRed);
    return false;
  }
  board_.Log("New user " + name + " on line " + std::to_string(n_));
  Colour("\n\rWelcome aboard, " + DisplayName(rec) + "!\n\r", kColourBrightGreen);
  return StartCall(&rec);
}

// ---- The start of the call ----

int32_t Session::MinutesLeft(const UserRecord& rec) const {
  if (rec.UserSecurity >= kSysopSecurity) return kSysopMinutes;
  if (inst_.Gis()->MonthlyTime) return int32_t{rec.UserMonthLimit} - rec.UserMonthUsed;
  return int32_t{rec.UserDayLimit} - rec.UserDayUsed;
}

bool Session::StartCall(UserRecord* rec) {
  const int32_t now = platform::Now();
  const int32_t today = LocalDayNumber(now);
  if (LastCallDay(*rec) != today) {
    // A new day; a new month too when the calendar month changed.
    rec->UserDayUsed = 0;
    if (!SameMonth(LastCallDay(*rec), today)) rec->UserMonthUsed = 0;
    SetLastCallDay(rec, today);
  }
  rec->UserColor = colour_;
  rec->UserPageLength = page_length_;
  // The age the who list shows, from the birth date when one was given.
  if (const int32_t born = BirthDate(*rec); born != 0) {
    rec->UserAge = static_cast<uint8_t>(std::clamp(AgeOn(born, today), 0, 255));
  }
  const AccountsOnline::Claim claim =
      board_.accounts().Take(rec->UserName, n_, board_.settings().same_account_twice, now);
  if (!claim.granted) {
    Colour("\n\rYou are already on line " + std::to_string(claim.other_line) + ".\n\r", kColourBrightRed);
    board_.Log(std::string(rec->UserName) + " refused on line " + std::to_string(n_) + ": already on line " +
               std::to_string(claim.other_line));
    return false;
  }
  // The account's calls on other lines use its allowance too.
  const int32_t left = MinutesLeft(*rec) - static_cast<int32_t>((claim.other_seconds + 59) / 60);
  if (left <= 0) {
    Colour("\n\rYou have used all of your time. Please call again later.\n\r", kColourBrightRed);
    return false;
  }
  NoteCallStarted(rec, now);
  *line_.user = *rec;
  b_->LogonTime = now;
  b_->TimeCredit = 0;
  b_->CallEnd = now + left * 60;
  ClearCallFlags(b_);
  lineword::ListingMode::Store(b_, 0);  // listed, until a sysop hides
  b_->TimeWarned = 0;
  b_->MonthLimit = inst_.Gis()->MonthlyTime ? 1 : 0;
  // After CallEnd: the board's tick reads it when it sees the state.
  StoreCallState(b_, kCallStateLoggedOn);
  board_.CallerLoggedOn(n_, DisplayName(*rec).c_str());
  Notice(kNoticeLoggedOn);
  Colour("\n\rHello, " + DisplayName(*rec) + ". You have " + std::to_string(left) +
             " minutes for this call.\n\r",
         kColourBrightCyan);
  return true;
}

// Log-on and log-off notices to every other caller: the line number is the text.
void Session::Notice(PageKind kind) {
  char text[8];
  snprintf(text, sizeof text, "%d", n_);
  LineBlock* lines = inst_.Block(0);
  for (int i = 0; i < inst_.lines(); ++i) {
    // Other lines' threads change their CallState meanwhile: read as one word.
    if (i != n_ && LoadCallState(inst_.Block(i)) == kCallStateLoggedOn) USEADDPAGE(text, static_cast<int16_t>(i), kind, b_, lines);
  }
}

// ---- The main menu and log-off ----

// The main menu: after it, the call is over.
void Session::MainMenu() {
  LineBlock* lines = inst_.Block(0);
  MenuLook look;
  look.help_column = 22;
  look.help_footer =
      "Commands can be typed ahead: W;T runs both. At menus and in the editor:\n\r"
      "/W who, /P page, /T time, /OFF log off.\n\r"
      "C asks a caller to chat; their C takes it up. Esc or /quit ends a chat.\n\r";
  const Menu menu(
      {
          {'M', "Messages", "message areas", Stay([this] {
             const WhereScope where(board_, b_, kWhereMessages);
             MessageMenu(board_, line_);
           })},
          {'F', "Files", "file areas", Stay([this] {
             const WhereScope where(board_, b_, kWhereFiles);
             FileMenu(board_, line_);
           })},
          {'W', "Who is on", "who is online", Stay([this, lines] { GLOUSERSON(lines, b_); })},
          {'P', "Page", "page another caller", Stay([this, lines] { GLOPAGEUSER(lines, b_); })},
          {'T', "Time", "time left", Stay([this, lines] { GLOTIMELEFT(lines, b_); })},
          {'D', "Doors", "doors (games and more)", Stay([this] { DoorMenu(board_, line_); })},
          {'S', "Settings", "your password, terminal, city and pages", Stay([this] { SettingsMenu(board_, line_); })},
          {'G', "Goodbye", "goodbye (log off)",
           [this] {
             LogOff(true);
             return MenuStep::kLeave;
           }},
          // After G: the prompt's first line keeps the commands it had.
          {'C', "Chat", "chat with another caller", Stay([this] { ChatCommand(board_, line_); })},
          {'V', "View a line", "watch another caller's line (Esc or Q stops)", Stay([this] { WatchCommand(board_, line_); }), true},
      },
      look);
  CallerPrompts io(b_);  // from here on within the call's time
  SetWhere(board_, b_, kWhereMainMenu);
  const bool sysop = n_ == 0 || line_.user->UserSecurity >= board_.settings().sysop_security;
  if (!menu.Run(io, sysop)) LogOff(false);
}

// Stores the caller's record with this call's minutes added. The minutes
// used so far are read from the stored record when it is of the same day:
// a call of the same account on another line may have ended meanwhile and
// added its own.
void Session::StoreRecordAfterCall() {
  std::lock_guard lock(board_.accounts().record_mutex());
  UserRecord rec = *line_.user;
  UserRecord stored{};
  if (UDBFINDUSER(&stored, 0, rec.UserName, 0, board_.user_db()) == 0 &&
      strcmp(stored.UserName, rec.UserName) == 0 && LastCallDay(stored) == LastCallDay(rec)) {
    rec.UserDayUsed = stored.UserDayUsed;
    rec.UserMonthUsed = stored.UserMonthUsed;
  }
  const int32_t seconds = platform::Now() - b_->LogonTime;
  const auto minutes = static_cast<uint16_t>(seconds > 0 ? (seconds + 59) / 60 : 0);
  rec.UserDayUsed = static_cast<uint16_t>(rec.UserDayUsed + minutes);
  rec.UserMonthUsed = static_cast<uint16_t>(rec.UserMonthUsed + minutes);
  AddMinutesUsed(&rec, minutes);
  // The line's copy gets only what changed: other lines' who lists and
  // pages read its other fields while the caller is still on line.
  line_.user->UserDayUsed = rec.UserDayUsed;
  line_.user->UserMonthUsed = rec.UserMonthUsed;
  AddMinutesUsed(line_.user, minutes);
  const int16_t r = UDBUPDATEUSER(&rec, board_.user_db());
  if (r != 0) board_.Log("Could not store " + std::string(rec.UserName) + ": error " + std::to_string(r));
}

void Session::LogOff(bool said_goodbye) {
  StoreRecordAfterCall();
  const UserRecord& rec = *line_.user;
  // Pages still waiting are shown before the caller goes: the board's
  // shutdown notice among them, when it ended the call where none are shown.
  if (SERCONNECTED(b_)) USEDISPLAYPAGE(b_);
  if (said_goodbye && SERCONNECTED(b_)) {
    Colour("\n\rGoodbye, " + DisplayName(rec) + ". Call again soon!\n\r", kColourBrightCyan);
  }
  board_.CallerLoggedOff(n_, DisplayName(rec).c_str());
  StoreCallState(b_, kCallStateNone);
  // Told only once the caller is off: who reads the notice and asks who is
  // online does not find the caller listed.
  Notice(kNoticeLoggedOff);
}

// ---- The whole call ----

void Session::Run() {
  // Until log-on, CallEnd is the end of the time to log on; it is set
  // before the state, which the board's tick reads first.
  const int32_t now = platform::Now();
  b_->LogonTime = now;
  b_->TimeCredit = 0;
  b_->CallEnd = now + board_.settings().login_seconds;
  StoreCallState(b_, kCallStateConnected);
  memset(line_.user, 0, sizeof(UserRecord));
  ClearWhere(b_);
  line_.user->UserColor = kUserColorNone;
  Colour("\n\r\n\rVantrel/2 Bulletin Board System\n\r", kColourBrightWhite);
  if (AskTerminal()) {
    Banner();
    if (LogOn()) {
      if (!new_account_) MailNotice(board_, line_);
      MainMenu();
    }
  }
  EndCallerLinks(b_);  // a chat or watch with another line ends with the call
  board_.accounts().Give(n_);
  StoreCallState(b_, kCallStateNone);
  ClearWhere(b_);
}

}  // namespace

void RunCallerSession(BoardServices& board, const CallerLine& line) {
  Session session(board, line);
  session.Run();
}

}  // namespace host
