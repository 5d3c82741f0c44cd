/*
 * Runs the board program as a child and plays callers against it for host tests. BoardProcess
 * starts the board headless in a fresh data directory, reads its merged stdout and stderr through
 * a pipe and takes the telnet port from that output. Caller connects over TCP, or runs ssh in a
 * pseudo-terminal, and strips telnet commands into `buffer_`, which Expect, ExpectAfter and
 * ExpectAny use up from the front. Transfer first hands whatever is still in `buffer_` to a local
 * transfer program, then relays bytes both ways until that program ends. ConfigFile and the /proc
 * helpers support setup and checks after a hang-up.
 */
#include "board_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {
namespace {

constexpr int kLimitMs = 20000;  // safety limit for anything the board should do at once

}  // namespace

int PortAfter(const std::string& text, const std::string& prefix) {
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t i = at + prefix.size();
    const size_t address = i;
    while (i < text.size() && (isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    if (i == address || i >= text.size() || text[i] != ':') continue;
    const size_t digits = ++i;
    int port = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && port < 65536) port = port * 10 + (text[i++] - '0');
    if (i > digits && port > 0 && port < 65536) return port;
  }
  return 0;
}

// Scans every /proc entry; entries that are not processes have no readable cmdline, so they give
// no words and are skipped. Matches the basename of the first word, and the argument must equal a
// later word exactly.
bool ProgramRuns(const std::string& program, const std::string& argument) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // NUL-separated words; a process that has ended (a zombie) has none.
    std::vector<std::string> words;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      words.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    if (words.empty() || std::filesystem::path(words[0]).filename() != program) continue;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == argument) return true;
    }
  }
  return false;
}

// Polls every 50 ms; false if a match is still running after kLimitMs.
bool WaitProgramGone(const std::string& program, const std::string& argument) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (ProgramRuns(program, argument)) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(50000);
  }
  return true;
}

// On mkdtemp or pipe2 failure it returns early with no child; `extra_args` come after the fixed
// arguments.
BoardProcess::BoardProcess(std::vector<std::string> extra_args) {
  char dir[] = "/tmp/bbshost-test-XXXXXX";
  if (!mkdtemp(dir)) return;
  data_dir_ = dir;
  int pipe_fds[2];
  // The pipe is close-on-exec so later children do not inherit it; dup2 in the child makes
  // descriptors 1 and 2 without that flag, so the board keeps them.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {BBSHOST_PATH, "--headless", "-p", "0", "-d", data_dir_, "-n", "3"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the write end so read returns 0 once the board exits, which ends the wait
  // below.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  // The first line names the port.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  // Reads until a port shows up, the pipe reaches EOF or kLimitMs passes; everything read stays in
  // `output_`, so Output() returns it later.
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, static_cast<size_t>(n));
    port_ = PortAfter(output_, "telnet on ");
    if (port_ != 0) break;
  }
}

BoardProcess::~BoardProcess() {
  Stop();
  if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_);
}

// After `signal_number` the child gets kLimitMs to exit before SIGKILL. The pipe is drained before
// it is closed, so Output() keeps the last words. Returns the exit code, a negative signal number,
// or -1 when there is no child.
int BoardProcess::Stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  Output();
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Drains only what is ready (poll with a zero timeout) and returns all output seen so far; after
// Stop it returns the stored text.
std::string BoardProcess::Output() {
  while (out_fd_ >= 0) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    char buf[512];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, static_cast<size_t>(n));
  }
  return output_;
}

std::string NextCallerAddress() {
  static std::atomic<unsigned> next{0};
  const unsigned n = next++;
  return "127.1." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
}

Caller::Caller(int port, const std::string& from) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    Close();
}

Caller::~Caller() { Close(); }

// Closes the connection and, for an ssh caller, stops the client and reaps it.
void Caller::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (client_ > 0) {
    kill(client_, SIGTERM);
    waitpid(client_, nullptr, 0);
    client_ = -1;
  }
}

