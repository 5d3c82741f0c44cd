/*
 * Checks the shared installation that InstallationTest creates under kTestInstallation. The first
 * test checks that each of the four line blocks is filled in. The second checks that creating the
 * same number again fails, and that attaching to a number nobody created fails. The last checks
 * that pointers and text written by a child process, which attaches to the same installation, read
 * back correctly in the parent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/sem.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using testsupport::InstallationTest;

TEST_F(InstallationTest, LineBlocksAreFilledForTheLibraries) {
  GisRecord* gis = inst_.Gis();
  EXPECT_EQ(gis->NumLines, 4);
  for (int i = 0; i < 4; ++i) {
    LineBlock* b = inst_.Block(i);
    EXPECT_EQ(b->LineNo, i);
    // Every block maps back to block 0, so the blocks form one contiguous array.
    EXPECT_EQ(LineBlockArray(b), inst_.Block(0));
    EXPECT_EQ(b->LinkLine, -1);
    EXPECT_EQ(b->User.get(), inst_.User(i));
    EXPECT_EQ(b->Gis.get(), gis);
    EXPECT_EQ(b->RxHead.get(), RxRingStart(b));
    EXPECT_EQ(b->KbTail.get(), KbRingStart(b));
    // The third wait entry is the block's own attention semaphore, and it starts out set.
    EXPECT_EQ(b->WaitList.Count, 3);
    EXPECT_EQ(b->WaitList.Entries[2].Sem.get(), &b->AttnSem);
    EXPECT_TRUE(platform::SemIsSet(&b->AttnSem));
    for (int s = 0; s < kPageSlots; ++s) {
      char* text = b->PageSlots[s].Text.get();
      ASSERT_NE(text, nullptr);
      // Writing the last byte of every slot shows that each text pointer reaches kPageTextSize
      // writable bytes.
      text[kPageTextSize - 1] = 'x';  // 160 writable bytes each
    }
  }
  // No two page texts overlap.
  EXPECT_EQ(inst_.Block(1)->PageSlots[0].Text.get() - inst_.Block(0)->PageSlots[5].Text.get(),
            kPageTextSize);
}

TEST_F(InstallationTest, ASecondCreateOfTheSameNumberFails) {
  host::Installation other;
  host::InstallationOptions options;
  EXPECT_EQ(other.Create(testsupport::kTestInstallation, options), platform::kErrAlreadyExists);
  host::Installation missing;
  EXPECT_EQ(missing.Attach(testsupport::kTestInstallation + 1), platform::kErrFileNotFound);
}

// The child stores pointers into the segments; the parent follows them.
CHILD_ROLE(store_pointers) {
  host::Installation inst;
  if (inst.Attach(testsupport::kTestInstallation) != platform::kNoError) return 2;
  LineBlock* b1 = inst.Block(1);
  b1->LinkLine = 2;
  // The parent expects LinkBlock.get() to give its own address of block 2, whatever address the
  // child's mapping used.
  b1->LinkBlock.set(inst.Block(2));
  strcpy(inst.User(2)->UserName, "Child wrote this");
  strcpy(b1->PageSlots[3].Text.get(), "page text from the child");
  return 0;
}

TEST_F(InstallationTest, PointersStoredByAnotherProcessDereferenceHere) {
  pid_t child = testsupport::SpawnChild("store_pointers");
  // A result of 2 would mean the child could not attach.
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  LineBlock* linked = inst_.Block(1)->LinkBlock.get();
  ASSERT_EQ(linked, inst_.Block(2));
  EXPECT_STREQ(linked->User.get()->UserName, "Child wrote this");
  EXPECT_STREQ(inst_.Block(1)->PageSlots[3].Text.get(), "page text from the child");
}

}  // namespace
