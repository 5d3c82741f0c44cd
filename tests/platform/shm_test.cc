/*
 * Tests the shared-segment layer. It checks how backslash-separated names map to shared-memory
 * object names, and how segments are created, attached, detached and unlinked at fixed addresses,
 * including the error codes for each failure. Named segments outlive a process, so each test picks
 * its own address from At and removes what it made before it returns.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/shm.h"

namespace {

constexpr int kInst = 42;

// Addresses in a low window no test installation uses.
void* At(int index) {
  // The base is shifted by kInst times 8 MiB, then index slots of kMaxSegmentSize each are added
  // on top, so segments from different tests never overlap. Example: At(0) is 0x20000000 + 42 *
  // 0x800000 = 0x35000000.
  return reinterpret_cast<void*>(0x20000000u + kInst * (8u << 20) + index * platform::kMaxSegmentSize);
}

TEST(SharedSegment, NamesMapOneToOne) {
  const char* ns = getenv("BBS_SHM_NAMESPACE");
  // When BBS_SHM_NAMESPACE is set, "<ns>." goes after the leading slash, so the expectations hold
  // whether or not a namespace is in use.
  std::string prefix = ns ? std::string("/") + ns + "." : "/";
  EXPECT_EQ(platform::ShmObjectName("\\SHAREMEM\\SAMPLE01.BBS"), prefix + "SHAREMEM.SAMPLE01.BBS");
  EXPECT_EQ(platform::ShmObjectName("\\SEM\\SAMPLE0102.BBS"), prefix + "SEM.SAMPLE0102.BBS");
}

TEST(SharedSegment, CreateAttachAndErrors) {
  const char* name = "\\SHAREMEM\\TEST42.BBS";
  void* at = At(0);
  // Unlinking first keeps a segment left over from an aborted earlier run from making the next
  // attach succeed.
  platform::SegmentUnlink(name);
  EXPECT_EQ(platform::SegmentAttach(name, at), platform::kErrFileNotFound);
  ASSERT_EQ(platform::SegmentCreate(name, at, 5000), platform::kNoError);
  // A new segment reads as zero up to the last requested byte.
  EXPECT_EQ(static_cast<unsigned char*>(at)[4999], 0);
  EXPECT_EQ(platform::SegmentCreate(name, at, 5000), platform::kErrAlreadyExists);
  size_t size = 0;
  EXPECT_EQ(platform::SegmentAttach(name, at, &size), platform::kNoError);  // shares the mapping
  EXPECT_GE(size, 5000u);
  // Attaching at an address other than the one the segment is already mapped at is refused.
  EXPECT_EQ(platform::SegmentAttach(name, At(1)),
            platform::kErrInvalidAddress);
  platform::SegmentDetach(name);
  // Two detaches pair with the create and the attach above.
  platform::SegmentDetach(name);
  platform::SegmentUnlink(name);
}

TEST(SharedSegment, ATakenAddressRangeIsAnErrorNotACrash) {
  void* at = At(2);
  // MAP_FIXED_NOREPLACE takes the range without replacing anything, so the create below must find
  // the address occupied.
  void* squatter = mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(squatter, at);
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\TAKEN.BBS", at, 4096), platform::kErrInvalidAddress);
  munmap(squatter, 4096);
  // The failed create left no name behind.
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\TAKEN.BBS", at, 4096), platform::kNoError);
  platform::SegmentDetach("\\SHAREMEM\\TAKEN.BBS");
  platform::SegmentUnlink("\\SHAREMEM\\TAKEN.BBS");
}

// kMaxSegmentSize is also the spacing of At slots, so one byte more is refused.
TEST(SharedSegment, OversizedRequestIsRefused) {
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\BIG.BBS", At(3),
                                    platform::kMaxSegmentSize + 1),
            platform::kErrInvalidParameter);
}

}  // namespace
