// Creates and attaches the shared state of one installation: the named
// segments (line blocks, user records, GIS record, page texts, the sysop's
// screen) and a door semaphore per line, filled so the libraries can serve
// every line.
//
// The creator (the host program, or a test) owns the installation and removes
// its names when it goes away; any other process attaches it by number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/syssem.h"
#include "records.h"

namespace host {

// Segment indices inside an installation's address window.
enum SegmentIndex : int {
  kSegBport = 0,
  kSegUser = 1,
  kSegGis = 2,
  kSegPage = 3,
  kSegScreen = 4,
};
static_assert(kSegScreen == platform::kScreenSegmentIndex);

// Where the host keeps each line's two input events: in line-block bytes that
// belong to the main program.
constexpr size_t kLocalEventOffset = 226;
constexpr size_t kSerialEventOffset = 230;

std::string BportName(int installation);
std::string UserSegName(int installation);
std::string GisName(int installation);
std::string PageName(int installation);
std::string ScreenName(int installation);  // "\SHAREMEM\SCREEN%02d.BBS"
std::string DoorSemName(int installation, int line);

struct InstallationOptions {
  int lines = 2;                 // line blocks, the console line 0 included
  uint16_t default_colour = 0;   // DefaultColour of the GIS record
  int16_t new_user_level = 10;
  uint8_t monthly_time = 0;
  int16_t global_cmds_off = 0;
};

class Installation {
 public:
  Installation() = default;
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Creates installation `number` (0..99). kErrAlreadyExists when another
  // installation with that number exists.
  uint16_t Create(int number, const InstallationOptions& options);
  // Attaches an existing installation; kErrFileNotFound when there is none.
  uint16_t Attach(int number);
  // Removes the names of an installation left behind by a process that died.
  static void RemoveNames(int number);
  void Close();

  bool is_open() const { return lines_ > 0; }
  bool owner() const { return owner_; }
  int number() const { return number_; }
  int lines() const { return lines_; }

  LineBlock* Block(int line) const;
  GisRecord* Gis() const;
  // The sysop's screen (platform/screen.h); libraries find it from a line
  // block with platform::ScreenHolding(block->Gis.get()).
  platform::ScreenState* Screen() const;
  UserRecord* User(int line) const;
  Sem32* LocalEvent(int line) const;
  Sem32* SerialEvent(int line) const;
  // Only the creator holds the door semaphores.
  platform::SystemSem& DoorSem(int line) { return door_sems_.at(static_cast<size_t>(line)); }

  // Producers of input: add bytes to a ring under its semaphore, then post the
  // ring's event. Return how many bytes fit (the rest is not taken).
  size_t PutSerial(int line, std::span<const uint8_t> bytes);
  size_t PutLocal(int line, std::span<const uint8_t> bytes);
  // Wakes the line's waiting reader so it looks around (clears AttnSem).
  void Wake(int line);

 private:
  uint16_t AttachSegments(int number, bool* attached);
  void FillGis(const InstallationOptions& options);
  void FillBlock(int line);

  int number_ = -1;
  int lines_ = 0;
  bool owner_ = false;
  std::vector<platform::SystemSem> door_sems_;
};

// Fills a line block the way the installation does, for a block that lives
// anywhere below 2 GiB (tests). `user`, `gis` and `page_texts` (6 x 160
// bytes) may be null.
void InitLineBlock(LineBlock* block, int16_t line, UserRecord* user, GisRecord* gis,
                   char* page_texts);

}  // namespace host
