// Fixed-layout records shared between processes and stored on disk.
//
// Every record here is an inter-process or on-disk format: offsets, widths and
// encodings are fixed byte for byte (little-endian, packed). Areas that the
// libraries never touch are kept as reserved byte arrays; they belong to the
// main program and are always preserved.
//
// Pointer fields are 32-bit addresses. Everything they point to lives below
// 2 GiB (shared segments are mapped at fixed low addresses, line nodes come
// from a low-memory pool), so a plain address fits and is valid in every
// process of the installation.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// A 32-bit address of a T, stored in a shared record.
template <typename T>
struct Ptr32 {
  uint32_t addr;

  T* get() const { return reinterpret_cast<T*>(static_cast<uintptr_t>(addr)); }
  void set(const T* p) {
    addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  }
  void clear() { addr = 0; }
  bool is_null() const { return addr == 0; }
  T* operator->() const { return get(); }
};

// A 4-byte shared semaphore word. All zero bytes mean "clear". Its identity is
// its address; the platform layer operates on it (platform/sem.h).
struct Sem32 {
  uint8_t bytes[4];
};

struct UserRecord;
struct GisRecord;

// One entry of a line's input wait list.
struct MuxWaitEntry {
  uint16_t Reserved;
  Ptr32<Sem32> Sem;
};

// The wait list of a line: count (3), then local-input event, serial-input
// event and the attention semaphore.
struct MuxWaitList {
  uint16_t Count;
  MuxWaitEntry Entries[3];
};

// A page waiting to be shown on a line (six per line block).
struct PageSlot {
  int16_t InUse;
  char SenderName[14];
  int16_t SenderLine;
  int16_t FromCaller;
  int16_t Kind;
  int32_t QueuedAt;
  Ptr32<char> Text;  // 160 bytes in the PAGE segment
};

constexpr int kPageSlots = 6;
constexpr int kPageTextSize = 160;

// The per-line record; element i of the BPORT array is line i.
struct LineBlock {
  int16_t LineNo;
  int16_t LocalCall;
  int16_t SysopWatch;
  int16_t LineEnabled;
  int16_t CallState;
  int16_t ChatRequest;
  int16_t ModemAbortA;
  int16_t ModemAbortB;
  uint8_t Reserved16[4];
  int32_t LogonTime;
  int32_t TimeCredit;
  int32_t CallEnd;
  PageSlot PageSlots[kPageSlots];
  int16_t PagePending;
  Sem32 PageSem;
  int32_t LastPageTime;
  Ptr32<UserRecord> User;
  uint8_t Reserved226[82];
  int16_t RtsFlow;
  int16_t CtsFlow;
  uint8_t Reserved312[8];
  int16_t LocalInputOk;
  uint8_t Reserved322[80];
  int16_t ListingMode;
  uint16_t CallFlags;
  int16_t LinkLine;
  Sem32 LinkSem;
  Ptr32<LineBlock> LinkBlock;
  uint8_t Reserved416[1];
  char TraceFile[14];
  int16_t TraceLine;
  uint8_t ForgetSet[16];
  int16_t LineEnds;
  uint8_t InputBreak;
  uint8_t Reserved452[2];
  int16_t BaudRate;
  uint8_t Reserved456[4];
  uint16_t ComHandle;
  Ptr32<uint16_t> RxHead;
  Ptr32<uint16_t> RxTail;
  uint16_t RxRing[128];
  int16_t RxCount;
  int16_t PageLines;
  int16_t MoreEnabled;
  Sem32 RxSem;
  uint8_t Reserved736[8];
  Sem32 AttnSem;
  MuxWaitList WaitList;
  Sem32 KbSem;
  uint8_t KbRing[64];
  Ptr32<uint8_t> KbHead;
  Ptr32<uint8_t> KbTail;
  int16_t KbCount;
  char CmdBuf[76];
  uint8_t CmdGuard;
  uint8_t Reserved923[3];
  int16_t CmdPending;
  Ptr32<char> CmdNext;
  uint8_t Reserved932[24];
  uint16_t ReaderTid;
  int16_t CurColour;
  uint8_t Reserved960[2];
  int16_t StatHoldA;
  int16_t StatHoldB;
  Ptr32<GisRecord> Gis;
  uint8_t Reserved970[2];
  int16_t IdleStrikes;
  int32_t LastRxTime;
  uint8_t Reserved978[4];
  uint8_t TimeWarned;
  uint8_t Checkpoint;
  uint8_t MonthLimit;
  uint8_t Reserved985[4];
  char Location[69];
};

