// The host program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The device name of the simulated modem.
inline constexpr char kLoopbackDevice[] = "loopback";

// A line served by a serial device (or the built-in loopback modem) instead
// of telnet: --serial LINE=DEVICE[:SPEED], or LINE=loopback[:PORT].
struct SerialLineOption {
  int line = 0;
  std::string device;  // a path, or "loopback"
  int speed = 38400;
  uint16_t dial_port = 0;  // loopback: the TCP port its dialler calls; 0 picks a free one
};

struct HostOptions {
  int installation = 1;
  int lines = 4;  // caller lines; line 0, the console line, comes on top
  std::string address = "127.0.0.1";
  uint16_t port = 2323;
  int ssh_port = -1;  // -1: as bbs.conf says (off unless set); 0 any free port
  int http_port = -1;  // the web front, the same way
  std::string data_dir = "./data";
  std::string config_file;  // empty: <data_dir>/bbs.conf when it exists
  enum class Console { kAuto, kHeadless, kTerminal } console = Console::kAuto;
  double clock_scale = 1.0;  // >1 runs the board's clock faster (tests of the time rules)
  std::vector<SerialLineOption> serial;
  bool help = false;
  // --import AREA DIR: list the files of DIR in file area AREA, then exit.
  int import_area = 0;
  std::string import_dir;
};

// Parses argv; false with *error set for a bad argument.
bool ParseOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// The text --help prints.
std::string UsageText(const char* program);

}  // namespace host
