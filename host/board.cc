#include "host/board.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "host/console.h"
#include "host/line_reader.h"
#include "host/modem_line.h"
#include "host/shared_words.h"
#include "host/ssh_front.h"
#include "host/web_front.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace host {
namespace {

// The board looks at its lines (log-on time, carrier, wake schedule) once a
// second, and at once when a call ends.
constexpr auto kLookEvery = std::chrono::seconds(1);
// At shutdown it looks every tick.
constexpr int kTickMs = 200;
constexpr int kShutdownWaitTicks = 50;  // 10 s for callers to be logged off
// After this long, a call whose notice is still not shown is in a wait that
// shows none (the editor, a More prompt): it is ended, and the session shows
// the notice as it logs the caller off.
constexpr int kNoticeWaitTicks = 10;
// A More prompt ends only with a key: a call still running this long after
// it was ended gets the answer that stops a listing.
constexpr int kMorePromptTicks = 15;
constexpr char kAllBusy[] = "\r\nAll lines are busy. Please call again later.\r\n";
constexpr char kTooManyConnections[] = "\r\nToo many connections from your address. Please call again later.\r\n";

// Answers a caller that gets no line and closes the connection. What the
// caller sent is read away first, so the close does not reset the
// connection before the answer is read.
void Refuse(int fd, std::string_view answer) {
  [[maybe_unused]] ssize_t w = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(fd, SHUT_WR);
  char scratch[512];
  for (int i = 0; i < 8 && recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

}  // namespace

Board::Board(HostOptions options, Settings settings)
    : options_(std::move(options)), state_(std::move(settings)), limits_(state_.settings().connections) {}

Board::~Board() {
  RequestStop();
  if (acceptor_.joinable()) acceptor_.join();
  if (console_thread_.joinable()) console_thread_.join();
  for (auto& t : modem_lines_) {
    if (t.joinable()) t.join();
  }
  for (auto& line : lines_) line->HangUp();
  if (terminal_) terminal_->Stop();
}

bool Board::Start(std::string* error) {
  if (!state_.Open(options_, error)) return false;
  install::Installation& inst = state_.installation();
  for (int n = 0; n < inst.lines(); ++n) {
    LineBlock* b = inst.Block(n);
    b->LineEnabled = 1;
    StoreConnectSpeed(b, kTelnetSpeed);
    lines_.push_back(std::make_unique<Line>(state_, n));
    lines_.back()->set_on_call_over([this] { CallOver(); });
  }
  if (!listener_.Listen(options_.address, options_.port, error)) return false;
  if (!StartSsh(error) || !StartWeb(error)) return false;
  SCRINIT(inst.Gis());
  const bool want_terminal = options_.console == HostOptions::Console::kTerminal ||
                             (options_.console == HostOptions::Console::kAuto && isatty(0) && isatty(1));
  printf("Vantrel/2 BBS: installation %d, %d lines, telnet on %s:%u\n", options_.installation,
         options_.lines, options_.address.c_str(), listener_.port());
  fflush(stdout);
  if (want_terminal) {
    terminal_ = std::make_unique<platform::TerminalConsole>(inst.Screen());
    if (terminal_->Start() != platform::kNoError) {
      terminal_.reset();
      if (options_.console == HostOptions::Console::kTerminal) {
        *error = "the console needs a terminal";
        return false;
      }
    }
  }
  state_.set_log_to_stdout(!terminal_);
  SCRREDRAW(1);
  // The sysop's message area says where callers reach the board.
  std::string listening = "telnet " + options_.address + ":" + std::to_string(listener_.port());
  if (ssh_) {
    listening += ", ssh " + options_.address + ":" + std::to_string(ssh_->port());
    state_.Log("SSH host key " + ssh_->fingerprint());
  }
  if (web_) listening += ", web http://" + options_.address + ":" + std::to_string(web_->port()) + "/";
  state_.Log("Listening: " + listening);
  for (const SerialLineOption& serial : options_.serial) {
    Line* line = lines_.at(static_cast<size_t>(serial.line)).get();
    line->set_serial();
    modem_lines_.emplace_back([this, serial, line] {
      RunModemLine(state_, serial, options_.address, [line] { line->ServeModemCall(); });
    });
  }
  acceptor_ = std::thread([this] { AcceptCallers(); });
  if (terminal_) {
    Line* console_line = lines_[0].get();
    console_ = std::make_unique<SysopConsole>(
        state_, ConsoleActions{
                    .stop_board = [this] { RequestStop(); },
                    .console_line_busy = [console_line] { return console_line->busy(); },
                    .start_local_call = [console_line] { console_line->StartLocalCall(); },
                    .local_call_over = [console_line] { return console_line->call_over(); },
                    .listening = {listening},
                });
    console_thread_ = std::thread([this] { console_->Serve(); });
  }
  return true;
}

void Board::RequestStop() {
  if (!state_.RequestStop()) return;
  listener_.Stop();
  for (auto& line : lines_) {
    if (line->serial()) lineword::ModemAbortA::Store(state_.installation().Block(line->number()), 1);  // ends a wait for RING
  }
  platform::ConsoleKeyPush(-1);  // wakes the console loop if it waits for a key
  // A console dialogue waiting for a key (a field, a selection) ends with Escape.
  platform::ConsoleKeyPush(platform::kKeyEscape);
}

Line* Board::FreeTelnetLine() {
  for (size_t n = 1; n < lines_.size(); ++n) {
    if (!lines_[n]->busy() && !lines_[n]->serial()) return lines_[n].get();
  }
  return nullptr;
}

// SSH on the telnet address, when the command line or bbs.conf asks for it.
bool Board::StartSsh(std::string* error) {
  const int port = options_.ssh_port >= 0 ? options_.ssh_port : state_.settings().ssh_port > 0 ? state_.settings().ssh_port : -1;
  if (port < 0) return true;
  ssh_ = std::make_unique<SshFront>(
      state_, SshFrontHooks{
                  .admit = [this](const std::string& address) { return AdmissionRefusal(address); },
                  .release = [this](const std::string& address) { limits_.Release(address); },
                  .call = {.connect = [this](int fd, const std::string& address, const CallerFront& front) {
                    return ConnectFrontCaller(fd, address, front);
                  }},
              });
  if (!ssh_->Start(options_.address, static_cast<uint16_t>(port), options_.data_dir, error)) return false;
  printf("SSH on %s:%u, host key %s\n", options_.address.c_str(), ssh_->port(), ssh_->fingerprint().c_str());
  return true;
}

bool Board::ConnectFrontCaller(int fd, const std::string& address, const CallerFront& front) {
  if (state_.stopping()) return false;
  std::lock_guard lock(assign_mutex_);
  Line* line = FreeTelnetLine();
  return line && line->ConnectCaller(fd, address, Framing::kPlain, front);
}

// The web page and its terminal on the telnet address, when the command line
// or bbs.conf asks for it.
bool Board::StartWeb(std::string* error) {
  const Settings& settings = state_.settings();
  const int port = options_.http_port >= 0 ? options_.http_port : settings.http_port > 0 ? settings.http_port : -1;
  if (port < 0) return true;
  web_ = std::make_unique<WebFront>(
      state_, WebFrontHooks{
                  .admit = [this](const std::string& address) { return AdmissionRefusal(address); },
                  .release = [this](const std::string& address) { limits_.Release(address); },
                  .connect = [this](int fd, const std::string& address, const CallerFront& front) {
                    return ConnectFrontCaller(fd, address, front);
                  },
              });
  const WebSite site{.files_dir = settings.web_files, .board_name = settings.board_name, .origin = settings.web_origin};
  if (!web_->Start(options_.address, static_cast<uint16_t>(port), site, error)) return false;
  printf("Web on %s:%u\n", options_.address.c_str(), web_->port());
  return true;
}

void Board::AcceptCallers() {
  std::string address;
  while (!state_.stopping()) {
    const int fd = listener_.Accept(&address);
    if (fd < 0) break;
    Admit(fd, address);
  }
}

std::string Board::AdmissionRefusal(const std::string& address) {
  const int64_t now = platform::Now();
  if (const int64_t locked = state_.logon_guard().AddressLockedFor(address, now); locked > 0) {
    const int64_t minutes = (locked + 59) / 60;
    return "\r\nToo many failed log-ons from your address: it is locked for " + std::to_string(minutes) +
           (minutes == 1 ? " minute" : " minutes") + ".\r\n";
  }
  if (const auto verdict = limits_.Admit(address, now); verdict != ConnectionLimits::Verdict::kAdmit) {
    return kTooManyConnections;
  }
  return "";
}

void Board::Admit(int fd, const std::string& address) {
  if (const std::string refusal = AdmissionRefusal(address); !refusal.empty()) {
    Refuse(fd, refusal);
    return;
  }
  std::lock_guard lock(assign_mutex_);
  Line* line = FreeTelnetLine();
  if (!line || !line->ConnectTelnet(fd, address)) {
    limits_.Release(address);
    Refuse(fd, kAllBusy);
    state_.Log("A caller found every line busy");
  }
}

void Board::FreeLine(Line& line) {
  const std::string address = line.address();
  if (line.HangUp() && !address.empty()) limits_.Release(address);
}

void Board::CallOver() {
  {
    std::lock_guard lock(tick_mutex_);
    call_over_ = true;
  }
  tick_wake_.notify_one();
}

void Board::Tick() {
  for (auto& line : lines_) line->EndLogOnPastItsTime();
  for (auto& line : lines_) line->FollowWindowSize();
  for (auto& line : lines_) {
    if (!line->busy() || line->serial()) continue;
    if (line->call_over()) {
      FreeLine(*line);
      if (line->number() == 0) SCRREDRAW(1);
    }
  }
}

void Board::EndCalls() {
  install::Installation& inst = state_.installation();
  for (auto& line : lines_) {
    if (!line->busy()) continue;
    char text[] = "The board is shutting down. Goodbye!";
    USEADDPAGE(text, static_cast<int16_t>(line->number()), kMessageFromSysop, nullptr, inst.Block(0));
    inst.Wake(line->number());
  }
  // A caller sees the notice at the next prompt (a caller in a door once
  // the door has been ended for the shutdown); then the call is ended and
  // the session logs the caller off. Calls held where no notice is shown
  // are ended all the same, and a More prompt is answered for the caller.
  for (int tick = 0; tick < kShutdownWaitTicks; ++tick) {
    bool any = false;
    for (auto& line : lines_) {
      if (!line->busy() || line->call_over()) continue;
      any = true;
      const int n = line->number();
      LineBlock* b = inst.Block(n);
      if (!PagesPending(b) || tick >= kNoticeWaitTicks) {
        lineword::MoreEnabled::Store(b, 0);
        StoreCallState(b, kCallStateNone);
      }
      if (tick == kMorePromptTicks) line->StopListing();
      inst.Wake(n);
    }
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  for (auto& line : lines_) line->HangUp();
}

void Board::Run() {
  std::vector<bool> had_call(lines_.size(), false);
  while (!state_.stopping()) {
    {
      // A call that ends wakes the wait, so its line is free at once.
      std::unique_lock lock(tick_mutex_);
      tick_wake_.wait_for(lock, kLookEvery, [this] { return call_over_; });
      call_over_ = false;
    }
    Tick();
    // Readers look at carrier, time limits and inactivity when they wake:
    // each line is woken when its schedule says so, and its carrier is
    // looked at here.
    const int32_t now = platform::Now();
    for (auto& line : lines_) {
      const auto n = static_cast<size_t>(line->number());
      const bool busy = line->busy();
      if (busy && !had_call[n]) wakes_.CallStarted(line->number(), now);
      had_call[n] = busy;
      if (!busy) continue;
      line->ReleaseCallWithoutCarrier();
      if (wakes_.Due(line->number(), now, LastActivity(line->number()))) state_.installation().Wake(line->number());
    }
  }
  EndCalls();
  // SSH callers' lines are hung up: their connections end with them.
  if (ssh_) ssh_->Stop();
  if (web_) web_->Stop();
  for (auto& t : modem_lines_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace host
