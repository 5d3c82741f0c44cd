// The guardian: a small process outside the shell's process tree that does
// the shell's clean-up should the shell end without running it (SIGKILL, a
// crash). It puts the line's MoreEnabled back, kills the door's group and
// clears the door semaphore, so the host is never left waiting for a door
// shell that is gone. When the shell cleans up itself it dismisses the
// guardian, which then ends without touching anything.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "pipedoor/door.h"
#include "platform/sem.h"

namespace pipedoor {
namespace {

enum NoteKind : int32_t { kMoreEnabled = 1, kChildGroup = 2, kDismiss = 3 };

// One message from the shell; written whole (far below PIPE_BUF).
struct Note {
  int32_t kind;
  int32_t value;
};

int g_guardian_fd = -1;  // the shell's end of the pipe to the guardian

[[noreturn]] void Guard(int fd, LineBlock* block, Sem32* door_sem) {
  // Out of the shell's group and session: a kill of the shell's group or a
  // signal from its terminal passes the guardian by.
  setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : EndingSignals()) sigaction(sig, &dfl, nullptr);
  // Nothing of the shell's stays open here: whoever reads the shell's
  // standard output or serves its line sees the end when the shell ends.
  if (fd > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(fd - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0u, 0u);

  std::optional<int16_t> more;
  pid_t group = 0;
  for (;;) {
    Note note;
    const ssize_t n = read(fd, &note, sizeof note);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof note)) break;  // the shell is gone
    if (note.kind == kDismiss) _exit(0);
    if (note.kind == kMoreEnabled) more = static_cast<int16_t>(note.value);
    if (note.kind == kChildGroup) group = note.value;
  }
  // The shell ended without its clean-up: do it, the semaphore last.
  if (more) block->MoreEnabled = *more;
  if (group > 0) kill(-group, SIGKILL);
  platform::SemClear(door_sem);
  _exit(0);
}

void Tell(int32_t kind, int32_t value) {
  if (g_guardian_fd < 0) return;
  const Note note{kind, value};
  ssize_t n;
  do {
    n = write(g_guardian_fd, &note, sizeof note);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

void StartGuardian(LineBlock* block, Sem32* door_sem) {
  if (door_sem == nullptr) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Our end above the standard handles, which are replaced later: closing
  // it by mistake would look like the end of the shell.
  const int ours = fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fds[1]);
  if (ours < 0) {
    close(fds[0]);
    return;
  }
  // Two forks: the guardian is not the shell's child, so the wait for the
  // door's descendants never waits for it.
  const pid_t middle = fork();
  if (middle == 0) {
    close(ours);
    if (fork() == 0) Guard(fds[0], block, door_sem);
    _exit(0);
  }
  close(fds[0]);
  if (middle < 0) {
    close(ours);
    return;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_guardian_fd = ours;
}

void GuardianNoteMoreEnabled(int16_t value) { Tell(kMoreEnabled, value); }

void GuardianNoteChildGroup(pid_t group) { Tell(kChildGroup, group); }

void DismissGuardian() { Tell(kDismiss, 0); }

}  // namespace pipedoor
