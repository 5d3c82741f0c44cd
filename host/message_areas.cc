// The message areas, in this order: record fields and header dates; the
// MessageAreas class; its menus (the area menu and the reading prompt, as
// tables); areas (opening, counting, choosing); reading (one message,
// browsing, from a number, new messages, the caller's mail); writing.
#include "host/message_areas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/caller_prompts.h"
#include "host/caller_where.h"
#include "host/menus.h"
#include "host/user_fields.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "recstore.h"

namespace host {
namespace {

// ---- Record fields, reply subjects, header dates ----

constexpr size_t kNameField = sizeof(MessageRecord{}.MsgKeyName) - 1;  // 15
constexpr size_t kTitleField = sizeof(MessageRecord{}.MsgTitle) - 1;   // 59
constexpr int16_t kMaxLines = 99;
constexpr size_t kNameKey = 8;  // the part of a name the area's name index orders by
constexpr char kEveryone[] = "All";

using Step = std::function<std::optional<MessageRecord>(const MessageRecord& from, bool forward)>;

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

void CopyField(char* field, size_t size, const std::string& text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// What the line editor hands over, given back to the library that made it.
struct LinesFree {
  void operator()(LNTYPE* list) const { FREELNTYPE(list); }
};
struct TextFree {
  void operator()(char* text) const { FREETXTBUFF(text); }
};
using Lines = std::unique_ptr<LNTYPE, LinesFree>;
using Text = std::unique_ptr<char, TextFree>;

std::string ReplySubject(const std::string& subject) {
  if (subject.rfind("Re: ", 0) == 0) return subject;
  return "Re: " + subject;
}

// A message header's date, with the whole year ("12-Dec-2026 19:45").
std::string Date(int32_t when) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  CalendarDate date{};
  ClockTime time{};
  UNIXTODOS(when, &date, &time);
  const int month = date.Month >= 1 && date.Month <= 12 ? date.Month - 1 : 0;
  char text[32];
  snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d", date.Day, kMonths[month], date.Year,
           time.Hour, time.Minute);
  return text;
}

// ---- The message areas of one call ----

class MessageAreas {
 public:
  MessageAreas(BoardServices& board, const CallerLine& line)
      : board_(board),
        io_(line.block),
        b_(line.block),
        user_(line.user),
        areas_(board.settings().message_areas) {
    if (areas_.empty()) areas_.push_back({1, "General"});
  }

  ~MessageAreas() { CloseArea(); }
  MessageAreas(const MessageAreas&) = delete;
  MessageAreas& operator=(const MessageAreas&) = delete;

  void Run();

 private:
  // The commands while reading: the area menu's help explains them too.
  Menu ReadingMenu();
  Menu AreaMenu();
  const AreaSetting& area() const { return areas_[current_]; }
  bool OpenArea(size_t index);
  void CloseArea();
  // (new, total) for the caller in an open area.
  std::pair<int32_t, int32_t> Counts(int16_t handle, int number) const;
  void Summary();
  void ChooseArea();
  void Read();
  void ReadNew();
  void ReadYours();
  void Browse(MessageRecord first, Step step);
  // The next (or previous) message while reading; leaves after the last.
  MenuStep Move(bool forward);
  void Write(std::string to, std::string subject);
  bool Show(const MessageRecord& m);
  std::optional<MessageRecord> Find(FindMode mode, int32_t number) const;
  std::optional<MessageRecord> First() const;

