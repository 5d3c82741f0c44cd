/*
 * Runs the simulated modem on a pty master in a thread of its own: Run polls the master and passes
 * each byte to HandleByte, counting a hang-up each time an open slave side closes. In command mode
 * bytes gather until CR, are recorded in commands_, and Answer writes the code ResultFor picks;
 * online bytes go to the sink or back to the line. mutex_ guards every setting and record, and
 * changed_ wakes WaitForCommands and WaitForHangUps. Stop joins the thread before closing the
 * master.
 */
#include "host/sim_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "platform/errors.h"

namespace host {
namespace {

// Poll timeout and the step of every wait, so a Stop is noticed within about 20 ms.
constexpr int kPollMs = 20;
constexpr char kCr = '\r';

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// rfind from position 0 can only match at the start, so "ATDT5" starts with "AT" but "XAT" does
// not.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

SimModem::~SimModem() { Stop(); }

uint16_t SimModem::Start() {
  // A second Start first ends the running thread and closes the old pty.
  Stop();
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) return platform::ErrorFromErrno(errno);
  char name[128];
  // The slave cannot be opened before grantpt and unlockpt; on failure master_ is reset to -1 so
  // Stop does not close it again.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    const int err = errno;
    close(master_);
    master_ = -1;
    return platform::ErrorFromErrno(err);
  }
  slave_path_ = name;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return platform::kNoError;
}

void SimModem::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void SimModem::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}
void SimModem::SetEcho(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}
void SimModem::SetAnswerDelayMs(int ms) {
  std::lock_guard lock(mutex_);
  answer_delay_ms_ = ms;
}
void SimModem::SetJunk(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  junk_ = bytes;
}
void SimModem::SetConnectCode(int code) {
  std::lock_guard lock(mutex_);
  connect_code_ = code;
}
void SimModem::SetResult(const std::string& command, int code) {
  std::lock_guard lock(mutex_);
  results_[Upper(command)] = code;
}
void SimModem::SetDataSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void SimModem::Send(const std::string& bytes) { WriteToLine(bytes); }

std::vector<std::string> SimModem::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

int SimModem::HangUps() const {
  std::lock_guard lock(mutex_);
  return hang_ups_;
}

bool SimModem::Online() const {
  std::lock_guard lock(mutex_);
  return online_;
}

bool SimModem::WaitForCommands(size_t count, int limit_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                           [&] { return commands_.size() >= count; });
}

bool SimModem::WaitForHangUps(int count, int limit_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                           [&] { return hang_ups_ >= count; });
}

// The master sees the slave closed as POLLHUP (reads fail with EIO) until
// the line opens the slave again.
void SimModem::Run() {
  bool slave_open = false;
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    // A timeout or poll error only loops back to test stop_.
    if (poll(&p, 1, kPollMs) <= 0) continue;
    if (p.revents & POLLIN) {
      uint8_t buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        slave_open = true;
        for (ssize_t i = 0; i < n; ++i) HandleByte(buf[i]);
        continue;
      }
    }
    // Only the first POLLHUP after the slave was open counts as a hang-up; the sleep keeps the
    // loop from spinning, since POLLHUP returns at once while the slave stays closed.
    if (p.revents & (POLLHUP | POLLERR)) {
      if (slave_open) NoteHangUp();
      slave_open = false;
      usleep(kPollMs * 1000);
    } else {
      slave_open = true;
    }
  }
}

void SimModem::NoteHangUp() {
  std::lock_guard lock(mutex_);
  ++hang_ups_;
  online_ = false;
  // A command half typed when the line hangs up is dropped.
  pending_.clear();
  changed_.notify_all();
}

void SimModem::HandleByte(uint8_t byte) {
  // Copies are taken under the lock so the sink and the writes run without holding mutex_.
  std::function<void(const std::string&)> sink;
  bool online, echo;
  {
    std::lock_guard lock(mutex_);
    online = online_;
    sink = sink_;
    echo = echo_ && !silent_;
  }
  const std::string one(1, static_cast<char>(byte));
  if (online) {
    if (sink) {
      sink(one);
    } else {
      WriteToLine(one);  // loopback
    }
    return;
  }
  // The echo includes the CR itself.
  if (echo) WriteToLine(one);
  if (byte != kCr) {
    std::lock_guard lock(mutex_);
    pending_ += static_cast<char>(byte);
    return;
  }
  std::string command;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves pending_ empty: bytes A, T, Z, CR record one command "ATZ".
    command.swap(pending_);
    commands_.push_back(command);
    changed_.notify_all();
  }
  Answer(command);
}

int SimModem::ResultFor(const std::string& command) {
  std::lock_guard lock(mutex_);
  const std::string c = Upper(command);
  if (auto it = results_.find(c); it != results_.end()) return it->second;
  // Fixed results win; otherwise "atdt123" becomes "ATDT123" and gets connect_code_, "ATZ" gets 0,
  // and "HELLO" gets 4.
  if (!StartsWith(c, "AT")) return kError;
  if (c == "ATA" || StartsWith(c, "ATD")) return connect_code_;
  return kOk;
}

void SimModem::Answer(const std::string& command) {
  const int code = ResultFor(command);
  int delay_ms;
  std::string junk;
  {
    std::lock_guard lock(mutex_);
    // A silent modem still records the command but never answers and never goes online.
    if (silent_) return;
    delay_ms = answer_delay_ms_;
    junk = junk_;
  }
  // With a 50 ms delay this sleeps at waited 0, 20 and 40, about 60 ms in all.
  for (int waited = 0; waited < delay_ms && !stop_; waited += kPollMs) usleep(kPollMs * 1000);
  if (code == kConnect || code == kConnect1200 || code == kConnect2400) {
    std::lock_guard lock(mutex_);
    online_ = true;  // before the line can read the code
  }
  // With junk "xx" and code 1 the line receives "xx1\r".
  WriteToLine(junk + std::to_string(code) + kCr);
}

void SimModem::WriteToLine(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, kPollMs);
    } else {
      return;  // nobody on the line's side: the bytes are lost, as on a wire
    }
  }
}

}  // namespace host
