// Side text files of the message and file databases.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "recstore/frame.h"

namespace recstore {

int OpenTextFile(const std::string& name) {
  return open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC, 0660);
}

void CloseTextFile(int fd) {
  if (fd >= 0) close(fd);
}

int64_t AppendText(int fd, const void* text, size_t length) {
  // O_APPEND places the write at the end atomically; the offset after it,
  // less the length, is where this body starts.
  ssize_t n;
  do {
    n = write(fd, text, length);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) return -1;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  return end < 0 ? -1 : static_cast<int64_t>(end) - static_cast<int64_t>(length);
}

int16_t ReadText(int fd, int32_t offset, void* buffer, size_t length) {
  if (offset < 0) return platform::kErrInvalidParameter;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return static_cast<int16_t>(platform::ErrorFromErrno(errno));
    if (n == 0) break;  // a short read is not reported
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace recstore