// Runs ssh in a pseudo-terminal sized `rows` by 80; fd_ becomes the master side and client_ the
// ssh pid, so reading and writing go through the terminal.
std::unique_ptr<Caller> Caller::OverSsh(int port, const std::string& user, const std::string& known_hosts,
                                        const std::vector<std::string>& extra, const std::string& command,
                                        int rows) {
  // The first value given for an option counts: `extra` comes first.
  std::vector<std::string> args = {"ssh", "-F", "/dev/null", "-p", std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-o", "UserKnownHostsFile=" + known_hosts,
                                   "-o", "StrictHostKeyChecking=accept-new",
                                   "-o", "PreferredAuthentications=password",
                                   "-o", "PubkeyAuthentication=no",
                                   "-o", "ConnectTimeout=20"});
  args.push_back(user + "@127.0.0.1");
  if (!command.empty()) args.push_back(command);
  std::unique_ptr<Caller> c(new Caller());
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return c;
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("ssh", argv.data());
    _exit(127);
  }
  // Keeps the master out of later children, such as transfer programs, so they cannot hold the
  // terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  c->fd_ = master;
  c->client_ = pid;
  return c;
}

void Caller::ResizeTerminal(int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  if (fd_ >= 0) ioctl(fd_, TIOCSWINSZ, &size);
}

// Keeps reading while it waits for ssh to exit, then drains what remains. Returns the exit code or
// 128 plus the signal, cached for later calls; returns -1 on timeout and leaves the client
// running.
int Caller::ClientExit() {
  if (client_ <= 0) return client_status_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  int status = 0;
  while (waitpid(client_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) return -1;
    ReadSome(50);
  }
  client_ = -1;
  while (ReadSome(0) && !closed_) {
  }
  client_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return client_status_;
}

// A socket, or the SSH client's terminal.
ssize_t Caller::Put(const char* data, size_t size, int flags) {
  if (fd_ < 0) return -1;
  // A pseudo-terminal master is not a socket, so send() would fail there; once an ssh client has
  // run, write() is used.
  if (client_ > 0 || client_status_ >= 0) return write(fd_, data, size);
  return send(fd_, data, size, flags);
}

// Reads what is there, dropping telnet commands (IAC, verb, option).
bool Caller::ReadSome(int timeout_ms) {
  // Returns true when data arrived or the wait timed out and false once the peer closed; `closed_`
  // stays set after that.
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  unsigned char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  Decode(buf, static_cast<size_t>(n), &buffer_);
  return true;
}

// `telnet_state_` persists across calls, so a command split between two reads still decodes. State
// 0 is data, 1 follows IAC, 2 waits for the option byte of WILL/WONT/DO/DONT. IAC IAC gives one
// 255 byte; negotiations are kept whole in `negotiation_`. Example: 'A',255,251,1,'B' gives "AB",
// and FF FB 01 goes to negotiation_.
void Caller::Decode(const unsigned char* buf, size_t n, std::string* out) {
  size_t i = 0;
  while (i < n) {
    if (telnet_state_ == 0) {
      // Plain data runs up to the next IAC, taken whole.
      const void* iac = memchr(buf + i, 255, n - i);
      const size_t end = iac ? static_cast<size_t>(static_cast<const unsigned char*>(iac) - buf) : n;
      out->append(reinterpret_cast<const char*>(buf + i), end - i);
      if (end == n) break;
      telnet_state_ = 1;
      i = end + 1;
      continue;
    }
    const unsigned char c = buf[i++];
    if (telnet_state_ == 1) {
      if (c == 255) {
        out->push_back(static_cast<char>(c));
        telnet_state_ = 0;
      } else {
        telnet_state_ = (c >= 251 && c <= 254) ? 2 : 0;
        if (telnet_state_ == 2) negotiation_ += {'\xFF', static_cast<char>(c)};
      }
    } else {
      negotiation_.push_back(static_cast<char>(c));
      telnet_state_ = 0;
    }
  }
}

namespace {

constexpr int kTransferLimitMs = 90000;  // safety limit of one transfer

// Escapes each 255 byte as telnet requires, so binary from the program is not read as a command by
// the board.
std::string DoubledIac(const char* data, size_t n) {
  std::string out;
  out.reserve(n + n / 128);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (static_cast<unsigned char>(data[i]) == 255) out.push_back(data[i]);
  }
  return out;
}

