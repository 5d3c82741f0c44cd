#include "line_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace testsupport {
namespace {

// Kept at namespace scope so the free function FakeNow can reach them; since they are shared, only
// one FakeClock should exist at a time.
std::atomic<int32_t> g_fake_now{0};
std::atomic<int> g_fake_reads{0};

int32_t FakeNow() {
  g_fake_reads.fetch_add(1);
  return g_fake_now.load();
}

}  // namespace

FakeClock::FakeClock(int32_t now) {
  g_fake_now = now;
  // Resetting the count makes WaitForReads count from this clock's construction.
  g_fake_reads = 0;
  platform::SetTimeSource(FakeNow);
}

FakeClock::~FakeClock() { platform::SetTimeSource(nullptr); }

void FakeClock::Set(int32_t now) { g_fake_now = now; }

int FakeClock::reads() const { return g_fake_reads.load(); }

bool FakeClock::WaitForReads(int n) const {
  // Uses the real steady clock, not the fake one, so the 30 s limit holds whatever the test sets
  // the fake time to.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_fake_reads.load() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LineOutputTest::SetUp() {
  InstallationTest::SetUp();
  for (int n = 1; n <= kSerialLines; ++n) NewDevice(n, SOCK_STREAM);
  // Every line from 0 to 3 starts as a colour-1 caller with paging off.
  for (int n = 0; n <= kSerialLines; ++n) Caller(n, 1);
}

void LineOutputTest::TearDown() {
  // Only the far ends are closed; -1 keeps a second TearDown from closing them again.
  for (int& fd : peer_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void LineOutputTest::NewDevice(int n, int type) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
  // On the first call peer_ is -1 and ComHandle is left alone; a replaced pair has both of its old
  // ends closed.
  if (peer_[n] >= 0) {
    close(peer_[n]);
    close(line(n)->ComHandle);
  }
  line(n)->ComHandle = static_cast<uint16_t>(sv[0]);
  peer_[n] = sv[1];
}

void LineOutputTest::Caller(int n, uint8_t colour, uint8_t page_length, int16_t more) {
  user(n)->UserColor = colour;
  user(n)->UserPageLength = page_length;
  line(n)->MoreEnabled = more;
}

std::string LineOutputTest::Received(int n) {
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t got = recv(peer_[n], buf, sizeof buf, MSG_DONTWAIT);
    // 0 means the far end closed, and -1 with MSG_DONTWAIT means nothing more is queued.
    if (got <= 0) break;
    all.append(buf, static_cast<size_t>(got));
  }
  return all;
}

std::string LineOutputTest::ScreenRow(int row) {
  std::string s;
  for (const platform::ScreenCell& c : screen()->cells[row]) s += static_cast<char>(c.ch);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string LineOutputTest::ScreenText() {
  std::string all;
  for (int r = 0; r < platform::kScreenRows; ++r) {
    const std::string row = ScreenRow(r);
    if (row.empty()) continue;
    // Blank rows are skipped, so rows "Welcome", "" and "[M]essages" give "Welcome|[M]essages".
    if (!all.empty()) all += '|';
    all += row;
  }
  return all;
}

}  // namespace testsupport
