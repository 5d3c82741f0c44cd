// ZMODEM download of 20 MB through the board (bbshost's sz on a telnet
// line, read by rz behind the caller's telnet relay) beside sz straight over
// a loopback TCP socket to the same rz, in one run: the ratio is the direct
// time over the board's (1.0: as fast as without the board).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 20 << 20 is 20,971,520 bytes, a multiple of 8, so the fill loop in main writes every byte with
// no tail left over.
constexpr size_t kBytes = 20u << 20;
// Both tools are run through execv, which does no PATH search, so these must be full paths.
constexpr char kSz[] = "/usr/bin/sz";
constexpr char kRz[] = "/usr/bin/rz";

// Returns the child's pid to the parent. The child moves into dir, exiting 126 if it cannot, and
// puts line on its stdin and stdout when line is not negative. It then replaces itself with
// argv[0], exiting 127 if that fails, so Wait sees a failure as a nonzero status.
pid_t Start(const std::vector<std::string>& argv, const fs::path& dir, int line) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (line >= 0) {
    dup2(line, 0);
    dup2(line, 1);
  }
  std::vector<char*> args;
  // execv takes non-const char pointers. The strings stay alive because the child only execs or
  // exits from here.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, so callers treat anything but 0 as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes the vector by value, so the caller's order is kept. With kReps = 3 the sorted middle,
// index 1, is returned.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Same(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  // A file that cannot be opened reads as an empty stream, so it matches only an empty file.
  return std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {});
}

// sz -> loopback TCP -> rz; seconds, or -1.
double Direct(const fs::path& file, const fs::path& into) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr has port 0, so bind takes a free port; getsockname writes it back into addr for the
  // connect below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // connect succeeds before accept because listen queued the connection, which lets one thread set
  // up both ends.
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  // The clock starts before either fork, so process start-up counts on this side as it does on the
  // board side.
  const auto start = Clock::now();
  // sz runs in the file's own folder with the bare name, so rz creates a file of that name inside
  // into.
  const pid_t sender = Start({kSz, "-b", "-q", file.filename().string()}, file.parent_path(), server);
  const pid_t receiver = Start({kRz, "-b", "-q"}, into, client);
  // The parent drops its copies so each end is held only by its child; otherwise the connection
  // would not close when sz exits.
  close(server);
  close(client);
  const bool ok = Wait(sender) == 0 && Wait(receiver) == 0;
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// The same file downloaded from the board by a caller; seconds, or -1.
double ThroughTheBoard(const fs::path& file, const fs::path& into) {
  // 1440 is the highest day_minutes the configuration accepts.
  testsupport::ConfigFile config("day_minutes = 1440\n");
  testsupport::BoardProcess board({"--config", config.path()});
  if (!board.started()) return -1;
  // Imports the file's folder into area 1 of the board's data folder before any caller connects.
  const pid_t import = Start({BBSHOST_PATH, "-d", board.data_dir(), "--import", "1", file.parent_path().string()},
                             ".", -1);
  if (Wait(import) != 0) return -1;
  testsupport::Caller c(board.port());
  if (!c.SignUp("Bench", "password1")) return -1;
  c.Line("f");
  c.Line("d");
  if (!c.Expect("Enter for none): ")) return -1;
  c.Line(file.filename().string());
  if (!c.Expect("Protocol: ")) return -1;
  // An empty line takes the offered protocol.
  c.Line("");
  if (!c.Expect("download now (Ctrl-X five times cancels).\r\n")) return -1;
  // Timing starts only after the ready line, so sign-up and menu steps are left out.
  const auto start = Clock::now();
  if (c.Transfer({kRz, "-b", "-q"}, into.string()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // Set only when absent, for example to xferbench4242, so each run gets its own name.
  if (!getenv("BBS_SHM_NAMESPACE")) setenv("BBS_SHM_NAMESPACE", ("xferbench" + std::to_string(getpid())).c_str(), 1);
  char name[] = "/tmp/bbsxferbenchXXXXXX";
  // mkdtemp rewrites the XXXXXX in name and returns it.
  const fs::path dir = mkdtemp(name);
  fs::create_directories(dir / "files");
  fs::create_directories(dir / "direct");
  fs::create_directories(dir / "board");
  const fs::path file = dir / "files" / "BIG.BIN";
  {
    // A fixed seed gives the same file contents on every run.
    std::mt19937_64 gen(20);
    std::string bytes(kBytes, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = gen();
      memcpy(&bytes[i], &v, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Each path three times, alternating; the medians are compared.
  constexpr int kReps = 3;
  std::vector<double> direct_times, board_times;
  bool same = true;
  for (int rep = 0; rep < kReps; ++rep) {
    for (const char* side : {"direct", "board"}) {
      // Each rep clears both targets, so Same reads the file this rep received and not an earlier
      // one.
      fs::remove_all(dir / side);
      fs::create_directories(dir / side);
    }
    direct_times.push_back(Direct(file, dir / "direct"));
    board_times.push_back(ThroughTheBoard(file, dir / "board"));
    // Once any rep differs, same stays false and later comparisons are skipped.
    same = same && Same(file, dir / "direct" / "BIG.BIN") && Same(file, dir / "board" / "BIG.BIN");
  }
  // Failed runs report -1, so any time that is not positive marks a failure; the medians are still
  // printed.
  const bool all_ran = std::ranges::all_of(direct_times, [](double t) { return t > 0; }) &&
                       std::ranges::all_of(board_times, [](double t) { return t > 0; });
  const double direct = Median(direct_times);
  const double board = Median(board_times);
  const double mb = static_cast<double>(kBytes) / (1 << 20);
  printf("ZMODEM download of %.0f MB (median of %d runs each)\n", mb, kReps);
  printf("  sz over loopback TCP to rz:  %7.3f s  %7.1f MB/s\n", direct, mb / direct);
  printf("  through the board (telnet):  %7.3f s  %7.1f MB/s\n", board, mb / board);
  // Example: direct 0.500 s and board 0.625 s print 0.80x.
  printf("  ratio (direct / board):      %7.2fx %s\n", direct / board, same ? "" : "(BYTES DIFFER)");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ran && same ? 0 : 1;
}
