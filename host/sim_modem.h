// A simulated Hayes-type modem on the far side of a line: tests talk to it
// through a real pty, and the host uses it as a loopback modem for
// demonstrations.
//
// In command mode it echoes every byte it receives and, at each CR, answers
// the command with a numeric result code ended by CR (0 OK, 4 ERROR, a
// CONNECT code for ATA and ATD). After a CONNECT it is online: bytes from the
// line go to the data sink (by default they are sent straight back: the
// loopback), until the line drops DTR (the pty slave is closed), which puts
// it back in command mode.
//
// It can be told to stay silent, to answer late, to send junk before the
// digits, and to send any bytes unasked (RING, a long line without CR).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

class SimModem {
 public:
  // Result codes.
  static constexpr int kOk = 0;
  static constexpr int kConnect = 1;
  static constexpr int kRing = 2;
  static constexpr int kError = 4;
  static constexpr int kConnect1200 = 5;
  static constexpr int kConnect2400 = 10;

  SimModem() = default;
  ~SimModem();
  SimModem(const SimModem&) = delete;
  SimModem& operator=(const SimModem&) = delete;

  // Opens a pty and runs the modem on its master in a thread of its own; the
  // line opens slave_path(). Returns 0 or an error code.
  uint16_t Start();
  void Stop();
  const std::string& slave_path() const { return slave_path_; }

  // Behaviour; may change while the modem runs.
  void SetSilent(bool silent);                  // neither echo nor answer
  void SetEcho(bool echo);
  void SetAnswerDelayMs(int ms);                // before each result code
  void SetJunk(const std::string& bytes);       // sent before each code's digits
  void SetConnectCode(int code);                // for ATA / ATD (default 1)
  void SetResult(const std::string& command, int code);  // fixed answer to a command
  // Where bytes go while online; nullptr restores the loopback.
  void SetDataSink(std::function<void(const std::string&)> sink);

  // Sends bytes to the line unasked.
  void Send(const std::string& bytes);
  void Ring() { Send("2\r"); }

  // What happened so far.
  std::vector<std::string> Commands() const;    // CR-ended commands, without CR
  int HangUps() const;                          // times the line closed its side
  bool Online() const;
  // Waits until `count` commands came (safety limit, not a timing rule).
  bool WaitForCommands(size_t count, int limit_ms = 10000) const;
  bool WaitForHangUps(int count, int limit_ms = 10000) const;

 private:
  void Run();
  void HandleByte(uint8_t byte);
  void Answer(const std::string& command);
  int ResultFor(const std::string& command);
  void WriteToLine(const std::string& bytes);
  void NoteHangUp();

  int master_ = -1;
  std::string slave_path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool silent_ = false;
  bool echo_ = true;
  int answer_delay_ms_ = 0;
  std::string junk_;
  int connect_code_ = kConnect;
  std::map<std::string, int> results_;
  std::function<void(const std::string&)> sink_;
  std::vector<std::string> commands_;
  std::string pending_;
  bool online_ = false;
  int hang_ups_ = 0;
};

}  // namespace host
