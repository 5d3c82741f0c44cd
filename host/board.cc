#include "host/board.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/line.h"
#include "host/line_reader.h"
#include "host/modem_line.h"
#include "host/session.h"
#include "host/telnet_bridge.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "recstore.h"

namespace host {
namespace {

constexpr int16_t kDatabaseFiles = 250;  // keyed files: 5 per open message area
constexpr int kTickMs = 200;
constexpr int kWakeEveryTicks = 5;      // once a second
constexpr int kShutdownWaitTicks = 50;  // 10 s for callers to be logged off
constexpr char kAllBusy[] = "\r\nAll lines are busy. Please call again later.\r\n";

// The board's clock may run faster than the wall clock (tests of time rules).
std::atomic<int64_t> g_clock_origin{0};
std::atomic<double> g_clock_scale{1.0};

int32_t ScaledNow() {
  const int64_t real = time(nullptr);
  const int64_t origin = g_clock_origin.load();
  return static_cast<int32_t>(origin + static_cast<int64_t>((real - origin) * g_clock_scale.load()));
}

}  // namespace

Board::Board(HostOptions options, Settings settings)
    : options_(std::move(options)), settings_(settings) {}

Board::~Board() {
  RequestStop();
  if (acceptor_.joinable()) acceptor_.join();
  if (console_.joinable()) console_.join();
  for (auto& t : modem_lines_) {
    if (t.joinable()) t.join();
  }
  for (auto& line : lines_) HangUp(line.get());
  if (terminal_) terminal_->Stop();
  if (user_db_ >= 0) UDBCLOSE(user_db_);
}

bool Board::CreateInstallation(std::string* error) {
  install::InstallationOptions o;
  o.lines = options_.lines + 1;
  o.default_colour = settings_.default_colour;
  o.new_user_level = settings_.new_user_level;
  o.monthly_time = settings_.monthly_time;
  int32_t running_pid = 0;
  const uint16_t rc = inst_.CreateReplacingStale(options_.installation, o, &running_pid);
  if (rc == platform::kErrAlreadyExists && running_pid > 0) {
    *error = "installation " + std::to_string(options_.installation) +
             " is in use by the board running as process " + std::to_string(running_pid);
    return false;
  }
  if (rc != platform::kNoError) {
    *error = "cannot create installation " + std::to_string(options_.installation) + " (error " +
             std::to_string(rc) + ")";
    return false;
  }
  return true;
}

bool Board::Start(std::string* error) {
  if (options_.clock_scale > 1.0) {
    g_clock_origin = time(nullptr);
    g_clock_scale = options_.clock_scale;
    platform::SetTimeSource(ScaledNow);
  }
  std::error_code ec;
  std::filesystem::create_directories(options_.data_dir, ec);
  if (ec) {
    *error = "cannot create the data directory " + options_.data_dir + ": " + ec.message();
    return false;
  }
  // The databases and the record store's lock file live in the data
  // directory, which is the board's working directory from here on.
  if (chdir(options_.data_dir.c_str()) != 0) {
    *error = "cannot enter the data directory " + options_.data_dir + ": " + strerror(errno);
    return false;
  }
  if (!CreateInstallation(error)) return false;
  for (int n = 0; n < inst_.lines(); ++n) {
    auto line = std::make_unique<Line>();
    line->number = n;
    LineBlock* b = inst_.Block(n);
    b->LineEnabled = 1;
    StoreConnectSpeed(b, kTelnetSpeed);
    lines_.push_back(std::move(line));
  }
  if (UDBINIT(kDatabaseFiles) != 0) {
    *error = "the record store could not be initialised";
    return false;
  }
  if (const int16_t rc = UDBOPEN(nullptr, 1, 0, &user_db_); rc != 0) {
    user_db_ = -1;
    *error = "cannot open the user database in " + options_.data_dir + " (error " + std::to_string(rc) + ")";
    return false;
  }
  if (!listener_.Listen(options_.address, options_.port, error)) return false;
  SCRINIT(inst_.Gis());
  const bool want_terminal = options_.console == HostOptions::Console::kTerminal ||
                             (options_.console == HostOptions::Console::kAuto && isatty(0) && isatty(1));
  printf("Vantrel/2 BBS: installation %d, %d lines, telnet on %s:%u\n", options_.installation,
         options_.lines, options_.address.c_str(), listener_.port());
  fflush(stdout);
  if (want_terminal) {
    terminal_ = std::make_unique<platform::TerminalConsole>(inst_.Screen());
    if (terminal_->Start() != platform::kNoError) {
      terminal_.reset();
      if (options_.console == HostOptions::Console::kTerminal) {
        *error = "the console needs a terminal";
        return false;
      }
    }
  }
  SCRREDRAW(1);
  for (const SerialLineOption& serial : options_.serial) {
    lines_.at(static_cast<size_t>(serial.line))->serial = true;
    modem_lines_.emplace_back([this, serial] { RunModemLine(this, serial); });
  }
  acceptor_ = std::thread([this] { AcceptCallers(); });
  if (terminal_) console_ = std::thread([this] { ServeConsole(); });
  return true;
}

void Board::RequestStop() {
  if (stop_.exchange(true)) return;
  listener_.Stop();
  for (auto& line : lines_) {
    if (line->serial) inst_.Block(line->number)->ModemAbortA = 1;  // ends a wait for RING
  }
  platform::ConsoleKeyPush(-1);  // wakes the console loop if it waits for a key
}

void Board::Log(const std::string& text) {
  std::lock_guard lock(status_mutex_);
  SCRMESSAGE(text.c_str());
  if (!terminal_) {
    printf("%s\n", text.c_str());
    fflush(stdout);
  }
}

void Board::CallerLoggedOn(int line, const char* name) {
  {
    std::lock_guard lock(status_mutex_);
    GisRecord* gis = inst_.Gis();
    ++gis->LoginCount;
    ++gis->OnlineCount;
    SCRSTATUSER(static_cast<int16_t>(line), name, "Online");
    SCRDISPLAYSTAT();
  }
  Log(std::string(name) + " logged on to line " + std::to_string(line));
}

void Board::CallerLoggedOff(int line, const char* name) {
  {
    std::lock_guard lock(status_mutex_);
    GisRecord* gis = inst_.Gis();
    if (gis->OnlineCount > 0) --gis->OnlineCount;
    SCRSTATUSER(static_cast<int16_t>(line), nullptr, nullptr);
    SCRDISPLAYSTAT();
  }
  Log(std::string(name) + " logged off line " + std::to_string(line));
}

void Board::MessageWritten() {
  std::lock_guard lock(status_mutex_);
  ++inst_.Gis()->MessageCount;
  SCRDISPLAYSTAT();
}

void Board::SetUtf8(int line, bool on) {
  Line* l = lines_.at(static_cast<size_t>(line)).get();
  if (l->bridge) l->bridge->SetUtf8(on);
}

bool Board::HasTelnetBridge(int line) const {
  return lines_.at(static_cast<size_t>(line))->bridge != nullptr;
}

void Board::AcceptCallers() {
  while (!stop_) {
    const int fd = listener_.Accept();
    if (fd < 0) break;
    Line* free_line = nullptr;
    for (size_t n = 1; n < lines_.size() && !free_line; ++n) {
      if (!lines_[n]->busy && !lines_[n]->serial) free_line = lines_[n].get();
    }
    if (!free_line || !Connect(free_line, fd)) {
      [[maybe_unused]] ssize_t w = send(fd, kAllBusy, sizeof kAllBusy - 1, MSG_NOSIGNAL);
      close(fd);
      Log("A caller found every line busy");
    }
  }
}

bool Board::Connect(Line* line, int caller_fd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const int n = line->number;
  LineBlock* b = inst_.Block(n);
  PrepareBlock(n);
  b->ComHandle = static_cast<uint16_t>(sv[0]);
  StoreConnectSpeed(b, kTelnetSpeed);
  line->line_fd = sv[0];
  line->bridge = std::make_unique<TelnetBridge>();
  if (!line->bridge->Start(caller_fd, sv[1])) {
    close(sv[0]);
    close(sv[1]);
    line->bridge.reset();
    return false;
  }
  line->reader = std::make_unique<LineReader>();
  line->reader->Start(&inst_, n);
  line->session_done = false;
  {
    std::lock_guard lock(status_mutex_);
    SCRSTATUSER(static_cast<int16_t>(n), "(logging on)", "Connected");
  }
  line->session = std::thread([this, line] {
    RunCallerSession(this, line->number, false);
    line->session_done = true;
  });
  line->busy = true;
  return true;
}

// Readies a line block for a new caller: empty rings and stack, no requests.
void Board::PrepareBlock(int n) {
  LineBlock* b = inst_.Block(n);
  install::InitLineBlock(b, static_cast<int16_t>(n), inst_.User(n), inst_.Gis(), b->PageSlots[0].Text.get());
  for (PageSlot& slot : b->PageSlots) slot.InUse = 0;
  b->PagePending = 0;
  b->CmdPending = 0;
  b->PageLines = 0;
  b->LineEnds = 0;
  b->IdleStrikes = 0;
  b->InputBreak = 0;
  b->ChatRequest = 0;
  b->SysopWatch = 0;
  b->LocalCall = 0;
  b->CallFlags = 0;
  b->LineEnabled = 1;
}

void Board::LineWaiting(int n, const char* status) {
  std::lock_guard lock(status_mutex_);
  SCRSTATUSER(static_cast<int16_t>(n), nullptr, status);
}

void Board::ServeCall(int n) {
  Line* line = lines_.at(static_cast<size_t>(n)).get();
  const uint16_t device = inst_.Block(n)->ComHandle;
  PrepareBlock(n);
  inst_.Block(n)->ComHandle = device;
  line->session_done = false;
  line->busy = true;
  RunCallerSession(this, n, false);
  line->session_done = true;
  line->busy = false;
  LineWaiting(n, nullptr);
}

// After the call: drop the connection (the bridge closes the caller's side),
// stop the reader and make the line free again.
void Board::HangUp(Line* line) {
  if (!line->busy || line->serial) return;
  LineBlock* b = inst_.Block(line->number);
  if (!line->session_done) {
    // Still in a call (shutdown): end it, drop carrier, and wake the session
    // until it has seen it.
    b->CallState = kCallStateNone;
    if (line->number != 0) SERSETDTR(b);
    while (!line->session_done) {
      inst_.Wake(line->number);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (line->session.joinable()) line->session.join();
  if (line->number != 0) SERSETDTR(b);
  if (line->reader) line->reader->Stop();
  if (line->bridge) line->bridge->Stop();
  if (line->line_fd >= 0) close(line->line_fd);
  line->line_fd = -1;
  line->reader.reset();
  line->bridge.reset();
  b->LocalCall = 0;
  b->SysopWatch = 0;
  line->busy = false;
  std::lock_guard lock(status_mutex_);
  SCRSTATUSER(static_cast<int16_t>(line->number), nullptr, nullptr);
}

void Board::Tick() {
  for (auto& line : lines_) {
    if (!line->busy || line->serial) continue;
    if (line->session_done) {
      HangUp(line.get());
      if (line->number == 0) SCRREDRAW(1);
    }
  }
}

void Board::Run() {
  for (int tick = 0; !stop_; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    Tick();
    if (tick % kWakeEveryTicks == 0) {
      // Let every waiting reader look at carrier, time limits and inactivity.
      for (auto& line : lines_) {
        if (line->busy) inst_.Wake(line->number);
      }
    }
  }
  // Tell the callers, end their calls, give them a moment to be logged off.
  for (auto& line : lines_) {
    if (!line->busy) continue;
    char text[] = "The board is shutting down. Goodbye!";
    USEADDPAGE(text, static_cast<int16_t>(line->number), kMessageFromSysop, nullptr, inst_.Block(0));
    inst_.Wake(line->number);
  }
  for (int tick = 0; tick < kShutdownWaitTicks; ++tick) {
    bool any = false;
    for (auto& line : lines_) {
      if (line->busy && !line->session_done) {
        any = true;
        LineBlock* b = inst_.Block(line->number);
        if (b->PagePending == 0) b->CallState = kCallStateNone;
        inst_.Wake(line->number);
      }
    }
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  for (auto& line : lines_) HangUp(line.get());
  for (auto& t : modem_lines_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace host