// Sends what the descriptor takes now; false when its peer has gone.
bool SendSomeOf(int fd, std::string* pending) {
  while (!pending->empty()) {
    const ssize_t n = send(fd, pending->data(), pending->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // EAGAIN or EINTR keeps the rest for the next round; any other error, such as EPIPE (no
    // SIGPIPE because of MSG_NOSIGNAL), means the peer is gone.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    pending->erase(0, static_cast<size_t>(n));
  }
  return true;
}

// The child leads its own process group so kill(-pid) also reaches anything it starts. Its stdin
// and stdout are the relay socket and stderr is discarded; it exits 126 if `dir` is unusable and
// 127 if exec fails.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& dir, int line) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (chdir(dir.c_str()) != 0) _exit(126);
  dup2(line, 0);
  dup2(line, 1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

// Board bytes are telnet-decoded before they reach the program, and program bytes are IAC-doubled
// before they reach the board. `buffer_` goes to the program first because it may already hold the
// start of the protocol. The relay ends when the program closes its end, the board closes, or 90 s
// pass. With `hang_up_after` set, e.g. kMegabyte/4 = 262144, the caller hangs up once that many
// bytes have moved.
int Caller::Transfer(const std::vector<std::string>& argv, const std::string& dir, size_t hang_up_after) {
  int sv[2];
  if (fd_ < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const pid_t pid = StartProgram(argv, dir, sv[1]);
  close(sv[1]);
  std::string to_program = buffer_;
  buffer_.clear();
  std::string to_board;
  size_t moved = 0;  // bytes from the board plus bytes sent to it
  bool program_open = true;
  // Dropping the connection is the hang-up; SIGKILL to the group keeps waitpid from blocking.
  auto hang_up = [&] {
    Close();
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(sv[0]);
    return -1;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferLimitMs);
  // Each side is read only while what it sent before has mostly gone on, so
  // neither buffer grows with the file.
  constexpr size_t kHighWater = 256 * 1024;
  while (program_open && std::chrono::steady_clock::now() < until) {
    // Backpressure: while 256 KiB or more waits for one side, the other side is not read.
    const short from_board_events = to_program.size() < kHighWater ? POLLIN : 0;
    const short from_program_events = to_board.size() < kHighWater ? POLLIN : 0;
    pollfd fds[2] = {{fd_, static_cast<short>(from_board_events | (to_board.empty() ? 0 : POLLOUT)), 0},
                     {sv[0], static_cast<short>(from_program_events | (to_program.empty() ? 0 : POLLOUT)), 0}};
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    char buf[65536];
    // HUP or ERR is read even when POLLIN was not requested, so a closed peer shows up as a read
    // of 0 or less.
    if ((from_board_events && (fds[0].revents & POLLIN)) || (fds[0].revents & (POLLHUP | POLLERR))) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      moved += static_cast<size_t>(n);
      Decode(reinterpret_cast<unsigned char*>(buf), static_cast<size_t>(n), &to_program);
      if (hang_up_after > 0 && moved >= hang_up_after) return hang_up();
    }
    if ((from_program_events && (fds[1].revents & POLLIN)) || (fds[1].revents & (POLLHUP | POLLERR))) {
      const ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) {
        program_open = false;
      } else {
        to_board += DoubledIac(buf, static_cast<size_t>(n));
      }
    }
    // If the program has gone, its unsent input is dropped instead of ending the relay.
    if (!SendSomeOf(sv[0], &to_program)) to_program.clear();
    const size_t unsent = to_board.size();
    if (!SendSomeOf(fd_, &to_board)) break;
    // Only bytes the board actually took count toward `hang_up_after`.
    moved += unsent - to_board.size();
    if (hang_up_after > 0 && moved >= hang_up_after) return hang_up();
  }
  // What the program wrote last still goes to the board.
  while (!to_board.empty() && fd_ >= 0 && std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, 100);
    if (!SendSomeOf(fd_, &to_board)) break;
  }
  close(sv[0]);
  // The program is still open only if the board closed or time ran out; killing it keeps waitpid
  // from waiting forever.
  if (program_open) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return StatusOf(status);
}

