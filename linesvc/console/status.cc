// The sysop's status screen: title, the table of the 24 lines with each
// caller's name and status, the log of the last five system messages, the
// hot-key legend and the counters. A copy of everything shown is kept, so
// the screen can be redrawn after a dialogue or after the sysop watched a
// line; while the screen is off, updates are stored and mark it dirty.
//
// Map: the kept copy and its parts; drawing (title, frame, legend,
// headings, slots, counters); the SCR exports: init and redraw, a line's
// name and status, the message log, the counters, the error box.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linesvc.h"
#include "linesvc/console/console.h"
#include "platform/keyboard.h"
#include "platform/sem.h"

namespace linesvc {

std::atomic<int16_t> ScreenDirty{0};
// Serialises drawing of the status screen among the process's threads.
Sem32 StatusLock{};
// The GIS record whose counters are shown.
GisRecord* Statistics = nullptr;

namespace console {
namespace {

constexpr int kSlots = 24;
constexpr int kNameBytes = 14;
constexpr int kNameShown = 12;
constexpr int kStatusBytes = 21;
constexpr uint8_t kDot = 0xFA;
constexpr int kMessages = 5;
constexpr int kMessageBytes = 82;
constexpr int kMessageKept = 80;
constexpr int kMessageShown = 53;
constexpr int kMessageRow = 17;  // oldest; the newest is on row 21
constexpr int kMessageCol = 3;
constexpr int32_t kStatusLockLimitMs = 2000;

constexpr char kVersion[] = "0.9a";
constexpr uint8_t kScreenAttr = 0x1F;
constexpr uint8_t kTitleAttr = 0x0B;
constexpr uint8_t kFrameAttr = 0x17;
constexpr uint8_t kLegendAttr = 0x1E;
constexpr uint8_t kFilledSlotAttr = 0x02;

struct Slot {
  uint8_t name[kNameBytes];
  uint8_t status[kStatusBytes];
};

std::array<Slot, kSlots + 1> line_table{};  // slot n for line n; 0 unused
uint8_t message_buffers[kMessages][kMessageBytes]{};
// Element 0 the newest message, element 4 the oldest.
uint8_t* message_log[kMessages] = {message_buffers[0], message_buffers[1], message_buffers[2],
                                   message_buffers[3], message_buffers[4]};

std::string_view View(const uint8_t* bytes, size_t n) { return {reinterpret_cast<const char*>(bytes), n}; }

// Slots 1 and 2 have their own look.
uint8_t NumberAttr(int slot) { return slot <= 2 ? 0x03 : 0x07; }
uint8_t EmptySlotAttr(int slot) { return slot <= 2 ? kFilledSlotAttr : 0x07; }

// Stores `text` (or empties the part for nullptr) padded with dots.
void StorePart(uint8_t* part, int bytes, const char* text) {
  if (text == nullptr) {
    std::memset(part, 0, static_cast<size_t>(bytes));
    return;
  }
  const size_t n = strnlen(text, static_cast<size_t>(bytes));
  std::memcpy(part, text, n);
  std::memset(part + n, kDot, static_cast<size_t>(bytes) - n);
}

bool PartEmpty(const uint8_t* part) { return part[0] == 0; }

// A part as shown: its text, or dots when it is empty.
void DrawPart(int slot, int row, int col, const uint8_t* part, int shown) {
  if (PartEmpty(part)) {
    PutRepeated(row, col, kDot, EmptySlotAttr(slot), shown);
  } else {
    PutText(row, col, View(part, static_cast<size_t>(shown)), kFilledSlotAttr);
  }
}

void DrawName(int slot) {
  const SlotPlace p = PlaceOfSlot(slot);
  DrawPart(slot, p.row, p.name_col, line_table[slot].name, kNameShown);
}

void DrawStatus(int slot) {
  const SlotPlace p = PlaceOfSlot(slot);
  DrawPart(slot, p.row, p.status_col, line_table[slot].status, kStatusBytes);
}

void DrawTitle() {
  char title[96];
  std::snprintf(title, sizeof title, "Vantrel/2 Bulletin Board System Version %4.4s", kVersion);
  PutField(0, 0, title, platform::kScreenColumns, kTitleAttr);
}

void DrawRulesAndJunctions() {
  PutRepeated(3, 1, 0xC4, kFrameAttr, 78);
  PutRepeated(16, 1, 0xCD, kFrameAttr, 78);
  struct Junction {
    int row, col;
    uint8_t ch;
  };
  static constexpr Junction kJunctions[] = {
      {22, 0, 0xC3}, {3, 0, 0xC3}, {3, 79, 0xB4}, {22, 79, 0xB4}, {16, 0, 0xC6}, {16, 79, 0xB5},
      {22, 56, 0xC1}, {22, 2, 0xC1}, {16, 56, 0xD1}, {16, 2, 0xD1},
  };
  for (const Junction& j : kJunctions) PutRepeated(j.row, j.col, j.ch, kFrameAttr, 1);
  for (int row = 17; row <= 21; ++row) PutRepeated(row, 56, 0xB3, kFrameAttr, 1);
}

void DrawLegend() {
  static constexpr char kLabel[] = "AUDIT";
  static constexpr const char* kKeys[] = {"ALT-W:", "ALT-C:", "ALT-A:", "ALT-Q:", "F1   :"};
  static constexpr const char* kMeanings[] = {"SysOp Watch ", "SysOp Chat  ", "SysOp In/Out",
                                              "Quit to OS/2", "List Cmds   "};
  for (int i = 0; i < 5; ++i) {
    const int row = 17 + i;
    const char label[2] = {kLabel[i], static_cast<char>(0xB3)};
    PutText(row, 1, std::string_view(label, 2), kFrameAttr);
    PutText(row, 58, kKeys[i], kScreenAttr);
    PutText(row, 65, std::string(kMeanings[i]) + " ", kLegendAttr);
  }
}

void DrawHeadings() {
  PutText(2, 2, "# Username", kScreenAttr);
  PutText(2, 42, "# Username", kScreenAttr);
  PutText(2, 17, "Line Status", kScreenAttr);
  PutText(2, 57, "Line Status", kScreenAttr);
}

// Everything that is not slot, message or counter content.
void DrawFrame() {
  SCRCLEAR(kScreenAttr, 0);
  DrawTitle();
  SCRPOPUP(1, 23, 80, 25, kFrameAttr, 1);
  SCRPOPUP(1, 2, 80, 23, kFrameAttr, 1);
  SCRPOPUP(2, 5, 79, 16, 0, 0);
  DrawRulesAndJunctions();
  DrawLegend();
  DrawHeadings();
}

void DrawSlots(bool full) {
  for (int slot = 1; slot <= kSlots; ++slot) {
    const SlotPlace p = PlaceOfSlot(slot);
    if (full) {
      char number[8];
      std::snprintf(number, sizeof number, "%2d", slot);
      PutText(p.row, p.name_col - 3, number, NumberAttr(slot));
    }
    if (full || !PartEmpty(line_table[slot].name)) DrawName(slot);
    if (full || !PartEmpty(line_table[slot].status)) DrawStatus(slot);
  }
}

// A counter: its label, and its value formatted and cut to `width` columns.
void DrawCounter(int col, const char* label, const char* value, int width) {
  PutText(23, col, label, kScreenAttr);
  const int value_col = col + static_cast<int>(std::strlen(label));
  PutText(23, value_col, std::string_view(value).substr(0, static_cast<size_t>(width)), kLegendAttr);
}

// Counters are read as the signed widths they have (16-bit, pages 32-bit).
template <typename T>
T Counter(const GisRecord* gis, size_t offset) {
  T value{};
  if (gis != nullptr) std::memcpy(&value, reinterpret_cast<const uint8_t*>(gis) + offset, sizeof value);
  return value;
}

}  // namespace

SlotPlace PlaceOfSlot(int slot) {
  if (slot <= 12) return {3 + slot, 4, 17};
  return {slot - 9, 44, 57};
}

void LockStatus() { platform::SemRequest(&StatusLock, kStatusLockLimitMs); }
void UnlockStatus() { platform::SemClear(&StatusLock); }

void DrawStatusScreen(bool full) {
  ScreenDirty = 0;
  if (full) DrawFrame();
  SCRDISPLAYMESSAGE();
  SCRDISPLAYSTAT();
  DrawSlots(full);
}

}  // namespace console
}  // namespace linesvc

