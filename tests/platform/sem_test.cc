/*
 * Tests the semaphore layer. Sem32 fields placed at 4-byte and 2-mod-4 offsets are requested,
 * cleared, set and posted without touching neighbouring bytes. SemWait ends only on a post made
 * while it waits. Mux wait lists kept in low memory report the first clear entry, and a snapshot
 * taken before waiting keeps a post made before the wait from being lost. A named SystemSem can be
 * cleared by another process, and its name goes away when the creator closes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "platform/errors.h"
#include "platform/lowmem.h"
#include "platform/sem.h"
#include "platform/syssem.h"
#include "support/child_process.h"

namespace {

using platform::kErrSemTimeout;
using platform::kNoError;

// Semaphore fields at every alignment a record can give them (2 mod 4 too).
class SemAlignment : public ::testing::TestWithParam<int> {
 protected:
  // Offsets of 0, 2, 4 and 6 place the semaphore on each alignment inside the 8-aligned buffer.
  Sem32* sem() { return reinterpret_cast<Sem32*>(buffer_ + GetParam()); }
  alignas(8) unsigned char buffer_[16] = {};
};

TEST_P(SemAlignment, RequestSetsAndAClearReleases) {
  Sem32* s = sem();
  // Zeroed memory reads as clear.
  EXPECT_FALSE(platform::SemIsSet(s));  // zeroed memory is clear
  EXPECT_EQ(platform::SemRequest(s, platform::kNoWait), kNoError);
  EXPECT_TRUE(platform::SemIsSet(s));
  // A request on a set semaphore fails with a timeout, both with no wait and with a 20 ms wait.
  EXPECT_EQ(platform::SemRequest(s, platform::kNoWait), kErrSemTimeout);
  EXPECT_EQ(platform::SemRequest(s, 20), kErrSemTimeout);
  platform::SemClear(s);
  EXPECT_EQ(platform::SemRequest(s, 20), kNoError);
}

// The semaphore takes four bytes at the offset; every byte outside them must keep the 0xAB
// pattern.
TEST_P(SemAlignment, NeighbourBytesAreLeftAlone) {
  memset(buffer_, 0xAB, sizeof buffer_);
  Sem32* s = sem();
  memset(s, 0, sizeof *s);
  platform::SemSet(s);
  platform::SemPost(s);
  platform::SemClear(s);
  for (int i = 0; i < 16; ++i) {
    if (i < GetParam() || i >= GetParam() + 4) {
      EXPECT_EQ(buffer_[i], 0xAB) << i;
    }
  }
}

TEST_P(SemAlignment, ClearWakesAThreadWaitingToRequest) {
  Sem32* s = sem();
  ASSERT_EQ(platform::SemRequest(s, platform::kNoWait), kNoError);
  std::atomic<int> got{-1};
  // The request blocks while the main thread holds the semaphore; the clear lets it succeed, and
  // the semaphore is then set again by the new owner.
  std::thread t([&] { got = platform::SemRequest(s, platform::kWaitForever); });
  platform::SemClear(s);
  t.join();
  EXPECT_EQ(got, kNoError);
  EXPECT_TRUE(platform::SemIsSet(s));
}

INSTANTIATE_TEST_SUITE_P(Offsets, SemAlignment, ::testing::Values(0, 2, 4, 6));

TEST(SemWait, ReturnsOnPostButTimesOutWhileSet) {
  alignas(4) Sem32 s{};
  platform::SemSet(&s);
  // While the event stays set, and with no post, the wait times out.
  EXPECT_EQ(platform::SemWait(&s, 10), kErrSemTimeout);
  // Only a post after the wait began counts, so keep posting until it ends.
  std::atomic<bool> done{false};
  // A post made before the wait starts does not count, so the thread keeps posting until the wait
  // has ended.
  std::thread t([&] {
    while (!done) {
      platform::SemPost(&s);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(platform::SemWait(&s, platform::kWaitForever), kNoError);
  done = true;
  t.join();
  EXPECT_TRUE(platform::SemIsSet(&s));  // a post leaves the event set
}

// A wait list holds 32-bit addresses, so list and semaphores live in low memory.
struct WaitListFixture : ::testing::Test {
  // MuxWaitList entries hold 32-bit addresses, so the list and the semaphores they point to share
  // one low-memory block.
  struct Storage {
    Sem32 sems[3];
    MuxWaitList list;
  };
  void SetUp() override {
    // The block is allocated once per fixture object and reused when a test calls SetUp again.
    if (!st) st = static_cast<Storage*>(platform::LowAlloc(sizeof(Storage)));
    *st = Storage{};
    st->list.Count = 3;
    for (int i = 0; i < 3; ++i) {
      st->list.Entries[i].Sem.set(&st->sems[i]);
      // All three start set, so a wait ends only after one is cleared or posted.
      platform::SemSet(&st->sems[i]);
    }
  }
  void TearDown() override { platform::LowFree(st); }
  Sem32* sem(int i) { return &st->sems[i]; }
  const MuxWaitList* list() { return &st->list; }
  Storage* st = nullptr;
};

TEST_F(WaitListFixture, ReportsTheFirstClearEntryAtOnce) {
  platform::SemClear(sem(2));
  platform::SemClear(sem(1));
  uint16_t index = 99;
  // Entry 2 was cleared first, yet index 1 is reported: the scan goes in list order.
  EXPECT_EQ(platform::MuxSemWait(list(), platform::kNoWait, &index), kNoError);
  EXPECT_EQ(index, 1);
}

TEST_F(WaitListFixture, ALimitedWaitTimesOut) {
  uint16_t index = 99;
  EXPECT_EQ(platform::MuxSemWait(list(), 30, &index), kErrSemTimeout);
}

TEST_F(WaitListFixture, APostAfterTheSnapshotIsNotLost) {
  platform::MuxSnapshot snap;
  // The snapshot is taken before the post; waiting from it still sees the post even though the
  // post came before the wait began.
  platform::MuxSemSnapshot(list(), &snap);
  platform::SemPost(sem(1));  // before the wait begins
  uint16_t index = 99;
  EXPECT_EQ(platform::MuxSemWaitFrom(list(), &snap, platform::kWaitForever, &index), kNoError);
  EXPECT_EQ(index, 1);
}

TEST_F(WaitListFixture, ABlockedWaitReportsThePostedEntry) {
  for (uint16_t which = 0; which < 3; ++which) {
    // SetUp again sets all three semaphores, so the pass for each entry starts from the same
    // state.
    SetUp();
    platform::MuxSnapshot snap;
    platform::MuxSemSnapshot(list(), &snap);
    uint16_t index = 99;
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
      tid = gettid();
      platform::MuxSemWaitFrom(list(), &snap, platform::kWaitForever, &index);
    });
    while (tid == 0) std::this_thread::yield();
    // The post must come only once the thread is blocked in the wait, so that the wake-up path is
    // what gets tested.
    EXPECT_TRUE(testsupport::WaitUntilSleeping(tid));
    platform::SemPost(sem(which));
    t.join();
    EXPECT_EQ(index, which);
  }
}

// A named system semaphore cleared by another process.
CHILD_ROLE(clear_named_sem) {
  platform::SystemSem sem;
  if (sem.Open(args.at(0)) != kNoError) return 2;
  sem.Clear();
  return 0;
}

TEST(SystemSem, OpenFailsWhenMissingAndClearCrossesProcesses) {
  platform::SystemSem missing;
  EXPECT_EQ(missing.Open("\\SEM\\NOSUCH.BBS"), platform::kErrSemNotFound);

  platform::SystemSem sem;
  ASSERT_EQ(sem.Create("\\SEM\\SAMPLE9901.BBS"), kNoError);
  platform::SystemSem again;
  // A second Create of the same name fails.
  EXPECT_EQ(again.Create("\\SEM\\SAMPLE9901.BBS"), platform::kErrAlreadyExists);
  sem.Set();
  pid_t child = testsupport::SpawnChild("clear_named_sem", {"\\SEM\\SAMPLE9901.BBS"});
  // The wait returns once the child process clears the semaphore.
  EXPECT_EQ(sem.Wait(platform::kWaitForever), kNoError);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  sem.Close();
  // Closing the creating handle removes the name, so opening it again fails.
  EXPECT_EQ(again.Open("\\SEM\\SAMPLE9901.BBS"), platform::kErrSemNotFound);  // the creator removed it
}

}  // namespace
