#include "host/modem_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/line.h"
#include "host/line_reader.h"
#include "host/shared_words.h"
#include "host/sim_modem.h"
#include "host/telnet_bridge.h"
#include "host/telnet_listener.h"
#include "linesvc.h"

namespace host {
namespace {

constexpr int kRing = 2;
constexpr int16_t kCommandSeconds = 5;
constexpr int16_t kAnswerSeconds = 60;
constexpr uint16_t kSessionReadTimeout = 1500;  // hundredths: 15 s
constexpr uint16_t kRingWaitReadTimeout = 100;  // hundredths: 1 s
constexpr auto kRetryPause = std::chrono::seconds(5);

struct Connect {
  int code;
  uint32_t speed;
};

// The usual numeric CONNECT codes of Hayes-type modems.
constexpr Connect kConnects[] = {{1, 300},    {5, 1200},   {10, 2400},  {11, 4800},
                                 {12, 9600},  {13, 7200},  {14, 12000}, {15, 14400},
                                 {16, 19200}, {17, 38400}, {18, 57600}, {19, 115200}};

// The dialler's end of a loopback call, as the simulated modem writes to it:
// closed when the last writer lets go, so a byte the modem is still handing
// over never reaches a descriptor that was reused.
struct DiallerEnd {
  explicit DiallerEnd(int descriptor) : fd(descriptor) {}
  ~DiallerEnd() { close(fd); }
  DiallerEnd(const DiallerEnd&) = delete;
  DiallerEnd& operator=(const DiallerEnd&) = delete;
  const int fd;
};

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the dialler has gone
    }
  }
}

// "--serial L=loopback[:PORT]": a simulated modem on a pty stands in for the
// line's device, and its telephone line is a TCP port that speaks telnet as
// the board's own port does (the telnet bridge: the dialler's client leaves
// echo to the board). Whoever connects rings the modem, every 6 s as a
// telephone does, until the board answers (ATA) or the dialler gives up;
// then bytes pass both ways. When the board hangs up (drops DTR) the
// dialler's connection is closed; when the dialler hangs up, the call is
// ended as on a carrier loss.
class LoopbackPhone {
 public:
  LoopbackPhone(BoardServices& board, int line, std::string address, uint16_t port)
      : board_(board), line_(line), address_(std::move(address)), port_(port) {}
  // After the line has hung up for the last time.
  ~LoopbackPhone() {
    closing_ = true;
    listener_.Stop();
    if (thread_.joinable()) thread_.join();
    modem_.Stop();
  }

  // The pty path the line opens, or "" when the modem cannot start.
  std::string Start() {
    if (modem_.Start() != 0) return "";
    modem_.SetConnectCode(SimModem::kConnect2400);
    modem_.SetDataSink([](const std::string&) {});  // no dialler yet
    std::string error;
    if (!listener_.Listen(address_, port_, &error)) {
      board_.Log("Line " + std::to_string(line_) + ": " + error);
      return "";
    }
    board_.Log("Line " + std::to_string(line_) + ": simulated modem, dial " + address_ + ":" +
                std::to_string(listener_.port()) + " with telnet");
    thread_ = std::thread([this] { Serve(); });
    return modem_.slave_path();
  }

 private:
  static constexpr auto kRingEvery = std::chrono::seconds(6);
  static constexpr auto kConnectWait = std::chrono::seconds(10);
  static constexpr int kPollMs = 50;

  void Serve() {
    std::string dialler;
    for (;;) {
      const int fd = listener_.Accept(&dialler);
      if (fd < 0) return;
      Call(fd);
    }
  }

  // The board sent ATA since the call began (its set-up commands do not
  // answer a call).
  bool Answered(size_t commands_before) const {
    const std::vector<std::string> commands = modem_.Commands();
    for (size_t i = commands_before; i < commands.size(); ++i) {
      if (commands[i] == "ATA") return true;
    }
    return false;
  }

