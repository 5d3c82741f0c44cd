// A way for a socket's output to skip the socket inside this process. A
// program that carries a line's stream socket to its real destination on a
// thread of its own (a network bridge) can take the line's writes directly,
// sparing a hop through the socket and the wake-up of that thread for each
// write. Writes from other processes still go through the socket.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

class OutputShortcut {
 public:
  virtual ~OutputShortcut() = default;
  // Takes bytes written to `fd` in its place. Same contract as a send that
  // does not wait: the count taken, or -1 with errno set (EAGAIN: no room
  // for now). Whatever it cannot take directly it must send to `fd`, so the
  // order of the bytes is kept.
  virtual ssize_t Send(int fd, const void* data, size_t length) = 0;
};

// Routes this process's writes to the stream socket `fd` through
// `shortcut`; null removes the route, and returns once no write is still
// inside the shortcut. Descriptors above a few thousand are not routed.
void SetOutputShortcut(int fd, OutputShortcut* shortcut);

// Sends to the stream socket `fd` without waiting, through its shortcut if
// it has one.
ssize_t SendToStream(int fd, const void* data, size_t length);

}  // namespace platform
