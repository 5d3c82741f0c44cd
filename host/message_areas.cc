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
#include "host/message_fields.h"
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
        reader_{line.user->UserName, line.block->LineNo == 0 || line.user->UserSecurity >= board.settings().sysop_security},
        areas_(board.settings().message_areas) {
    if (areas_.empty()) areas_.push_back({1, "General"});
  }

  ~MessageAreas() { CloseArea(); }
  MessageAreas(const MessageAreas&) = delete;
  MessageAreas& operator=(const MessageAreas&) = delete;

  void Run();
  // At log-on: the new messages and the unread mail in every area; offers
  // to read the mail at once.
  void Notice();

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
  void ReadYours(bool unread_only = false);
  // The numbers of the messages to the caller in the open area.
  std::vector<int32_t> Mail(bool unread_only) const;
  void Delete();
  void Browse(MessageRecord first, Step step);
  // The next (or previous) message while reading; leaves after the last.
  MenuStep Move(bool forward);
  // A new message; `private_message` given (a reply, private when the
  // message it answers was) asks nothing about it.
  void Write(std::string to, std::string subject, std::optional<bool> private_message = std::nullopt);
  bool Show(const MessageRecord& m);
  // The message found, skipping those the caller may not read (private to
  // others, deleted) in the direction of the search.
  std::optional<MessageRecord> Find(FindMode mode, int32_t number) const;
  std::optional<MessageRecord> First() const;

  BoardServices& board_;
  CallerPrompts io_;
  LineBlock* b_;
  UserRecord* user_;
  Reader reader_;
  std::vector<AreaSetting> areas_;
  size_t current_ = 0;
  int16_t handle_ = -1;
  // The messages in the open area the caller may read, counted when the
  // area held `stored_` messages in all (counted again when that changes).
  int32_t readable_ = 0;
  int32_t stored_ = -1;
  int32_t Readable();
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
                        ReplySubject(Field(reading_.MsgTitle, sizeof reading_.MsgTitle)),
                        (MessageFlags(reading_) & kMessagePrivate) != 0);
                })},
               {'D', "Delete", "delete", Stay([this] { Delete(); })},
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
  stored_ = -1;
  return true;
}

int32_t MessageAreas::Readable() {
  int32_t counts[2] = {0, 0};
  MDBQUERY(kMessageQueryCount, 0, counts, handle_);
  if (counts[1] != stored_) {
    stored_ = counts[1];
    readable_ = Counts(handle_, area().number).second;
  }
  return readable_;
}

void MessageAreas::CloseArea() {
  if (handle_ >= 0) MDBCLOSE(handle_);
  handle_ = -1;
}

// (new, total) of the messages the caller may read: new ones are past the
// caller's last-read number. Private messages to others and deleted ones
// count for nobody but those who may read them.
std::pair<int32_t, int32_t> MessageAreas::Counts(int16_t handle, int number) const {
  const int32_t last_read = LastRead(*user_, number);
  int32_t fresh = 0, total = 0;
  MessageRecord m{};
  for (int16_t op = kWalkFirst; MDBFINDSEQ(&m, op, kMessageByNumber, handle) == 0; op = kWalkNext) {
    if (!MayRead(m, reader_)) continue;
    ++total;
    const int32_t n = m.MsgNumber;
    if (n > last_read) ++fresh;
  }
  return {fresh, total};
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
  for (;;) {
    if (MDBFIND(&m, 0, &number, kMessageByNumber, mode, handle_) != 0) return std::nullopt;
    if (MayRead(m, reader_)) return m;
    if (mode == kFindEqual) return std::nullopt;
    // Go on past it in the same direction.
    number = m.MsgNumber;
    if (mode == kFindAtOrAfter) mode = kFindAfter;
  }
}

std::optional<MessageRecord> MessageAreas::First() const {
  MessageRecord m{};
  if (MDBFINDSEQ(&m, kWalkFirst, kMessageByNumber, handle_) != 0) return std::nullopt;
  if (MayRead(m, reader_)) return m;
  return Find(kFindAfter, m.MsgNumber);
}

