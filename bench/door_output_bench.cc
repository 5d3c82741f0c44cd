// Door output end to end: the board (bbshost) runs a door that writes a
// 20 MB file to its standard output; a telnet caller with paging off (page
// length 0) opens the door and reads until the file's last line. Beside it,
// in the same run, `cat` writes the same file into a TCP socket read by the
// same client code. Runs alternate between the two; prints each run's rate,
// the median of each and the door's median as a ratio to cat's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/load/board_process.h"
#include "bench/load/dialog.h"
#include "bench/load/telnet_client.h"

namespace {

using load::Clock;

constexpr char kUsage[] = R"(Usage: door_output_bench [options]
  --mb N           size of the door's output in MiB (default 20)
  --runs N         runs of each, the median is reported (default 3)
  --timeout-ms N   limit of each run and of each dialog step (default 120000)
  --bbshost PATH   the board program (default the one built beside this)
  --door PATH      the flood door (default the one built beside this)
  --pipedoor PATH  the door shell (default the one beside bbshost)
)";

constexpr char kEndMarker[] = "END OF THE FLOOD\r\n";
constexpr std::string_view kMainMenu = "[C]hat, [?] help: ";
constexpr std::string_view kDoorPrompt = "Which door (Enter for none)? ";

struct Options {
  int mib = 20;
  int runs = 3;
  int timeout_ms = 120000;
  std::string bbshost = BBSHOST_PATH;
  std::string door = FLOOD_DOOR_PATH;
  std::string pipedoor;  // empty: the board's default
};

bool ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--mb") {
      o->mib = std::max(1, atoi(value.c_str()));
    } else if (arg == "--runs") {
      o->runs = std::max(1, atoi(value.c_str()));
    } else if (arg == "--timeout-ms") {
      o->timeout_ms = std::max(1000, atoi(value.c_str()));
    } else if (arg == "--bbshost") {
      o->bbshost = value;
    } else if (arg == "--door") {
      o->door = value;
    } else if (arg == "--pipedoor") {
      o->pipedoor = value;
    } else {
      return false;
    }
  }
  return true;
}

// Numbered lines of 80 bytes ending in CR LF (as a door should end them),
// then the end marker; about `bytes` in all.
bool WriteFloodFile(const std::string& path, long bytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string filler(68, '.');
  char line[96];
  for (long i = 0; i * 80 < bytes; ++i) {
    snprintf(line, sizeof line, "%08ld %s--\r\n", i, filler.c_str());
    out << line;
  }
  out << kEndMarker;
  return static_cast<bool>(out);
}

// Reads until the end marker has come; what came after it is left in
// *after. Keeps only a marker's length of text between reads, so a long
// flood costs no more than its reads.
bool ReadUntilMarker(load::TelnetClient& c, int timeout_ms, std::string* after) {
  const std::string_view marker = kEndMarker;
  const Clock::time_point start = Clock::now();
  std::string tail;
  while (load::MillisecondsSince(start) < timeout_ms) {
    if (!c.ReadSome(100) && c.text().empty()) return false;
    tail += c.text();
    c.ClearText();
    const size_t at = tail.find(marker);
    if (at != std::string::npos) {
      *after = tail.substr(at + marker.size());
      return true;
    }
    if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
  }
  return false;
}

