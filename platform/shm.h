// Named shared segments mapped at fixed low addresses, so that 32-bit
// addresses stored inside shared records are valid in every process (where
// each segment goes is the installation's business: installation/segments.h).
// Names are the old system's ("\SHAREMEM\NAME.BBS"), mapped one to one onto
// POSIX shared-memory objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The largest segment; a segment's address range is this long.
constexpr size_t kMaxSegmentSize = 1u << 20;

// The POSIX object name for an OS-style name: backslashes become dots and a
// leading "/" is added. When BBS_SHM_NAMESPACE is set in the environment its
// value and a dot are put in front, so separate test runs never meet.
std::string ShmObjectName(std::string_view os_name);

// Creates a new zero-filled segment (mode 0600) and maps it at `address`.
// kErrAlreadyExists when the name is taken, kErrInvalidAddress when the
// address range is in use, kErrInvalidParameter for a size over kMaxSegmentSize.
uint16_t SegmentCreate(std::string_view os_name, void* address, size_t size);

// Maps an existing segment at `address`. A second attach in the same process
// shares the first mapping. kErrFileNotFound when there is no such segment.
uint16_t SegmentAttach(std::string_view os_name, void* address, size_t* size_out = nullptr);

// Whether this process has a segment (created or attached) mapped at
// `address`; *size_out gets its size. Allocates nothing, so hot paths may ask.
bool SegmentMappedAt(const void* address, size_t* size_out = nullptr);

// Drops one attach (or the create); the mapping goes with the last one.
void SegmentDetach(std::string_view os_name);

// Removes the name; processes that have it mapped keep their mapping.
void SegmentUnlink(std::string_view os_name);

}  // namespace platform