  // Waits up to `ms` for bytes from the dialler; false once the dialler has
  // hung up. What arrives goes to the modem when `online`, else nowhere.
  bool HearDialler(int fd, int ms, bool online) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EINTR;
    if (online) modem_.Send(std::string(buf, static_cast<size_t>(n)));
    return true;
  }

  void Call(int caller_fd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      close(caller_fd);
      return;
    }
    TelnetBridge bridge;  // owns caller_fd and sv[1] from here on
    if (!bridge.Start(caller_fd, sv[1])) {
      close(sv[0]);
      return;
    }
    auto dialler = std::make_shared<DiallerEnd>(sv[0]);
    modem_.SetDataSink([dialler](const std::string& bytes) { SendAll(dialler->fd, bytes); });

    bool dialler_there = true;
    const size_t commands_before = modem_.Commands().size();
    bool answered = false;
    while (dialler_there && !answered && !board_.stopping()) {
      modem_.Ring();
      for (auto next = std::chrono::steady_clock::now() + kRingEvery;
           dialler_there && !(answered = Answered(commands_before)) && !board_.stopping() &&
           std::chrono::steady_clock::now() < next;) {
        dialler_there = HearDialler(dialler->fd, kPollMs, false);
      }
    }
    if (answered) {
      for (auto until = std::chrono::steady_clock::now() + kConnectWait;
           dialler_there && !modem_.Online() && !board_.stopping() && std::chrono::steady_clock::now() < until;) {
        dialler_there = HearDialler(dialler->fd, kPollMs, false);
      }
    }
    // Online until either side hangs up; at shutdown the board tells its
    // callers first and then hangs up itself.
    while (dialler_there && modem_.Online() && !closing_) {
      dialler_there = HearDialler(dialler->fd, kPollMs * 4, true);
    }
    // The board hung up (or never answered): the dialler's connection is
    // closed. The dialler hung up: the call is ended as on a carrier loss
    // until the board has hung up the modem.
    if (!dialler_there) {
      LineBlock* b = board_.installation().Block(line_);
      while (modem_.Online() && !closing_) {
        StoreCallState(b, kCallStateNone);
        board_.installation().Wake(line_);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs * 2));
      }
    }
    shutdown(dialler->fd, SHUT_RDWR);  // the bridge reads the end and closes the dialler's side
    modem_.SetDataSink([](const std::string&) {});
    bridge.Stop();
  }

  BoardServices& board_;
  int line_;
  std::string address_;
  uint16_t port_;
  SimModem modem_;
  TelnetListener listener_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
};

}  // namespace

uint32_t ConnectSpeed(int code) {
  for (const Connect& c : kConnects) {
    if (c.code == code) return c.speed;
  }
  return 0;
}

void RunModemLine(BoardServices& board, const SerialLineOption& option, const std::string& phone_address,
                  const std::function<void()>& serve_call) {
  install::Installation& inst = board.installation();
  const int n = option.line;
  LineBlock* b = inst.Block(n);
  std::string device = option.device;
  std::unique_ptr<LoopbackPhone> phone;
  if (device == kLoopbackDevice) {
    phone = std::make_unique<LoopbackPhone>(board, n, phone_address, option.dial_port);
    device = phone->Start();
  }
  int16_t rc = 0;
  const uint16_t handle = SERCOMOPEN(&rc, device.c_str());
  if (handle == 0) {
    board.Log("Line " + std::to_string(n) + ": cannot open " + option.device + " (error " +
               std::to_string(rc) + ")");
    return;
  }
  b->ComHandle = handle;
  if (const int16_t e = SERINITCOMM2(b, static_cast<uint16_t>(option.speed), 'N', 8, 1); e != 0) {
    board.Log("Line " + std::to_string(n) + ": " + option.device + " refused its settings (error " +
               std::to_string(e) + ")");
  }
  while (!board.stopping()) {
    StoreCallState(b, kCallStateNone);
    b->LineEnabled = 1;
    if (SERWRITECOMCMD("ATZ", kCommandSeconds, b) != 0 ||
        SERWRITECOMCMD("ATE1V0S0=0", kCommandSeconds, b) != 0) {
      board.Log("Line " + std::to_string(n) + ": the modem does not answer");
      for (auto until = std::chrono::steady_clock::now() + kRetryPause;
           !board.stopping() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    board.ShowLine(n, nullptr, "Waiting");
    board.Log("Line " + std::to_string(n) + ": waiting for a call");
    // No time limit: the wait ends with a RING, or when the board stops
    // (ModemAbortA, seen within the 1 s read time-out set here).
    SERSETXON(0, kRingWaitReadTimeout, b);
    if (SERGETMODEMRESP(0, b) != kRing) continue;
    const int16_t answer = SERWRITECOMCMD("ATA", kAnswerSeconds, b);
    const uint32_t speed = ConnectSpeed(answer);
    if (speed == 0) {
      board.Log("Line " + std::to_string(n) + ": the call was not connected (" + std::to_string(answer) + ")");
      SERSETDTR(b);
      continue;
    }
    StoreConnectSpeed(b, speed);
    SERSETXON(0, kSessionReadTimeout, b);
    board.Log("Line " + std::to_string(n) + ": CONNECT " + std::to_string(speed));
    LineReader reader;
    reader.Start(&inst, n);
    serve_call();
    reader.Stop();
    SERSETDTR(b);
  }
  SERCOMCLOSE(handle);
  b->ComHandle = 0;
}

}  // namespace host