// Reads until `text` is in *seen (what had come already) plus what arrives.
bool AwaitText(load::TelnetClient& c, std::string seen, std::string_view text, int timeout_ms) {
  if (seen.find(text) != std::string::npos) {
    c.ClearText();
    return true;
  }
  const Clock::time_point start = Clock::now();
  while (load::MillisecondsSince(start) < timeout_ms) {
    if (!c.ReadSome(100)) return false;
    seen += c.text();
    c.ClearText();
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

struct RunResult {
  double seconds = 0;
  long long bytes = 0;  // received from start to the marker, telnet commands included
};

double MibPerSecond(const RunResult& r) { return r.bytes / (1024.0 * 1024.0) / r.seconds; }

// cat of the file into an accepted TCP connection that the client reads.
bool CatRun(const std::string& file, int timeout_ms, RunResult* result) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  load::TelnetClient client;
  const bool connected = client.Connect("127.0.0.1", ntohs(addr.sin_port), 5000);
  const int conn = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (conn < 0) return false;
  const long long before = client.bytes_read();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(conn, STDOUT_FILENO);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(conn);
  std::string after;
  const bool ok = pid > 0 && ReadUntilMarker(client, timeout_ms, &after);
  result->seconds = load::SecondsSince(start);
  result->bytes = client.bytes_read() - before;
  if (pid > 0) {
    if (!ok) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return ok;
}

// Opens the flood door from the main menu and reads until the marker, then
// waits for the main menu again.
bool DoorRun(load::TelnetClient& client, int timeout_ms, RunResult* result) {
  if (!client.Send("d\r") || !client.Expect(kDoorPrompt, timeout_ms)) return false;
  const long long before = client.bytes_read();
  const Clock::time_point start = Clock::now();
  if (!client.Send("f\r")) return false;
  std::string after;
  const bool ok = ReadUntilMarker(client, timeout_ms, &after);
  result->seconds = load::SecondsSince(start);
  result->bytes = client.bytes_read() - before;
  return ok && AwaitText(client, after, kMainMenu, timeout_ms);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Fail(const std::string& why) {
  fprintf(stderr, "door_output_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArguments(argc, argv, &o)) {
    fputs(kUsage, stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/door-bench-XXXXXX";
  if (!mkdtemp(dir)) return Fail("no temporary directory");
  const std::string file = std::string(dir) + "/flood.txt";
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  if (!WriteFloodFile(file, static_cast<long>(o.mib) * 1024 * 1024)) return Fail("cannot write " + file);
  const long long file_bytes = static_cast<long long>(std::filesystem::file_size(file));
  // The board passes its environment on to the door shell and the door.
  setenv("FLOOD_DOOR_FILE", file.c_str(), 1);

  load::BoardProcess board;
  std::string error;
  std::vector<std::string> settings = {"door = F | Flood | " + o.door + " | noinput"};
  if (!o.pipedoor.empty()) settings.push_back("pipedoor = " + o.pipedoor);
  if (!board.Start(o.bbshost, 1, settings, &error)) return Fail(error);
  load::TelnetClient client;
  load::Dialog dialog(client, o.timeout_ms);
  if (dialog.Arrive(load::NextNormalAddress(), board.port()) != load::Arrival::kLine ||
      !dialog.AnswerTerminal() || !dialog.SignUp(load::AccountName("flood", 0))) {
    return Fail("log-on failed at " + dialog.failed_step() + ": " + dialog.failure_context());
  }

  printf("door output: %.1f MiB (%lld bytes) of CR LF lines, page length 0, %d runs each\n",
         file_bytes / (1024.0 * 1024.0), file_bytes, o.runs);
  std::vector<double> cat_rates, door_rates;
  for (int run = 1; run <= o.runs; ++run) {
    RunResult cat, door;
    if (!CatRun(file, o.timeout_ms, &cat)) return Fail("cat run failed");
    if (!DoorRun(client, o.timeout_ms, &door)) {
      return Fail("door run failed after " + std::to_string(door.bytes) + " bytes");
    }
    // Both must have carried the whole file (the door's run also has the
    // echo of its key).
    if (cat.bytes < file_bytes || door.bytes < file_bytes) return Fail("a run received less than the file");
    cat_rates.push_back(MibPerSecond(cat));
    door_rates.push_back(MibPerSecond(door));
    printf("run %d: cat %8.1f MiB/s (%lld bytes, %.3f s)   door %8.1f MiB/s (%lld bytes, %.3f s)\n", run,
           cat_rates.back(), cat.bytes, cat.seconds, door_rates.back(), door.bytes, door.seconds);
    fflush(stdout);
  }
  const double cat_median = Median(cat_rates), door_median = Median(door_rates);
  printf("median: cat %.1f MiB/s, door %.1f MiB/s\n", cat_median, door_median);
  printf("door / cat: %.3f\n", door_median / cat_median);
  dialog.Goodbye();
  board.Stop();
  return 0;
}
