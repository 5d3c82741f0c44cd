/*
 * Provides the nodelink test fixture: a clock that swaps the platform time source for an atomic
 * value, and an installation of kLines lines, each wired to a Unix socket pair. One end of each
 * pair is the line's ComHandle and the other is kept as the test's peer, which reads what the line
 * sends. LogOn fills a user record and marks the line logged on for an hour from kNow. Type and
 * TypeInBackground feed keys into a line's serial input. TestClock must outlive any code that
 * reads the time, because its destructor puts back the default source.
 */
#include "nodelink_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace testsupport {
namespace {

// Atomic because the line threads read the time while a test moves it with Set.
std::atomic<int32_t> g_now{0};

int32_t TestNow() { return g_now.load(); }

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

TestClock::TestClock(int32_t now) {
  g_now = now;
  platform::SetTimeSource(TestNow);
}

TestClock::~TestClock() { platform::SetTimeSource(nullptr); }

void TestClock::Set(int32_t now) { g_now = now; }

void NodelinkTest::SetUpTestSuite() {
  // The zone is read once per process, before the first time is split;
  // child processes inherit it.
  setenv("TZ", "UTC0", 1);
}

void NodelinkTest::SetUp() {
  CreateInstallation(kLines);
  // 37 is the colour number used as the installation's default.
  inst_.Gis()->DefaultColour = 37;
  for (int n = 0; n < kLines; ++n) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The line writes to sv[0] and the test reads and writes on sv[1].
    line(n)->ComHandle = static_cast<uint16_t>(sv[0]);
    peer_[n] = sv[1];
  }
}

void NodelinkTest::TearDown() {
  // The typist is stopped before the sockets close, so it never feeds a line that is being torn
  // down.
  stop_typing_ = true;
  if (typist_.joinable()) typist_.join();
  for (int n = 0; n < kLines; ++n) {
    // A peer of -1 marks a pair that is already closed, so a second TearDown closes nothing twice.
    if (peer_[n] < 0) continue;
    close(line(n)->ComHandle);
    close(peer_[n]);
    peer_[n] = -1;
  }
}

void NodelinkTest::LogOn(int n, const Caller& c) {
  UserRecord* u = user(n);
  CopyField(u->UserName, c.name);
  CopyField(u->UserCity, c.city);
  CopyField(u->UserState, c.state);
  CopyField(u->UserLocation, c.location);
  u->UserSecurity = c.security;
  u->UserAge = c.age;
  u->UserSex = c.sex;
  u->UserColor = c.colour;
  u->UserPageLength = 0;
  LineBlock* b = line(n);
  b->CallState = 2;
  b->LogonTime = kNow;
  b->CallEnd = kNow + 3600;
  b->TimeCredit = 0;
}

void NodelinkTest::Type(int n, std::string_view keys) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(keys.data());
  // PutSerial returns how many bytes it took, so the ASSERT fails if the input cannot take all the
  // keys at once.
  ASSERT_EQ(inst_.PutSerial(n, {bytes, keys.size()}), keys.size());
}

void NodelinkTest::TypeInBackground(int n, std::string keys) {
  // Keys are moved into the thread so they outlive this call; whatever PutSerial does not take is
  // offered again every 1 ms until all are in or the test stops.
  typist_ = std::thread([this, n, keys = std::move(keys)] {
    std::string_view rest = keys;
    while (!rest.empty() && !stop_typing_) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
      rest.remove_prefix(inst_.PutSerial(n, {bytes, rest.size()}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

std::string NodelinkTest::Received(int n) {
  std::string all;
  char buf[4096];
  for (;;) {
    // MSG_DONTWAIT stops the loop as soon as nothing is waiting, so it returns what has arrived so
    // far and drains it, and the next call sees only new output.
    const ssize_t got = recv(peer_[n], buf, sizeof buf, MSG_DONTWAIT);
    if (got <= 0) break;
    all.append(buf, static_cast<size_t>(got));
  }
  return all;
}

std::string Colour(int number) {
  // Only the low byte counts: 101 gives "\x1b[1;37m" and 36 gives "\x1b[0;36m"; a background in
  // the high byte is ignored.
  const int rendition = number & 0xff;
  if (rendition >= 64) return "\x1b[1;" + std::to_string(rendition - 64) + "m";
  return "\x1b[0;" + std::to_string(rendition) + "m";
}

}  // namespace testsupport