// Drops everything up to and including the match, so a later Expect only sees newer text. After
// the peer closes, the buffer gets one last check.
bool Caller::Expect(const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  for (;;) {
    if (auto at = buffer_.find(text); at != std::string::npos) {
      buffer_.erase(0, at + text.size());
      return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    if (!ReadSome(100)) {
      return buffer_.find(text) != std::string::npos && Expect(text);
    }
  }
}

// Like Expect, but the text before the match goes to `before`.
bool Caller::ExpectAfter(const std::string& text, std::string* before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (buffer_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until || (!ReadSome(100) && buffer_.find(text) == std::string::npos)) {
      return false;
    }
  }
  const size_t at = buffer_.find(text);
  *before = buffer_.substr(0, at);
  buffer_.erase(0, at + text.size());
  return true;
}

// The match that starts earliest wins, and a tie goes to the lower index; returns -1 on timeout or
// close.
int Caller::ExpectAny(const std::vector<std::string>& texts) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  for (;;) {
    int best = -1;
    size_t best_at = std::string::npos;
    for (size_t i = 0; i < texts.size(); ++i) {
      const size_t at = buffer_.find(texts[i]);
      if (at < best_at) {
        best_at = at;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0) {
      buffer_.erase(0, best_at + texts[static_cast<size_t>(best)].size());
      return best;
    }
    if (std::chrono::steady_clock::now() > until || !ReadSome(100)) return -1;
  }
}

// Ends the line with CR alone, as the Enter key sends.
void Caller::Line(const std::string& text) {
  const std::string line = text + "\r";
  [[maybe_unused]] ssize_t n = Put(line.data(), line.size(), MSG_NOSIGNAL);
}

// Waits up to 1 s for room and sends without blocking; returns how many bytes were taken (0 if
// none), so the caller must resend the rest.
size_t Caller::SendSome(const std::string& bytes) {
  if (fd_ < 0) return 0;
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLOUT)) return 0;
  const ssize_t n = Put(bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Caller::Send(const std::string& bytes) {
  [[maybe_unused]] ssize_t n = Put(bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// True only if the peer closes within kLimitMs; a timed-out read returns true and keeps the loop
// going.
bool Caller::WaitClosed() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (std::chrono::steady_clock::now() < until) {
    if (!ReadSome(100)) return closed_;
  }
  return false;
}

// Each answer is sent only after the previous prompt matched, using the comma operator (send, then
// expect), and the chain stops at the first prompt that does not come.
bool Caller::SignUp(const std::string& name, const std::string& password, const std::string& page_length) {
  return Expect("ANSI colour? [Y,n]: ") && SignUpFromTheFirstQuestion(name, password, page_length);
}

bool Caller::SignUpFromTheFirstQuestion(const std::string& name, const std::string& password,
                                        const std::string& page_length) {
  return (Line("n"), Expect("[U,c]: ")) && (Line("c"), Expect("[24]: ")) &&
         (Line(page_length), Expect("NEW to sign up: ")) && (Line("new"), Expect("characters): ")) &&
         (Line(name), Expect("(at least 6 characters): ")) && (Line(password), Expect("again: ")) &&
         (Line(password), Expect("city: ")) && (Line("Springfield"), Expect("country (Enter to leave it out): ")) &&
         (Line(""), Expect("(Enter to leave it out): ")) && (Line(""), Expect("[G]oodbye"));
}

bool Caller::ToTheNamePrompt() {
  return Expect("ANSI colour? [Y,n]: ") && (Line("n"), Expect("[U,c]: ")) && (Line("c"), Expect("[24]: ")) &&
         (Line("0"), Expect("NEW to sign up: "));
}

bool Caller::LogOn(const std::string& name, const std::string& password) {
  return ToTheNamePrompt() && (Line(name), Expect("Password: ")) && (Line(password), Expect("[G]oodbye"));
}

// Up to 200 attempts 100 ms apart while the board answers "All lines are busy."; each busy Caller
// is destroyed, closing it, before the next one. Returns nullptr on timeout or close.
std::unique_ptr<Caller> CallerOnALine(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto c = std::make_unique<Caller>(port);
    const int seen = c->ExpectAny({"ANSI colour? [Y,n]: ", "All lines are busy."});
    if (seen == 0) return c;
    if (seen < 0) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// `path_` is set only if the whole text was written, and a partial file is removed. Empty text
// writes 0 of 0 bytes, so it still gives a path.
ConfigFile::ConfigFile(const std::string& text) {
  char name[] = "/tmp/bbsconfXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (written) {
    path_ = name;
  } else {
    unlink(name);
  }
}

ConfigFile::~ConfigFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace testsupport
