// Where an installation lives: its named shared segments, their indices and
// fixed addresses, and the name of each line's door semaphore.
//
// An installation (number 00-99) is five named segments. Segment k of
// installation N is mapped at
//   0x20000000 + N * 8 MiB + k * 1 MiB
// in every process, so the 32-bit addresses stored inside shared records are
// valid everywhere. This is the one place that spells the segment names and
// indices; everything else asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen.h"
#include "platform/shm.h"

namespace install {

constexpr uintptr_t kSegmentBase = 0x20000000;
constexpr uintptr_t kInstallationWindow = 8u << 20;
constexpr uintptr_t kSegmentWindow = platform::kMaxSegmentSize;
constexpr int kMaxInstallations = 100;
constexpr int kSegmentsPerInstallation = 8;

// Segment indices inside an installation's address window.
enum SegmentIndex : int {
  kSegBport = 0,   // the array of line blocks
  kSegUser = 1,    // the callers' user records, one per line
  kSegGis = 2,     // the GIS record
  kSegPage = 3,    // the page texts, six per line
  kSegScreen = 4,  // the sysop's 80x25 screen
};
static_assert(kSegScreen < kSegmentsPerInstallation);

// The old system's names: "\SHAREMEM\BPORT%02d.BBS" and so on.
std::string SegmentName(int installation, SegmentIndex index);
// "\SEM\PG%02d%02d.BBS": the door semaphore of one line.
std::string DoorSemName(int installation, int line);

// Fixed address of segment `index` of an installation.
void* SegmentAddress(int installation, int index);

// The installation whose address window holds `address`; -1 for an address
// outside every window.
int InstallationHolding(const void* address);

// Attaches one segment of an existing installation at its fixed address;
// *size_out gets its size. kErrFileNotFound when there is no such segment.
uint16_t AttachSegment(int installation, SegmentIndex index, size_t* size_out = nullptr);

// The sysop's screen of installation `installation`, when this process has
// it mapped and it is initialised; else null.
platform::ScreenState* InstallationScreen(int installation);

// How a library finds the screen of a line: the line block's GIS record lies
// in the GIS segment of its installation, so its address names the
// installation. Null for a record outside every window, or when the screen
// is not mapped here.
platform::ScreenState* ScreenHolding(const void* record);

}  // namespace install