// The header and the text of one message; the caller's last-read pointer
// moves on when it is past it. False when the caller stopped the listing.
bool MessageAreas::Show(const MessageRecord& m) {
  const bool private_message = (MessageFlags(m) & kMessagePrivate) != 0;
  const std::string header =
      "\n\rMessage " + std::to_string(m.MsgNumber) + " of " + std::to_string(Readable()) + " in " +
      area().name + "\n\rDate:    " + Date(m.MsgTime) + "\n\rFrom:    " +
      Field(m.MsgOtherName, sizeof m.MsgOtherName) + "\n\rTo:      " +
      Field(m.MsgKeyName, sizeof m.MsgKeyName) + (private_message ? " (private)" : "") +
      "\n\rSubject: " + Field(m.MsgTitle, sizeof m.MsgTitle) + "\n\r\n\r";
  bool go_on = io_.Colour(header, kColourBrightCyan);
  if (m.MsgTextLength > 0) {
    std::vector<char> text(m.MsgTextLength + size_t{1}, '\0');
    if (MDBREADTEXT(&m, text.data(), handle_) == 0) {
      go_on = io_.Colour(text.data(), kColourBrightGreen) && go_on;
    } else {
      io_.Colour("(The text of this message cannot be read.)\n\r", kColourBrightRed);
    }
  }
  if (UnreadMail(m, reader_)) {
    // The addressee has read it: marked received in the area.
    MessageRecord received = m;
    SetMessageFlag(&received, kMessageReceived);
    if (MDBUPDATE(&received, handle_) == 0 && m.MsgNumber == reading_.MsgNumber) reading_ = received;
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
std::vector<int32_t> MessageAreas::Mail(bool unread_only) const {
  std::string me = user_->UserName;
  if (me.size() > kNameField) me.resize(kNameField);
  std::vector<int32_t> numbers;
  MessageRecord m{};
  int16_t rc = MDBFIND(&m, 0, me.c_str(), kMessageByName, kFindAtOrAfter, handle_);
  while (rc == 0 && strncmp(m.MsgKeyName, me.c_str(), kNameKey) == 0) {
    if (AddressedTo(m, reader_) && MayRead(m, reader_) && (!unread_only || UnreadMail(m, reader_))) {
      numbers.push_back(m.MsgNumber);
    }
    rc = MDBFINDSEQ(&m, kWalkNext, kMessageByName, handle_);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void MessageAreas::ReadYours(bool unread_only) {
  const std::vector<int32_t> numbers = Mail(unread_only);
  const std::string kind = unread_only ? " new" : "";
  if (numbers.empty()) {
    io_.Colour("No" + kind + " messages to you in " + area().name + ".\n\r", kColourYellow);
    return;
  }
  io_.Colour(std::to_string(numbers.size()) + kind + (numbers.size() == 1 ? " message" : " messages") +
                 " to you in " + area().name + ".\n\r",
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

// The message being read is deleted, when it is the caller's own (or the
// caller is the sysop). Its body stays in the text file; nobody sees it.
void MessageAreas::Delete() {
  const int32_t number = reading_.MsgNumber;
  if (!MayDelete(reading_, reader_)) {
    io_.Colour("You can delete only your own messages.\n\r", kColourBrightRed);
    return;
  }
  std::string answer;
  if (!io_.Word(("Delete message " + std::to_string(number) + "? [y,N]: ").c_str(), &answer, 3)) return;
  if (answer.empty() || answer[0] != 'Y') return;
  MessageRecord deleted = reading_;
  SetMessageFlag(&deleted, kMessageDeleted);
  if (const int16_t rc = MDBUPDATE(&deleted, handle_); rc != 0) {
    io_.Colour("The message could not be deleted (error " + std::to_string(rc) + ").\n\r", kColourBrightRed);
    return;
  }
  reading_ = deleted;
  stored_ = -1;  // counted again
  board_.Log(std::string(user_->UserName) + " deleted message " + std::to_string(number) + " in " + area().name);
  io_.Colour("Message " + std::to_string(number) + " is deleted.\n\r", kColourBrightGreen);
}

void MessageAreas::Notice() {
  int32_t fresh = 0;
  std::vector<size_t> with_mail;
  size_t mail = 0;
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (!OpenArea(i)) continue;
    fresh += Counts(handle_, area().number).first;
    const size_t unread = Mail(true).size();
    if (unread > 0) with_mail.push_back(i);
    mail += unread;
  }
  CloseArea();
  if (fresh == 0 && mail == 0) return;
  std::string text = "You have " + std::to_string(fresh) + (fresh == 1 ? " new message" : " new messages");
  if (mail > 0) text += ", " + std::to_string(mail) + " of them to you";
  io_.Colour("\n\r" + text + ".\n\r", kColourBrightGreen);
  if (mail == 0) return;
  std::string answer;
  if (!io_.Word("Read your mail now? [Y,n]: ", &answer, 3)) return;
  if (!answer.empty() && answer[0] == 'N') return;
  for (size_t i : with_mail) {
    if (!io_.InTime()) break;
    if (OpenArea(i)) ReadYours(true);
  }
  CloseArea();
}

// ---- Writing ----

// A new message: To and Subject (asked for when not given), the text with
// the line editor, then stored in the area.
void MessageAreas::Write(std::string to, std::string subject, std::optional<bool> private_message) {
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
  if (to == kEveryone) {
    private_message = false;
  } else if (!private_message) {
    std::string answer;
    if (!io_.Word("Private (only you, the addressee and the sysop read it)? [y,N]: ", &answer, 3)) return;
    private_message = !answer.empty() && answer[0] == 'Y';
  } else if (*private_message) {
    io_.Colour("(A private reply.)\n\r", kColourBrightCyan);
  }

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
  if (*private_message) SetMessageFlag(&rec, kMessagePrivate);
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

void MailNotice(BoardServices& board, const CallerLine& line) {
  MessageAreas areas(board, line);
  areas.Notice();
}

}  // namespace host
