// A door program for the door shell's tests. Its first argument (from the
// caller's stacked text) picks what it does; lines end with LF only.
//   args ...      prints its argument count and each argument in brackets
//   fds           prints the descriptors it was given
//   keys N        reads N bytes one at a time; after each prints the byte
//                 and how many more bytes wait in standard input
//   burst N       writes N numbered lines of 60 characters and ends
//   split         writes "a" CR, pauses, then LF "b" LF
//   pieces P ...  writes each piece with a pause after it; in a piece R
//                 stands for CR, L for LF and Z for NUL
//   list          starts a grandchild that sleeps, prints its pid, then
//                 lists lines for ever
//   hold          starts a sleeping grandchild, prints "ready <pid> <pid>"
//                 and sleeps
#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

pid_t SleepingGrandchild() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

int Args(int argc, char** argv) {
  printf("args=%d", argc - 1);
  for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
  printf("\n");
  return 0;
}

int Fds() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(dir)) continue;
    list += ' ';
    list += e->d_name;
  }
  closedir(dir);
  printf("fds%s\n", list.c_str());
  return 0;
}

int Keys(int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) != 1) return 2;
    // Give an eager pump every chance to push more than one byte ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int pending = -1;
    ioctl(STDIN_FILENO, FIONREAD, &pending);
    printf("%02x/%d\n", byte, pending);
    fflush(stdout);
  }
  return 0;
}

int Burst(int n) {
  for (int i = 0; i < n; ++i) printf("%04d %s\n", i, std::string(55, 'x').c_str());
  return 0;
}

int Split() {
  fputs("a\r", stdout);
  fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fputs("\nb\n", stdout);
  return 0;
}

int Pieces(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::string piece = argv[i];
    for (char& c : piece) {
      if (c == 'R') c = '\r';
      if (c == 'L') c = '\n';
      if (c == 'Z') c = '\0';
    }
    fwrite(piece.data(), 1, piece.size(), stdout);
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

int List() {
  printf("grandchild %d\n", static_cast<int>(SleepingGrandchild()));
  for (long i = 0;; ++i) {
    if (printf("listing line %ld\n", i) < 0) return 2;
  }
}

int Hold() {
  const pid_t grandchild = SleepingGrandchild();
  printf("ready %d %d\n", static_cast<int>(getpid()), static_cast<int>(grandchild));
  fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? atoi(argv[2]) : 0;
  if (mode == "args") return Args(argc - 1, argv + 1);
  if (mode == "fds") return Fds();
  if (mode == "keys") return Keys(n);
  if (mode == "burst") return Burst(n);
  if (mode == "split") return Split();
  if (mode == "pieces") return Pieces(argc, argv);
  if (mode == "list") return List();
  if (mode == "hold") return Hold();
  return Args(argc, argv);
}
