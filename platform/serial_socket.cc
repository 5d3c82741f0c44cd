// Sockets as lines: a plain byte stream whose carrier is the connection.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/output_shortcut.h"
#include "platform/serial_internal.h"

namespace platform::serial {

uint16_t SocketModemInputs(int fd, uint8_t* signals) {
  *signals = 0;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) < 0) return ErrorFromErrno(errno);
  if ((p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0)
    *signals = kInputCarrier | kInputDsr | kInputCts;
  return kNoError;
}

// Dropping DTR ends the connection: the far side reads end-of-file.
uint16_t SocketSetModemControl(int fd, uint8_t on, uint8_t keep) {
  if (!DropsDtr(on, keep)) return kNoError;
  // Nothing written after the hang-up may reach the far end another way.
  SetOutputShortcut(fd, nullptr);
  if (shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN) return ErrorFromErrno(errno);
  return kNoError;
}

uint16_t SocketFlushInput(int fd) {
  char scratch[512];
  for (;;) {
    const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return kNoError;  // empty, closed or failed: nothing left to discard
  }
}

}  // namespace platform::serial