constexpr size_t kLineBlockSize = 1058;
constexpr int kRxRingEntries = 128;
constexpr int kKbRingBytes = 64;
constexpr int kMaxLines = 128;  // ForgetSet has one bit per line number
constexpr int16_t kNoLink = -1;

// The installation-wide record. The libraries use it through offset 172; the
// rest belongs to the main program.
struct GisRecord {
  Sem32 ConsoleSem;
  uint32_t PagesTotal;
  uint16_t NumLines;
  uint16_t LoginCount;
  uint16_t OnlineCount;
  uint16_t MessageCount;
  uint16_t DefaultColour;
  int16_t GlobalCmdsOff;
  uint8_t MonthlyTime;
  uint8_t Reserved21[150];
  int16_t NewUserLevel;
  uint8_t Reserved173[83];
};

constexpr size_t kGisRecordSize = 256;

// A caller's account, on disk and in the USER segment.
struct UserRecord {
  char UserName[30];
  uint8_t UserAge;
  uint8_t UserSex;
  uint8_t Reserved32[68];
  char UserCity[16];
  char UserState[24];
  uint16_t UserDayLimit;
  uint16_t UserMonthLimit;
  uint8_t Reserved144[1];
  uint8_t UserSecurity;
  uint8_t Reserved146[6];
  uint8_t UserColor;
  uint8_t UserPageLength;
  uint8_t Reserved154[2];
  uint16_t UserDayUsed;
  uint16_t UserMonthUsed;
  uint8_t Reserved160[840];
  char UserLocation[101];  // its text may run up to UserFlags
  uint8_t UserFlags;
  uint8_t Reserved1102[946];
};

constexpr size_t kUserRecordSize = 2048;

// A message header of a message area.
struct MessageRecord {
  int32_t MsgNumber;
  int16_t MsgArea;
  char MsgKeyName[16];
  char MsgOtherName[16];
  char MsgTitle[60];
  int32_t MsgTime;
  uint8_t Reserved102[132];
  int32_t MsgTextOffset;
  uint8_t Reserved238[2];
  uint16_t MsgTextLength;
  int32_t MsgSequence;
  int32_t MsgSerial;
  uint8_t Reserved250[62];
};

constexpr size_t kMessageRecordSize = 312;

// An entry of a file area.
struct FileRecord {
  char FileName[14];
  int32_t FileKeyNumber;
  uint8_t Reserved18[56];
  int32_t FileTextOffset;
  uint16_t FileTextLength;
  uint16_t FileCount;
  int32_t FileStamp;
  uint8_t Reserved86[13];
  uint8_t FileFlag;
};

constexpr size_t kFileRecordSize = 100;

// One line of a text line list.
struct LNTYPE {
  int16_t LineLength;
  char LineText[74];
  Ptr32<LNTYPE> NextLine;
};

constexpr size_t kLineNodeSize = 80;
constexpr int kLineTextMax = 73;

// Local calendar date and clock time as filled by UNIXTODOS.
struct CalendarDate {
  int16_t Year;
  uint8_t Day;
  uint8_t Month;
};

struct ClockTime {
  uint8_t Minute;
  uint8_t Hour;
  uint8_t Hundredths;
  uint8_t Second;
};

#pragma pack(pop)

// The array of line blocks that holds this one: element 0 lies LineNo blocks
// before it.
inline LineBlock* LineBlockArray(LineBlock* block) {
  return reinterpret_cast<LineBlock*>(reinterpret_cast<char*>(block) -
                                      static_cast<ptrdiff_t>(block->LineNo) *
                                          static_cast<ptrdiff_t>(kLineBlockSize));
}

// Ring boundaries, as addresses inside a block.
// (Computed from offsets: the block is packed, but every 16-bit entry of the
// serial ring is 2-byte aligned because blocks have an even size and start on
// an even address.)
inline uint16_t* RxRingStart(LineBlock* b) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, RxRing));
}
inline uint16_t* RxRingEnd(LineBlock* b) { return RxRingStart(b) + kRxRingEntries; }
inline uint8_t* KbRingStart(LineBlock* b) { return b->KbRing; }
inline uint8_t* KbRingEnd(LineBlock* b) { return b->KbRing + kKbRingBytes; }

