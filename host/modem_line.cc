#include "host/modem_line.h"

#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "host/line.h"
#include "host/line_reader.h"
#include "host/sim_modem.h"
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

// "--serial L=loopback": a simulated modem on a pty stands in for the line's
// device, and its telephone line is a TCP port: whoever connects to it rings
// the modem; once the board has answered, bytes pass both ways; when the
// dialler hangs up, the call ends as on a carrier loss.
class LoopbackPhone {
 public:
  LoopbackPhone(BoardServices& board, int line, std::string address)
      : board_(board), line_(line), address_(std::move(address)) {}
  ~LoopbackPhone() {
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
    if (!listener_.Listen(address_, 0, &error)) {
      board_.Log("Line " + std::to_string(line_) + ": " + error);
      return "";
    }
    board_.Log("Line " + std::to_string(line_) + ": simulated modem, dial " + address_ + ":" +
                std::to_string(listener_.port()));
    thread_ = std::thread([this] { Serve(); });
    return modem_.slave_path();
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = listener_.Accept();
      if (fd < 0) return;
      Call(fd);
      close(fd);
    }
  }

  void Call(int fd) {
    modem_.SetDataSink([fd](const std::string& bytes) {
      [[maybe_unused]] ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
    // Rings every 6 s, as a telephone does, until the board answers.
    const size_t commands_before = modem_.Commands().size();
    for (int ring = 0; ring < 10 && !modem_.Online() && !board_.stopping(); ++ring) {
      modem_.Ring();
      for (int i = 0; i < 120 && !modem_.Online() && modem_.Commands().size() == commands_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (modem_.Commands().size() != commands_before) break;  // answered (ATA)
    }
    for (int i = 0; i < 200 && !modem_.Online(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!board_.stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      modem_.Send(std::string(buf, static_cast<size_t>(n)));
    }
    modem_.SetDataSink([](const std::string&) {});
    // The dialler hung up: end the call as the board does on carrier loss.
    LineBlock* b = board_.installation().Block(line_);
    if (b->CallState != kCallStateNone) {
      b->CallState = kCallStateNone;
      board_.installation().Wake(line_);
    }
  }

  BoardServices& board_;
  int line_;
  std::string address_;
  SimModem modem_;
  TelnetListener listener_;
  std::thread thread_;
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
  if (device == "loopback") {
    phone = std::make_unique<LoopbackPhone>(board, n, phone_address);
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
    b->CallState = kCallStateNone;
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
