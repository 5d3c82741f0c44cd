/*
 * Translates errno values into the platform's result codes. EACCES and EPERM both become access
 * denied, and any errno not listed, unknown ones included, becomes the general failure code.
 */
#include "platform/errors.h"

#include <cerrno>

namespace platform {

uint16_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kNoError;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EINVAL: return kErrInvalidParameter;
    case EINTR: return kErrInterrupt;
    case ETIMEDOUT: return kErrSemTimeout;
    case EEXIST: return kErrAlreadyExists;
    default: return kErrGeneralFailure;
  }
}

}  // namespace platform