// Layout checks: every named field at its fixed offset, every record at its size.
static_assert(sizeof(PageSlot) == 30);
static_assert(sizeof(MuxWaitEntry) == 6);
static_assert(sizeof(MuxWaitList) == 20);
static_assert(sizeof(Sem32) == 4);
static_assert(sizeof(LineBlock) == kLineBlockSize);
static_assert(sizeof(GisRecord) == kGisRecordSize);
static_assert(sizeof(UserRecord) == kUserRecordSize);
static_assert(sizeof(MessageRecord) == kMessageRecordSize);
static_assert(sizeof(FileRecord) == kFileRecordSize);
static_assert(sizeof(LNTYPE) == kLineNodeSize);
static_assert(sizeof(CalendarDate) == 4);
static_assert(sizeof(ClockTime) == 4);
static_assert(sizeof(Ptr32<char>) == 4);
static_assert(offsetof(PageSlot, InUse) == 0);
static_assert(offsetof(PageSlot, SenderName) == 2);
static_assert(offsetof(PageSlot, SenderLine) == 16);
static_assert(offsetof(PageSlot, FromCaller) == 18);
static_assert(offsetof(PageSlot, Kind) == 20);
static_assert(offsetof(PageSlot, QueuedAt) == 22);
static_assert(offsetof(PageSlot, Text) == 26);
static_assert(offsetof(MuxWaitList, Count) == 0);
static_assert(offsetof(MuxWaitList, Entries) == 2);
static_assert(offsetof(LineBlock, LineNo) == 0);
static_assert(offsetof(LineBlock, LocalCall) == 2);
static_assert(offsetof(LineBlock, SysopWatch) == 4);
static_assert(offsetof(LineBlock, LineEnabled) == 6);
static_assert(offsetof(LineBlock, CallState) == 8);
static_assert(offsetof(LineBlock, ChatRequest) == 10);
static_assert(offsetof(LineBlock, ModemAbortA) == 12);
static_assert(offsetof(LineBlock, ModemAbortB) == 14);
static_assert(offsetof(LineBlock, LogonTime) == 20);
static_assert(offsetof(LineBlock, TimeCredit) == 24);
static_assert(offsetof(LineBlock, CallEnd) == 28);
static_assert(offsetof(LineBlock, PageSlots) == 32);
static_assert(offsetof(LineBlock, PagePending) == 212);
static_assert(offsetof(LineBlock, PageSem) == 214);
static_assert(offsetof(LineBlock, LastPageTime) == 218);
static_assert(offsetof(LineBlock, User) == 222);
static_assert(offsetof(LineBlock, RtsFlow) == 308);
static_assert(offsetof(LineBlock, CtsFlow) == 310);
static_assert(offsetof(LineBlock, LocalInputOk) == 320);
static_assert(offsetof(LineBlock, ListingMode) == 402);
static_assert(offsetof(LineBlock, CallFlags) == 404);
static_assert(offsetof(LineBlock, LinkLine) == 406);
static_assert(offsetof(LineBlock, LinkSem) == 408);
static_assert(offsetof(LineBlock, LinkBlock) == 412);
static_assert(offsetof(LineBlock, TraceFile) == 417);
static_assert(offsetof(LineBlock, TraceLine) == 431);
static_assert(offsetof(LineBlock, ForgetSet) == 433);
static_assert(offsetof(LineBlock, LineEnds) == 449);
static_assert(offsetof(LineBlock, InputBreak) == 451);
static_assert(offsetof(LineBlock, BaudRate) == 454);
static_assert(offsetof(LineBlock, ComHandle) == 460);
static_assert(offsetof(LineBlock, RxHead) == 462);
static_assert(offsetof(LineBlock, RxTail) == 466);
static_assert(offsetof(LineBlock, RxRing) == 470);
static_assert(offsetof(LineBlock, RxCount) == 726);
static_assert(offsetof(LineBlock, PageLines) == 728);
static_assert(offsetof(LineBlock, MoreEnabled) == 730);
static_assert(offsetof(LineBlock, RxSem) == 732);
static_assert(offsetof(LineBlock, AttnSem) == 744);
static_assert(offsetof(LineBlock, WaitList) == 748);
static_assert(offsetof(LineBlock, KbSem) == 768);
static_assert(offsetof(LineBlock, KbRing) == 772);
static_assert(offsetof(LineBlock, KbHead) == 836);
static_assert(offsetof(LineBlock, KbTail) == 840);
static_assert(offsetof(LineBlock, KbCount) == 844);
static_assert(offsetof(LineBlock, CmdBuf) == 846);
static_assert(offsetof(LineBlock, CmdGuard) == 922);
static_assert(offsetof(LineBlock, CmdPending) == 926);
static_assert(offsetof(LineBlock, CmdNext) == 928);
static_assert(offsetof(LineBlock, ReaderTid) == 956);
static_assert(offsetof(LineBlock, CurColour) == 958);
static_assert(offsetof(LineBlock, StatHoldA) == 962);
static_assert(offsetof(LineBlock, StatHoldB) == 964);
static_assert(offsetof(LineBlock, Gis) == 966);
static_assert(offsetof(LineBlock, IdleStrikes) == 972);
static_assert(offsetof(LineBlock, LastRxTime) == 974);
static_assert(offsetof(LineBlock, TimeWarned) == 982);
static_assert(offsetof(LineBlock, Checkpoint) == 983);
static_assert(offsetof(LineBlock, MonthLimit) == 984);
static_assert(offsetof(LineBlock, Location) == 989);
static_assert(offsetof(GisRecord, ConsoleSem) == 0);
static_assert(offsetof(GisRecord, PagesTotal) == 4);
static_assert(offsetof(GisRecord, NumLines) == 8);
static_assert(offsetof(GisRecord, LoginCount) == 10);
static_assert(offsetof(GisRecord, OnlineCount) == 12);
static_assert(offsetof(GisRecord, MessageCount) == 14);
static_assert(offsetof(GisRecord, DefaultColour) == 16);
static_assert(offsetof(GisRecord, GlobalCmdsOff) == 18);
static_assert(offsetof(GisRecord, MonthlyTime) == 20);
static_assert(offsetof(GisRecord, NewUserLevel) == 171);
static_assert(offsetof(UserRecord, UserName) == 0);
static_assert(offsetof(UserRecord, UserAge) == 30);
static_assert(offsetof(UserRecord, UserSex) == 31);
static_assert(offsetof(UserRecord, UserCity) == 100);
static_assert(offsetof(UserRecord, UserState) == 116);
static_assert(offsetof(UserRecord, UserDayLimit) == 140);
static_assert(offsetof(UserRecord, UserMonthLimit) == 142);
static_assert(offsetof(UserRecord, UserSecurity) == 145);
static_assert(offsetof(UserRecord, UserColor) == 152);
static_assert(offsetof(UserRecord, UserPageLength) == 153);
static_assert(offsetof(UserRecord, UserDayUsed) == 156);
static_assert(offsetof(UserRecord, UserMonthUsed) == 158);
static_assert(offsetof(UserRecord, UserLocation) == 1000);
static_assert(offsetof(UserRecord, UserFlags) == 1101);
static_assert(offsetof(MessageRecord, MsgNumber) == 0);
static_assert(offsetof(MessageRecord, MsgArea) == 4);
static_assert(offsetof(MessageRecord, MsgKeyName) == 6);
static_assert(offsetof(MessageRecord, MsgOtherName) == 22);
static_assert(offsetof(MessageRecord, MsgTitle) == 38);
static_assert(offsetof(MessageRecord, MsgTime) == 98);
static_assert(offsetof(MessageRecord, MsgTextOffset) == 234);
static_assert(offsetof(MessageRecord, MsgTextLength) == 240);
static_assert(offsetof(MessageRecord, MsgSequence) == 242);
static_assert(offsetof(MessageRecord, MsgSerial) == 246);
static_assert(offsetof(FileRecord, FileName) == 0);
static_assert(offsetof(FileRecord, FileKeyNumber) == 14);
static_assert(offsetof(FileRecord, FileTextOffset) == 74);
static_assert(offsetof(FileRecord, FileTextLength) == 78);
static_assert(offsetof(FileRecord, FileCount) == 80);
static_assert(offsetof(FileRecord, FileStamp) == 82);
static_assert(offsetof(FileRecord, FileFlag) == 99);
static_assert(offsetof(LNTYPE, LineLength) == 0);
static_assert(offsetof(LNTYPE, LineText) == 2);
static_assert(offsetof(LNTYPE, NextLine) == 76);
static_assert(offsetof(CalendarDate, Year) == 0);
static_assert(offsetof(CalendarDate, Day) == 2);
static_assert(offsetof(CalendarDate, Month) == 3);
static_assert(offsetof(ClockTime, Minute) == 0);
static_assert(offsetof(ClockTime, Hour) == 1);
static_assert(offsetof(ClockTime, Hundredths) == 2);
static_assert(offsetof(ClockTime, Second) == 3);

// The named values stored in these records (call states, flags, page kinds,
// colours) and the results that cross files.
#include "record_values.h"
