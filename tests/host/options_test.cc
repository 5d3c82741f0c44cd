/*
 * Checks that ParseOptions fills a HostOptions from argv-style flags and refuses bad input. The
 * defaults listen on loopback only, short and long flags set the same fields, and repeated
 * --serial values each add a line spec of the form line=device[:speed]. Every refusal must come
 * with a non-empty reason.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes args by value so the inserted program name never touches the caller's list; ParseOptions
// then sees it as argv[0], ahead of the real flags.
bool Parse(std::vector<const char*> args, host::HostOptions* o, std::string* error) {
  args.insert(args.begin(), "bbshost");
  return host::ParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(HostOptions, DefaultsListenOnLoopbackOnly) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error));
  EXPECT_EQ(o.installation, 1);
  EXPECT_EQ(o.lines, 4);
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_EQ(o.port, 2323);
  EXPECT_EQ(o.data_dir, "./data");
}

// Mixes short (-n, -a, -p) and long (--lines, --headless) flags; -p 0 is accepted, and a --serial
// value without a speed ("3=loopback") still parses, keeping the specs in the order given.
TEST(HostOptions, ValuesAndSerialLines) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"-n", "7", "--lines", "3", "-a", "0.0.0.0", "-p", "0", "--headless", "--serial", "2=/dev/ttyS0:9600",
                     "--serial", "3=loopback"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.installation, 7);
  EXPECT_EQ(o.lines, 3);
  EXPECT_EQ(o.address, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.console, host::HostOptions::Console::kHeadless);
  ASSERT_EQ(o.serial.size(), 2u);
  EXPECT_EQ(o.serial[0].device, "/dev/ttyS0");
  EXPECT_EQ(o.serial[0].speed, 9600);
  EXPECT_EQ(o.serial[1].line, 3);
  EXPECT_EQ(o.serial[1].device, "loopback");
}

// "2=loopback:2424" puts 2424 in dial_port, while "3=loopback" leaves it 0. A port above 65535, a
// non-number or an empty value after the colon is refused.
TEST(HostOptions, TheLoopbackModemTakesTheTcpPortItIsDialledOn) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--serial", "2=loopback:2424", "--serial", "3=loopback"}, &o, &error)) << error;
  ASSERT_EQ(o.serial.size(), 2u);
  EXPECT_EQ(o.serial[0].device, "loopback");
  EXPECT_EQ(o.serial[0].dial_port, 2424);
  EXPECT_EQ(o.serial[1].dial_port, 0);  // any free port
  for (const char* bad : {"2=loopback:70000", "2=loopback:x", "2=loopback:"}) {
    host::HostOptions refused;
    EXPECT_FALSE(Parse({"--serial", bad}, &refused, &error)) << bad;
  }
}

// Each list is one whole command line. Among them: a flag with no value (-d), a line number given
// twice, a host name where a numeric address is wanted, and speeds that are out of range or not a
// settable rate.
TEST(HostOptions, BadArgumentsAreRefusedWithAReason) {
  const std::vector<std::vector<const char*>> bad = {
      {"--installation", "100"}, {"-l", "0"},           {"-p", "70000"},         {"-p", "12x"},
      {"--bogus"},               {"-d"},                {"--serial", "9=x"},     {"--serial", "x"},
      {"--serial", "1=dev:12"},  {"--clock-scale","0"}, {"--serial", "1=:9600"},
      {"--serial", "1=dev:115200"},  // does not fit the line's 16-bit speed
      {"--serial", "1=dev:9601"},    // not a speed a port can be set to
      {"--serial", "1=a", "--serial", "1=b"},
      {"-a", "localhost"},       {"--address", "1.2.3.4.5"},
  };
  for (const auto& args : bad) {
    host::HostOptions o;
    std::string error;
    // args[0] in the message tells which case failed.
    EXPECT_FALSE(Parse(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