  BoardServices& board_;
  CallerPrompts io_;
  LineBlock* b_;
  UserRecord* user_;
  std::vector<AreaSetting> areas_;
  size_t current_ = 0;
  int16_t handle_ = -1;
  MessageRecord reading_{};  // the message shown last while reading
  Step step_;                // how reading moves on from it
  const Menu reading_menu_ = ReadingMenu();
  const Menu menu_ = AreaMenu();
};

// ---- The menus ----

Menu MessageAreas::ReadingMenu() {
  MenuLook look;
  look.help_key = false;
  look.enter_key = 'N';
  return Menu({{'N', "Next", "next", [this] { return Move(true); }},
               {'P', "Previous", "previous", [this] { return Move(false); }},
               {'R', "Reply", "reply", Stay([this] {
                  Write(Field(reading_.MsgOtherName, sizeof reading_.MsgOtherName),
                        ReplySubject(Field(reading_.MsgTitle, sizeof reading_.MsgTitle)));
                })},
               {'Q', "Quit reading", "quit", nullptr}},
              look);
}

Menu MessageAreas::AreaMenu() {
  MenuLook look;
  look.help_column = 29;
  look.help_footer = "While reading: Enter or " + reading_menu_.KeyList() + ".\n\r";
  return Menu({{'A', "Areas", "choose a message area", Stay([this] { ChooseArea(); })},
               {'R', "Read", "read from a message number", Stay([this] { Read(); })},
               {'N', "New", "new messages since your last visit", Stay([this] { ReadNew(); })},
               {'W', "Write", "write a message", Stay([this] { Write("", ""); })},
               {'Y', "Your mail", "messages addressed to you", Stay([this] { ReadYours(); })},
               {'Q', "Quit", "back to the main menu", nullptr}},
              look);
}

void MessageAreas::Run() {
  if (!OpenArea(0)) return;
  Summary();
  menu_.Run(io_, false);
}

// ---- Areas: opening, counting, choosing ----

bool MessageAreas::OpenArea(size_t index) {
  CloseArea();
  int16_t handle = -1;
  const int16_t rc = MDBOPEN(nullptr, static_cast<int16_t>(areas_[index].number), 1, &handle);
  if (rc != 0) {
    if (rc == kStoreTextFileFailed) MDBCLOSE(handle);  // the slot is held though the text file failed
    io_.Colour("Message area " + areas_[index].name + " cannot be opened now (error " +
                   std::to_string(rc) + ").\n\r",
               kColourBrightRed);
    return false;
  }
  handle_ = handle;
  current_ = index;
  return true;
}

void MessageAreas::CloseArea() {
  if (handle_ >= 0) MDBCLOSE(handle_);
  handle_ = -1;
}

std::pair<int32_t, int32_t> MessageAreas::Counts(int16_t handle, int number) const {
  int32_t result[2] = {0, 0};
  if (MDBQUERY(kMessageQueryCount, LastRead(*user_, number), result, handle) != 0) return {0, 0};
  return {std::max(result[0], 0), result[1]};
}

void MessageAreas::Summary() {
  const auto [fresh, total] = Counts(handle_, area().number);
  io_.Colour("\n\rArea " + std::to_string(area().number) + " " + area().name + ": " +
                 std::to_string(fresh) + " new of " + std::to_string(total) + " messages.\n\r",
             kColourBrightCyan);
}

void MessageAreas::ChooseArea() {
  io_.Colour("\n\rMessage areas:\n\r", kColourBrightWhite);
  for (const AreaSetting& a : areas_) {
    std::pair<int32_t, int32_t> counts{0, 0};
    int16_t handle = -1;
    if (a.number == area().number && handle_ >= 0) {
      counts = Counts(handle_, a.number);
    } else if (const int16_t rc = MDBOPEN(nullptr, static_cast<int16_t>(a.number), 1, &handle);
               rc == kStoreOk || rc == kStoreTextFileFailed) {
      if (rc == 0) counts = Counts(handle, a.number);
      MDBCLOSE(handle);
    }
    char row[96];
    snprintf(row, sizeof row, "%4d  %-30.30s %5d new of %d\n\r", a.number, a.name.c_str(),
             counts.first, counts.second);
    if (!io_.Colour(row, kColourBrightGreen)) break;
  }
  const std::optional<size_t> chosen = AskForArea(io_, areas_);
  if (!chosen) return;
  const size_t before = current_;
  if (!OpenArea(*chosen)) OpenArea(before);
  Summary();
}

// ---- Reading ----

std::optional<MessageRecord> MessageAreas::Find(FindMode mode, int32_t number) const {
  MessageRecord m{};
  if (MDBFIND(&m, 0, &number, kMessageByNumber, mode, handle_) != 0) return std::nullopt;
  return m;
}

std::optional<MessageRecord> MessageAreas::First() const {
  MessageRecord m{};
  if (MDBFINDSEQ(&m, kWalkFirst, kMessageByNumber, handle_) != 0) return std::nullopt;
  return m;
}

// The header and the text of one message; the caller's last-read pointer
// moves on when it is past it. False when the caller stopped the listing.
bool MessageAreas::Show(const MessageRecord& m) {
  int32_t counts[2] = {0, 0};
  MDBQUERY(kMessageQueryCount, 0, counts, handle_);
  const std::string header =
      "\n\rMessage " + std::to_string(m.MsgNumber) + " of " + std::to_string(counts[1]) + " in " +
      area().name + "\n\rDate:    " + Date(m.MsgTime) + "\n\rFrom:    " +
      Field(m.MsgOtherName, sizeof m.MsgOtherName) + "\n\rTo:      " +
      Field(m.MsgKeyName, sizeof m.MsgKeyName) + "\n\rSubject: " + Field(m.MsgTitle, sizeof m.MsgTitle) +
      "\n\r\n\r";
  bool go_on = io_.Colour(header, kColourBrightCyan);
  if (m.MsgTextLength > 0) {
    std::vector<char> text(m.MsgTextLength + size_t{1}, '\0');
    if (MDBREADTEXT(&m, text.data(), handle_) == 0) {
      go_on = io_.Colour(text.data(), kColourBrightGreen) && go_on;
    } else {
      io_.Colour("(The text of this message cannot be read.)\n\r", kColourBrightRed);
    }
  }
  if (m.MsgNumber > LastRead(*user_, area().number)) SetLastRead(user_, area().number, m.MsgNumber);
  return go_on;
}

// Shows messages one after another: Enter or N goes on, P goes back.
void MessageAreas::Browse(MessageRecord first, Step step) {
  const WhereScope where(board_, b_, kWhereReading);
  reading_ = first;
  step_ = std::move(step);
  Show(reading_);
  reading_menu_.Run(io_, false);
}

MenuStep MessageAreas::Move(bool forward) {
  const std::optional<MessageRecord> other = step_(reading_, forward);
  if (!other) {
    io_.Colour(forward ? "No more messages.\n\r" : "This is the first one.\n\r", kColourYellow);
    return forward ? MenuStep::kLeave : MenuStep::kStay;
  }
  reading_ = *other;
  Show(reading_);
  return MenuStep::kStay;
}

void MessageAreas::Read() {
  std::string answer;
  if (!io_.Command("Read from message number (Enter for the first): ", &answer, 8)) return;
  const int32_t number = NumberIn(answer, 0);
  const std::optional<MessageRecord> m = number > 0 ? Find(kFindAtOrAfter, number) : First();
  if (!m) {
    io_.Colour("There are no messages there.\n\r", kColourYellow);
    return;
  }
  Browse(*m, [this](const MessageRecord& from, bool forward) {
    return Find(forward ? kFindAfter : kFindBefore, from.MsgNumber);
  });
}

void MessageAreas::ReadNew() {
  const auto [fresh, total] = Counts(handle_, area().number);
  const std::optional<MessageRecord> m = Find(kFindAfter, LastRead(*user_, area().number));
  if (!m) {
    io_.Colour("No new messages in " + area().name + ".\n\r", kColourYellow);
    return;
  }
  io_.Colour(std::to_string(fresh) + " new of " + std::to_string(total) + " messages in " +
                 area().name + ".\n\r",
             kColourBrightCyan);
  Browse(*m, [this](const MessageRecord& from, bool forward) {
    return Find(forward ? kFindAfter : kFindBefore, from.MsgNumber);
  });
}

// Messages addressed to the caller: the area's name index orders by the first
// letters of the name, so the walk starts there and keeps the exact matches.
void MessageAreas::ReadYours() {
  std::string me = user_->UserName;
  if (me.size() > kNameField) me.resize(kNameField);
  std::vector<int32_t> numbers;
  MessageRecord m{};
  int16_t rc = MDBFIND(&m, 0, me.c_str(), kMessageByName, kFindAtOrAfter, handle_);
  while (rc == 0 && strncmp(m.MsgKeyName, me.c_str(), kNameKey) == 0) {
    if (Field(m.MsgKeyName, sizeof m.MsgKeyName) == me) numbers.push_back(m.MsgNumber);
    rc = MDBFINDSEQ(&m, kWalkNext, kMessageByName, handle_);
  }
  std::sort(numbers.begin(), numbers.end());
  if (numbers.empty()) {
    io_.Colour("No messages to you in " + area().name + ".\n\r", kColourYellow);
    return;
  }
  io_.Colour(std::to_string(numbers.size()) + (numbers.size() == 1 ? " message" : " messages") + " to you in " + area().name + ".\n\r",
             kColourBrightCyan);
  const std::optional<MessageRecord> start = Find(kFindEqual, numbers.front());
  if (!start) return;
  Browse(*start, [this, numbers](const MessageRecord& from, bool forward) -> std::optional<MessageRecord> {
    const int32_t number = from.MsgNumber;  // a copy: the packed record's field may be misaligned
    const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (forward) {
      const auto next = (at != numbers.end() && *at == number) ? at + 1 : at;
      if (next == numbers.end()) return std::nullopt;
      return Find(kFindEqual, *next);
    }
    if (at == numbers.begin()) return std::nullopt;
    return Find(kFindEqual, *(at - 1));
  });
}

// ---- Writing ----

// A new message: To and Subject (asked for when not given), the text with
// the line editor, then stored in the area.
void MessageAreas::Write(std::string to, std::string subject) {
  const WhereScope where(board_, b_, kWhereWriting);
  if (to.empty()) {
    if (!io_.Line("To (Enter for All): ", &to, 29)) return;
    to = NameForm(to);
    if (to.empty()) to = kEveryone;
    UserRecord addressee{};
    if (to != kEveryone &&
        (UDBFINDUSER(&addressee, 0, to.c_str(), 0, board_.user_db()) != 0 || to != addressee.UserName)) {
      io_.Colour("There is no caller named " + to + ".\n\r", kColourBrightRed);
      return;
    }
  }
  if (to.size() > kNameField) to.resize(kNameField);
  io_.Colour("To:      " + to + "\n\r", kColourBrightCyan);
  if (subject.empty()) {
    if (!io_.Line("Subject: ", &subject, static_cast<int16_t>(kTitleField))) return;
    if (subject.find_first_not_of(' ') == std::string::npos) {
      io_.Colour("A message needs a subject. Nothing was sent.\n\r", kColourYellow);
      return;
    }
  } else {
    io_.Colour("Subject: " + subject + "\n\r", kColourBrightCyan);
  }
  if (subject.size() > kTitleField) subject.resize(kTitleField);

  LNTYPE* edited = nullptr;
  const int16_t result = LINEEDIT(&edited, kMaxLines, b_);
  Lines lines(edited);
  if (result != 0 || !lines) {
    io_.Colour("\n\rNothing was sent.\n\r", kColourYellow);
    return;
  }
  int16_t line_count = 0, length = 0;
  char* joined = nullptr;
  LNTYPETOTXT(&line_count, &length, lines.get(), &joined);
  Text text(joined);
  lines.reset();
  if (!text) {
    io_.Colour("\n\rYour message could not be kept. Nothing was sent.\n\r", kColourBrightRed);
    return;
  }

  MessageRecord rec{};
  rec.MsgArea = static_cast<int16_t>(area().number);
  CopyField(rec.MsgKeyName, sizeof rec.MsgKeyName, to);
  CopyField(rec.MsgOtherName, sizeof rec.MsgOtherName, user_->UserName);
  CopyField(rec.MsgTitle, sizeof rec.MsgTitle, subject);
  rec.MsgTime = platform::Now();
  rec.MsgTextLength = static_cast<uint16_t>(length);
  const int16_t rc = MDBADD(&rec, text.get(), handle_);
  if (rc != 0) {
    io_.Colour("\n\rYour message could not be stored (error " + std::to_string(rc) + ").\n\r", kColourBrightRed);
    board_.Log("Message area " + std::to_string(area().number) + ": a message could not be stored (error " +
                std::to_string(rc) + ")");
    return;
  }
  board_.MessageWritten();
  io_.Colour("\n\rMessage " + std::to_string(rec.MsgNumber) + " is saved in " + area().name + ".\n\r",
             kColourBrightGreen);
}

}  // namespace

void MessageMenu(BoardServices& board, const CallerLine& line) {
  MessageAreas areas(board, line);
  areas.Run();
}

}  // namespace host
