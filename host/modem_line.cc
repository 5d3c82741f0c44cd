#include "host/modem_line.h"

#include <chrono>
#include <string>
#include <thread>

#include "host/board.h"
#include "host/line_reader.h"
#include "host/session.h"
#include "linesvc.h"

namespace host {
namespace {

constexpr int kRing = 2;
constexpr int16_t kCommandSeconds = 5;
constexpr int16_t kAnswerSeconds = 60;
constexpr uint16_t kSessionReadTimeout = 1500;  // hundredths: 15 s
constexpr auto kRetryPause = std::chrono::seconds(5);

struct Connect {
  int code;
  uint32_t speed;
};

// The usual numeric CONNECT codes of Hayes-type modems.
constexpr Connect kConnects[] = {{1, 300},    {5, 1200},   {10, 2400},  {11, 4800},
                                 {12, 9600},  {13, 7200},  {14, 12000}, {15, 14400},
                                 {16, 19200}, {17, 38400}, {18, 57600}, {19, 115200}};

}  // namespace

uint32_t ConnectSpeed(int code) {
  for (const Connect& c : kConnects) {
    if (c.code == code) return c.speed;
  }
  return 0;
}

void RunModemLine(Board* board, const SerialLineOption& option) {
  Installation& inst = board->installation();
  const int n = option.line;
  LineBlock* b = inst.Block(n);
  int16_t rc = 0;
  const uint16_t handle = SERCOMOPEN(&rc, option.device.c_str());
  if (handle == 0) {
    board->Log("Line " + std::to_string(n) + ": cannot open " + option.device + " (error " +
               std::to_string(rc) + ")");
    return;
  }
  b->ComHandle = handle;
  if (const int16_t e = SERINITCOMM2(b, static_cast<uint16_t>(option.speed), 'N', 8, 1); e != 0) {
    board->Log("Line " + std::to_string(n) + ": " + option.device + " refused its settings (error " +
               std::to_string(e) + ")");
  }
  while (!board->stopping()) {
    b->CallState = 0;
    b->LineEnabled = 1;
    if (SERWRITECOMCMD("ATZ", kCommandSeconds, b) != 0 ||
        SERWRITECOMCMD("ATE1V0S0=0", kCommandSeconds, b) != 0) {
      board->Log("Line " + std::to_string(n) + ": the modem does not answer");
      for (auto until = std::chrono::steady_clock::now() + kRetryPause;
           !board->stopping() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    board->LineWaiting(n, "Waiting");
    board->Log("Line " + std::to_string(n) + ": waiting for a call");
    // No time limit: the wait ends with a RING, or when the board stops.
    if (SERGETMODEMRESP(0, b) != kRing) continue;
    const int16_t answer = SERWRITECOMCMD("ATA", kAnswerSeconds, b);
    const uint32_t speed = ConnectSpeed(answer);
    if (speed == 0) {
      board->Log("Line " + std::to_string(n) + ": the call was not connected (" + std::to_string(answer) + ")");
      SERSETDTR(b);
      continue;
    }
    b->BaudRate = static_cast<int16_t>(static_cast<uint16_t>(speed > 65535 ? 65535 : speed));
    SERSETXON(0, kSessionReadTimeout, b);
    board->Log("Line " + std::to_string(n) + ": CONNECT " + std::to_string(speed));
    LineReader reader;
    reader.Start(&inst, n);
    board->ServeCall(n);
    reader.Stop();
    SERSETDTR(b);
  }
  SERCOMCLOSE(handle);
  b->ComHandle = 0;
}

}  // namespace host
