// Result codes of the platform layer. The values follow the old system's
// error numbers so that codes passed through to callers keep their meaning.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint16_t kNoError = 0;
constexpr uint16_t kErrFileNotFound = 2;
constexpr uint16_t kErrPathNotFound = 3;
constexpr uint16_t kErrAccessDenied = 5;
constexpr uint16_t kErrInvalidHandle = 6;
constexpr uint16_t kErrNotEnoughMemory = 8;
constexpr uint16_t kErrGeneralFailure = 31;
constexpr uint16_t kErrSharingViolation = 32;
constexpr uint16_t kErrInvalidParameter = 87;
constexpr uint16_t kErrInterrupt = 95;
constexpr uint16_t kErrBrokenPipe = 109;
constexpr uint16_t kErrInvalidCategory = 117;
constexpr uint16_t kErrSemTimeout = 121;
constexpr uint16_t kErrAlreadyExists = 183;
constexpr uint16_t kErrSemNotFound = 187;
constexpr uint16_t kErrInvalidAddress = 487;

// Maps an errno value to the nearest code above.
uint16_t ErrorFromErrno(int err);

}  // namespace platform
