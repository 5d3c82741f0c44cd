// A door for the door-output benchmark: copies the file named by the
// environment variable FLOOD_DOOR_FILE to its standard output in large
// writes, as `cat` would, and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kBlock = 128 * 1024;

bool WriteAll(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t put = write(STDOUT_FILENO, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  const char* path = getenv("FLOOD_DOOR_FILE");
  if (path == nullptr) return 2;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 2;
  std::vector<char> buf(kBlock);
  for (;;) {
    const ssize_t got = read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 2;
    if (got == 0) break;
    if (!WriteAll(buf.data(), static_cast<size_t>(got))) return 3;
  }
  close(fd);
  return 0;
}