using namespace linesvc;
using namespace linesvc::console;

extern "C" {

int16_t SCRINIT(GisRecord* gis) {
  Statistics = gis;
  ChooseScreenOf(gis);
  line_table = {};
  for (int i = 0; i < kMessages; ++i) {
    std::memset(message_buffers[i], 0, kMessageBytes);
    message_log[i] = message_buffers[i];
  }
  SCRON();
  SCRREDRAW(1);
  return 0;
}

int16_t SCRREDRAW(int16_t full) {
  if (ScreenOn == 0) return 0;
  if (full == 0 && ScreenDirty == 0) return 0;
  LockStatus();
  DrawStatusScreen(full != 0);
  UnlockStatus();
  return 1;
}

int16_t SCRSTATUSER(int16_t line, const char* name, const char* status) {
  if (line < 1 || line > kSlots) return 0;
  LockStatus();
  if (ScreenOn == 0) ScreenDirty = 1;
  StorePart(line_table[line].name, kNameBytes, name);
  if (ScreenOn != 0) DrawName(line);
  StorePart(line_table[line].status, kStatusBytes, status);
  if (ScreenOn != 0) DrawStatus(line);
  UnlockStatus();
  return 1;
}

int16_t SCRMESSAGE(const char* text) {
  LockStatus();
  uint8_t* taken = message_log[kMessages - 1];
  for (int i = kMessages - 1; i > 0; --i) message_log[i] = message_log[i - 1];
  message_log[0] = taken;
  std::memset(taken, 0, kMessageBytes);
  if (text != nullptr) std::memcpy(taken, text, strnlen(text, kMessageKept));
  SCRDISPLAYMESSAGE();
  UnlockStatus();
  return 1;
}

int16_t SCRDISPLAYMESSAGE() {
  if (ScreenOn == 0) {
    ScreenDirty = 1;
    return 0;
  }
  for (int i = 0; i < kMessages; ++i) {
    const uint8_t* text = message_log[kMessages - 1 - i];
    const std::string_view shown = View(text, strnlen(reinterpret_cast<const char*>(text), kMessageBytes));
    PutField(kMessageRow + i, kMessageCol, shown, kMessageShown, kScreenAttr);
  }
  return 1;
}

int16_t SCRDISPLAYSTAT() {
  if (ScreenOn == 0) {
    ScreenDirty = 1;
    return 0;
  }
  char value[24];
  std::snprintf(value, sizeof value, "%-5d", Counter<int16_t>(Statistics, offsetof(GisRecord, LoginCount)));
  DrawCounter(2, "Logins: ", value, 5);
  std::snprintf(value, sizeof value, "%-5ld",
                static_cast<long>(Counter<int32_t>(Statistics, offsetof(GisRecord, PagesTotal))));
  DrawCounter(21, "Pages: ", value, 5);
  std::snprintf(value, sizeof value, "%-5d", Counter<int16_t>(Statistics, offsetof(GisRecord, OnlineCount)));
  DrawCounter(40, "Online: ", value, 3);
  std::snprintf(value, sizeof value, "%-5d", Counter<int16_t>(Statistics, offsetof(GisRecord, MessageCount)));
  DrawCounter(59, "Messages: ", value, 3);
  return 1;
}

int16_t SCRERRORMESSAGE(uint16_t keyboard, int16_t top, const char* title, const char* message) {
  // A longer message would put the box or its shadow off the screen.
  constexpr size_t kLongestMessage = 74;
  LockStatus();
  const std::string shown(TextOf(message).substr(0, kLongestMessage));
  const int length = static_cast<int>(shown.size());
  const int16_t left = static_cast<int16_t>((80 - length) / 2 - 2);
  const int16_t right = static_cast<int16_t>(left + length + 3);
  const int16_t bottom = static_cast<int16_t>(top + 2);
  std::vector<uint8_t> saved(RegionBytes(left, top, right + 2, top + 4));
  SaveRegion(saved, left, top, right + 2, top + 4);
  SCRSHADOW(left, top, right, bottom);
  SCRPOPUP(left, top, right, bottom, 0x74, 4);
  const std::string_view heading = TextOf(title);
  if (!heading.empty()) SCRWRITE(static_cast<int16_t>((80 - static_cast<int>(heading.size())) / 2), top, 0x7E, title);
  SCRWRITE(static_cast<int16_t>(left + 2), static_cast<int16_t>(top + 1), 0x7F, shown.c_str());
  SCRCURSOFF();
  int16_t key;
  do {
    key = SCRGETKEY(keyboard);
  } while (key != platform::kKeyEnter && key != platform::kKeyEscape);
  RestoreRegion(saved, left, top, right + 2, top + 4);
  UnlockStatus();
  return key == platform::kKeyEnter ? 1 : 0;
}

}  // extern "C"
