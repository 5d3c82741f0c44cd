/*
 * Turns the host program's argv into HostOptions. ParseOptions walks the arguments once: each flag
 * either sets a field or takes the next argument through its value helper, and numbers are
 * range-checked with ParseNumber. ParseSerial splits --serial values into a SerialLineOption. The
 * checks that tie options together, a serial line against the line count and a line given twice,
 * run only after every argument is read, so the order of flags on the command line does not change
 * them.
 */
#include "host/options.h"

#include <algorithm>

#include "host/numbers.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// The port speeds a serial line can be set to: the standard rates that fit
// the 16-bit speed of the line's initialisation.
constexpr long kSerialSpeeds[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600};

bool ParseSerial(const std::string& text, SerialLineOption* out) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) return false;
  long line;
  if (!ParseNumber(text.substr(0, eq), 1, 99, &line)) return false;
  std::string device = text.substr(eq + 1);
  long speed = 38400;
  long dial_port = 0;
  // Only the text after the last colon is read as the number; with no colon the whole rest is the
  // device and the defaults stay.
  if (const auto colon = device.rfind(':'); colon != std::string::npos) {
    const std::string number = device.substr(colon + 1);
    device.resize(colon);
    // A speed must both lie in 300-57600 and be one of kSerialSpeeds, so 14400, though in range,
    // is refused.
    if (device == kLoopbackDevice) {
      // The loopback modem has no port speed; the number is its telephone.
      if (!ParseNumber(number, 0, 65535, &dial_port)) return false;
    } else if (!ParseNumber(number, 300, 57600, &speed) ||
               std::find(std::begin(kSerialSpeeds), std::end(kSerialSpeeds), speed) == std::end(kSerialSpeeds)) {
      return false;
    }
  }
  // Refuses "1=" and "1=:9600", whose device part is empty once the number is cut off.
  if (device.empty()) return false;
  out->line = static_cast<int>(line);
  out->device = device;
  out->speed = static_cast<int>(speed);
  out->dial_port = static_cast<uint16_t>(dial_port);
  return true;
}

}  // namespace

std::string UsageText(const char* program) {
  return std::string("Usage: ") + program + R"( [options]

Runs the bulletin board: telnet callers on the caller lines, the sysop's
console on line 0.

  -n, --installation N   installation number, 0-99 (default 1)
  -l, --lines N          caller lines, 1-99 (default 4)
  -a, --address ADDR     IPv4 address to listen on (default 127.0.0.1;
                         0.0.0.0 opens the board to the network)
  -p, --port PORT        telnet port, 0 for any free port (default 2323)
      --ssh-port PORT    also serve callers by SSH on PORT, 0 for any free
                         port (default: bbs.conf's ssh_port, else off)
      --http-port PORT   also serve a web page with a terminal on PORT, 0
                         for any free port (default: bbs.conf's http_port,
                         else off)
  -d, --data DIR         data directory for databases and the lock file
                         (default ./data, created when missing)
  -c, --config FILE      configuration file (default DIR/bbs.conf if present)
      --serial L=DEV[:SPEED]
                         serve line L from a serial device instead of telnet
      --serial L=loopback[:PORT]
                         serve line L from a simulated modem, dialled with
                         telnet on PORT (default: a free port, printed)
      --headless         no console screen, even in a terminal
      --console          the console screen (needs a terminal)
      --clock-scale N    run the board's clock N times faster, 1-10000
                         (for tests of the time rules)
      --import AREA DIR  copy the files of DIR into file area AREA and list
                         them (descriptions from FILES.BBS or DESCRIPT.ION),
                         then exit
  -h, --help             this text
)";
}

// A later flag of the same kind overrides an earlier one, except --serial, whose entries
// accumulate. The first bad argument stops the walk with *error set, and fields set by earlier
// arguments stay in *o.
bool ParseOptions(int argc, const char* const* argv, HostOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value it takes, so the loop never reads it as a flag; when argv ends first
    // it sets *error and fails.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "missing value after " + arg;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    long n;
    if (arg == "-h" || arg == "--help") {
      o->help = true;
    } else if (arg == "--headless") {
      o->console = HostOptions::Console::kHeadless;
    } else if (arg == "--console") {
      o->console = HostOptions::Console::kTerminal;
    } else if (arg == "-n" || arg == "--installation") {
      if (!value(&v)) return false;
      // The comma expression stores the message and then yields false; every range check below
      // uses the same pattern.
      if (!ParseNumber(v, 0, 99, &n)) return *error = "installation must be 0-99: " + v, false;
      o->installation = static_cast<int>(n);
    } else if (arg == "-l" || arg == "--lines") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 1, 99, &n)) return *error = "lines must be 1-99: " + v, false;
      o->lines = static_cast<int>(n);
    } else if (arg == "-a" || arg == "--address") {
      if (!value(&o->address)) return false;
      in_addr parsed;
      // inet_pton with AF_INET accepts only dotted-quad IPv4 text, so a host name or an IPv6
      // address is refused.
      if (inet_pton(AF_INET, o->address.c_str(), &parsed) != 1)
        return *error = "address must be an IPv4 address: " + o->address, false;
    } else if (arg == "-p" || arg == "--port") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0, 65535, &n)) return *error = "port must be 0-65535: " + v, false;
      o->port = static_cast<uint16_t>(n);
    } else if (arg == "--ssh-port") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0, 65535, &n)) return *error = "SSH port must be 0-65535: " + v, false;
      // Kept as int so that the default -1 can still mean "as bbs.conf says", while a given 0 asks
      // for any free port.
      o->ssh_port = static_cast<int>(n);
    } else if (arg == "--http-port") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0, 65535, &n)) return *error = "HTTP port must be 0-65535: " + v, false;
      o->http_port = static_cast<int>(n);
    } else if (arg == "-d" || arg == "--data") {
      if (!value(&o->data_dir)) return false;
    } else if (arg == "-c" || arg == "--config") {
      if (!value(&o->config_file)) return false;
    } else if (arg == "--serial") {
      if (!value(&v)) return false;
      SerialLineOption s;
      if (!ParseSerial(v, &s)) return *error = "--serial wants LINE=DEVICE[:SPEED]: " + v, false;
      o->serial.push_back(s);
    } else if (arg == "--import") {
      // --import consumes two arguments in turn: first the area number, then the directory.
      if (!value(&v)) return false;
      if (!ParseNumber(v, 1, 999, &n)) return *error = "--import wants a file area 1-999: " + v, false;
      o->import_area = static_cast<int>(n);
      if (!value(&o->import_dir)) return false;
    } else if (arg == "--clock-scale") {
      if (!value(&v)) return false;
      char* end = nullptr;
      // An empty value leaves end at its start, which is '\0', and yields 0, so the range test
      // refuses it; the negated test also refuses NaN, since every comparison with NaN is false.
      // Fractions such as 2.5 pass.
      const double scale = strtod(v.c_str(), &end);
      if (*end != '\0' || !(scale >= 1.0 && scale <= 10000.0))
        return *error = "clock scale must be 1-10000: " + v, false;
      o->clock_scale = scale;
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  for (size_t i = 0; i < o->serial.size(); ++i) {
    const SerialLineOption& s = o->serial[i];
    if (s.line > o->lines) {
      *error = "--serial line " + std::to_string(s.line) + " is beyond the " +
               std::to_string(o->lines) + " caller lines";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (o->serial[j].line == s.line) {
        *error = "--serial line " + std::to_string(s.line) + " is given twice";
        return false;
      }
    }
  }
  return true;
}

}  // namespace host
