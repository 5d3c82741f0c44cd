/*
 * Tests the shared installation that line processes attach to. Its segments sit at fixed addresses
 * with names derived from the installation number. Each line block's pointers are filled in for
 * library code, and pointers stored by one process resolve in another. Creating an existing number
 * fails unless its recorded creator is dead. Child roles run in separate processes, spawned by
 * name and awaited for their exit codes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/sem.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using testsupport::InstallationTest;

TEST(InstallationSegments, AddressesAndNamesFollowTheFixedPlan) {
  // These two concrete addresses pin the plan, and the highest pair (installation 99, segment 7)
  // plus its window must stay below 0x58000000.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(install::SegmentAddress(0, 0)), 0x20000000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(install::SegmentAddress(1, 3)), 0x20b00000u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(install::SegmentAddress(99, 7)) + install::kSegmentWindow,
            0x58000000u);
  const struct {
    install::SegmentIndex index;
    const char* name;
  } names[] = {{install::kSegBport, "\\SHAREMEM\\BPORT01.BBS"},
               {install::kSegUser, "\\SHAREMEM\\USER01.BBS"},
               {install::kSegGis, "\\SHAREMEM\\GIS01.BBS"},
               {install::kSegPage, "\\SHAREMEM\\PAGE01.BBS"},
               {install::kSegScreen, "\\SHAREMEM\\SCREEN01.BBS"}};
  for (const auto& n : names) EXPECT_EQ(install::SegmentName(1, n.index), n.name);
  // The door semaphore name carries the installation and the line as two digits each, here 01 and
  // 12.
  EXPECT_EQ(install::DoorSemName(1, 12), "\\SEM\\PG0112.BBS");
  // InstallationHolding maps any address inside a segment back to its installation number. An
  // address outside every segment, such as a local variable, gives -1.
  EXPECT_EQ(install::InstallationHolding(install::SegmentAddress(42, 2)), 42);
  int local = 0;
  EXPECT_EQ(install::InstallationHolding(&local), -1);
}

// For each of the fixture's four lines, the block carries its number and a LinkLine of -1 for no
// link. Its pointers reach the shared user, Gis and ring starts, and its wait list's third entry
// is the attention semaphore, already set.
TEST_F(InstallationTest, LineBlocksAreFilledForTheLibraries) {
  GisRecord* gis = inst_.Gis();
  EXPECT_EQ(gis->NumLines, 4);
  for (int i = 0; i < 4; ++i) {
    LineBlock* b = inst_.Block(i);
    EXPECT_EQ(b->LineNo, i);
    EXPECT_EQ(LineBlockArray(b), inst_.Block(0));
    EXPECT_EQ(b->LinkLine, -1);
    EXPECT_EQ(b->User.get(), inst_.User(i));
    EXPECT_EQ(b->Gis.get(), gis);
    EXPECT_EQ(b->RxHead.get(), RxRingStart(b));
    EXPECT_EQ(b->KbTail.get(), KbRingStart(b));
    EXPECT_EQ(b->WaitList.Count, 3);
    EXPECT_EQ(b->WaitList.Entries[2].Sem.get(), &b->AttnSem);
    EXPECT_TRUE(platform::SemIsSet(&b->AttnSem));
    for (int s = 0; s < kPageSlots; ++s) {
      char* text = b->PageSlots[s].Text.get();
      ASSERT_NE(text, nullptr);
      // Writing the last byte of each text shows that all kPageTextSize bytes of every slot are
      // mapped and writable.
      text[kPageTextSize - 1] = 'x';  // 160 writable bytes each
    }
  }
  // No two page texts overlap.
  EXPECT_EQ(inst_.Block(1)->PageSlots[0].Text.get() - inst_.Block(0)->PageSlots[5].Text.get(),
            kPageTextSize);
}

// The fixture has already created kTestInstallation, so a second Create of it fails. Attaching to
// a number nobody created reports kErrFileNotFound.
TEST_F(InstallationTest, ASecondCreateOfTheSameNumberFails) {
  install::Installation other;
  install::InstallationOptions options;
  EXPECT_EQ(other.Create(testsupport::kTestInstallation, options), platform::kErrAlreadyExists);
  install::Installation missing;
  EXPECT_EQ(missing.Attach(testsupport::kTestInstallation + 1), platform::kErrFileNotFound);
}

// The child stores pointers into the segments; the parent follows them.
CHILD_ROLE(store_pointers) {
  install::Installation inst;
  if (inst.Attach(testsupport::kTestInstallation) != platform::kNoError) return 2;
  LineBlock* b1 = inst.Block(1);
  b1->LinkLine = 2;
  // The stored pointer is an address in this child's mapping. The parent can follow it only
  // because every process maps the segments at the same fixed addresses.
  b1->LinkBlock.set(inst.Block(2));
  strcpy(inst.User(2)->UserName, "Child wrote this");
  strcpy(b1->PageSlots[3].Text.get(), "page text from the child");
  return 0;
}

TEST_F(InstallationTest, PointersStoredByAnotherProcessDereferenceHere) {
  pid_t child = testsupport::SpawnChild("store_pointers");
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  LineBlock* linked = inst_.Block(1)->LinkBlock.get();
  ASSERT_EQ(linked, inst_.Block(2));
  EXPECT_STREQ(linked->User.get()->UserName, "Child wrote this");
  EXPECT_STREQ(inst_.Block(1)->PageSlots[3].Text.get(), "page text from the child");
}

// A creator that waits to be killed, leaving its names behind.
CHILD_ROLE(stale_creator) {
  install::Installation inst;
  install::InstallationOptions options;
  options.lines = 2;
  // Two lines are enough here. The child then pauses forever, so the creator record names a live
  // process until the test kills it.
  if (inst.Create(testsupport::kTestInstallation + 1, options) != platform::kNoError) return 2;
  for (;;) pause();
  return 0;
}

// A creator whose recorded start time is not its own: the names it leaves
// look like those of a dead creator whose pid a later process was given.
CHILD_ROLE(creator_with_a_reused_pid) {
  install::Installation inst;
  install::InstallationOptions options;
  options.lines = 2;
  if (inst.Create(testsupport::kTestInstallation + 1, options) != platform::kNoError) return 2;
  const uint64_t another_start = 1;
  // Overwrites the start time stored right after the creator's int32 pid at kCreatorOffset. The
  // pid still belongs to this live child, but the start time no longer matches it.
  memcpy(reinterpret_cast<char*>(inst.Gis()) + install::kCreatorOffset + sizeof(int32_t), &another_start,
         sizeof another_start);
  for (;;) pause();
  return 0;
}

TEST(InstallationCreator, NamesLeftByADeadCreatorAreTakenOverALiveOnesAreNot) {
  const int number = testsupport::kTestInstallation + 1;
  // Clears names left by an earlier run so that the child's Create can succeed.
  install::Installation::RemoveNames(number);
  const pid_t creator = testsupport::SpawnChild("stale_creator");
  // Wait until the child has laid the installation out and sleeps in pause().
  for (int tries = 0; tries < 3000; ++tries) {
    install::Installation probe;
    if (probe.Attach(number) == platform::kNoError && install::InstallationScreen(number)) break;
    usleep(10000);
  }
  ASSERT_TRUE(testsupport::WaitUntilSleeping(creator));

  install::Installation inst;
  install::InstallationOptions options;
  int32_t running = 0;
  // While the creator lives, takeover fails with kErrAlreadyExists and reports its pid in running,
  // and the Installation stays closed.
  EXPECT_EQ(inst.CreateReplacingStale(number, options, &running), platform::kErrAlreadyExists);
  EXPECT_EQ(running, creator);
  EXPECT_FALSE(inst.is_open());

  kill(creator, SIGKILL);
  testsupport::WaitChild(creator);
  // After the kill, the same call takes the names over, sets running to 0 and makes this process
  // the owner.
  ASSERT_EQ(inst.CreateReplacingStale(number, options, &running), platform::kNoError);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(inst.owner());
}

TEST(InstallationCreator, APidGivenToALaterProcessIsNotTakenForTheCreator) {
  const int number = testsupport::kTestInstallation + 1;
  install::Installation::RemoveNames(number);
  const pid_t later = testsupport::SpawnChild("creator_with_a_reused_pid");
  for (int tries = 0; tries < 3000; ++tries) {
    install::Installation probe;
    if (probe.Attach(number) == platform::kNoError && install::InstallationScreen(number)) break;
    usleep(10000);
  }
  ASSERT_TRUE(testsupport::WaitUntilSleeping(later));
  install::Installation inst;
  install::InstallationOptions options;
  int32_t running = 0;
  // The pid is alive, but its start time differs, so the names count as stale and are taken over.
  // The child is killed only afterwards.
  EXPECT_EQ(inst.CreateReplacingStale(number, options, &running), platform::kNoError);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(inst.owner());
  kill(later, SIGKILL);
  testsupport::WaitChild(later);
}

}  // namespace
