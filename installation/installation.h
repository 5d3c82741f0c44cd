// Creates and attaches the shared state of one installation: the named
// segments (line blocks, user records, GIS record, page texts, the sysop's
// screen; installation/segments.h) and a door semaphore per line, filled so
// the libraries can serve every line.
//
// The creator (the board, or a test) owns the installation, records its
// process id in it and removes its names when it goes away; any other process
// attaches it by number. A creator that finds the names of a creator that
// died takes them over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "installation/segments.h"
#include "platform/screen.h"
#include "platform/syssem.h"
#include "records.h"

namespace install {

// Where each line's two input events live: in line-block bytes that belong
// to the main program.
constexpr size_t kLocalEventOffset = 226;
constexpr size_t kSerialEventOffset = 230;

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
  // Creates installation `number`, first removing the names of one whose
  // creator has died. kErrAlreadyExists, with *running_pid set, when its
  // creator still runs.
  uint16_t CreateReplacingStale(int number, const InstallationOptions& options,
                                int32_t* running_pid);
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
  // block with install::ScreenHolding(block->Gis.get()).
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
  // The creator's pid and start time (see kCreatorOffset).
  int32_t CreatorPid() const;
  uint64_t CreatorStart() const;
  void RecordCreator() const;
  void FillBlock(int line);

  int number_ = -1;
  int lines_ = 0;
  bool owner_ = false;
  std::vector<platform::SystemSem> door_sems_;
};

// Where the GIS record's main-program bytes keep who created the
// installation: its pid (4 bytes), then its start time in clock ticks since
// boot (8 bytes), so that a later process given the same pid is not taken
// for a creator still running.
inline constexpr size_t kCreatorOffset = 24;

// Fills a line block the way the installation does, for a block that lives
// anywhere below 2 GiB (tests). `user`, `gis` and `page_texts` (6 x 160
// bytes) may be null.
void InitLineBlock(LineBlock* block, int16_t line, UserRecord* user, GisRecord* gis,
                   char* page_texts);

}  // namespace install
