/*
 * Builds the names and fixed addresses of an installation's shared segments and maps an address
 * back to its installation. SegmentName and SegmentAddress each turn an installation number and
 * segment index into a name or an address. InstallationHolding inverts the address arithmetic, and
 * AttachSegment joins name and address into one mapping call. InstallationScreen checks that the
 * screen segment is mapped at its fixed address, and ScreenHolding chains InstallationHolding into
 * it.
 */
#include "installation/segments.h"

#include <cstdio>
#include <iterator>

#include "platform/errors.h"
#include "platform/shm.h"

namespace install {
namespace {

// Indexed by SegmentIndex, so the order must match the enum.
constexpr const char* kSegmentPatterns[] = {
    "\\SHAREMEM\\BPORT%02d.BBS", "\\SHAREMEM\\USER%02d.BBS", "\\SHAREMEM\\GIS%02d.BBS",
    "\\SHAREMEM\\PAGE%02d.BBS",  "\\SHAREMEM\\SCREEN%02d.BBS",
};
// Fails the build unless there is exactly one pattern per index up to kSegScreen.
static_assert(std::size(kSegmentPatterns) == kSegScreen + 1);

}  // namespace

std::string SegmentName(int installation, SegmentIndex index) {
  char buf[40];
  // "%02d" pads the number, so installation 7 gives "07" in the name.
  snprintf(buf, sizeof buf, kSegmentPatterns[index], installation);
  return buf;
}

std::string DoorSemName(int installation, int line) {
  char buf[40];
  snprintf(buf, sizeof buf, "\\SEM\\PG%02d%02d.BBS", installation, line);
  return buf;
}

// Installation 2 begins 16 MiB above kSegmentBase, and each further index adds one kSegmentWindow.
void* SegmentAddress(int installation, int index) {
  return reinterpret_cast<void*>(kSegmentBase +
                                 static_cast<uintptr_t>(installation) * kInstallationWindow +
                                 static_cast<uintptr_t>(index) * kSegmentWindow);
}

int InstallationHolding(const void* address) {
  const auto addr = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = kSegmentBase + kMaxInstallations * kInstallationWindow;
  if (addr < kSegmentBase || addr >= end) return -1;
  // Division drops the segment part, so any address inside the window of installation 5 returns 5.
  return static_cast<int>((addr - kSegmentBase) / kInstallationWindow);
}

uint16_t AttachSegment(int installation, SegmentIndex index, size_t* size_out) {
  // Rejected before any name is built or any mapping is tried.
  if (installation < 0 || installation >= kMaxInstallations) return platform::kErrInvalidParameter;
  return platform::SegmentAttach(SegmentName(installation, index),
                                 SegmentAddress(installation, index), size_out);
}

platform::ScreenState* InstallationScreen(int installation) {
  if (installation < 0 || installation >= kMaxInstallations) return nullptr;
  // Only the screen segment is ever mapped at the installation's screen
  // address; checking the mapping by address allocates nothing.
  void* p = SegmentAddress(installation, kSegScreen);
  size_t size = 0;
  // A mapping smaller than ScreenState counts as no screen.
  if (!platform::SegmentMappedAt(p, &size) || size < sizeof(platform::ScreenState)) return nullptr;
  return platform::ScreenReady(p);
}

platform::ScreenState* ScreenHolding(const void* record) {
  return InstallationScreen(InstallationHolding(record));
}

}  // namespace install
