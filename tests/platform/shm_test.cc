#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/shm.h"

namespace {

constexpr int kInst = 42;

TEST(SharedSegment, NamesMapOneToOne) {
  const char* ns = getenv("BBS_SHM_NAMESPACE");
  std::string prefix = ns ? std::string("/") + ns + "." : "/";
  EXPECT_EQ(platform::ShmObjectName("\\SHAREMEM\\BPORT01.BBS"), prefix + "SHAREMEM.BPORT01.BBS");
  EXPECT_EQ(platform::ShmObjectName("\\SEM\\PG0102.BBS"), prefix + "SEM.PG0102.BBS");
}

TEST(SharedSegment, AddressesFollowTheFixedPlan) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(platform::SegmentAddress(0, 0)), 0x20000000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(platform::SegmentAddress(1, 3)), 0x20b00000u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(platform::SegmentAddress(99, 7)) + platform::kSegmentWindow,
            0x58000000u);
}

TEST(SharedSegment, CreateAttachAndErrors) {
  const char* name = "\\SHAREMEM\\TEST42.BBS";
  void* at = platform::SegmentAddress(kInst, 0);
  platform::SegmentUnlink(name);
  EXPECT_EQ(platform::SegmentAttach(name, at), platform::kErrFileNotFound);
  ASSERT_EQ(platform::SegmentCreate(name, at, 5000), platform::kNoError);
  EXPECT_EQ(static_cast<unsigned char*>(at)[4999], 0);
  EXPECT_EQ(platform::SegmentCreate(name, at, 5000), platform::kErrAlreadyExists);
  size_t size = 0;
  EXPECT_EQ(platform::SegmentAttach(name, at, &size), platform::kNoError);  // shares the mapping
  EXPECT_GE(size, 5000u);
  EXPECT_EQ(platform::SegmentAttach(name, platform::SegmentAddress(kInst, 1)),
            platform::kErrInvalidAddress);
  platform::SegmentDetach(name);
  platform::SegmentDetach(name);
  platform::SegmentUnlink(name);
}

TEST(SharedSegment, ATakenAddressRangeIsAnErrorNotACrash) {
  void* at = platform::SegmentAddress(kInst, 2);
  void* squatter = mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(squatter, at);
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\TAKEN.BBS", at, 4096), platform::kErrInvalidAddress);
  munmap(squatter, 4096);
  // The failed create left no name behind.
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\TAKEN.BBS", at, 4096), platform::kNoError);
  platform::SegmentDetach("\\SHAREMEM\\TAKEN.BBS");
  platform::SegmentUnlink("\\SHAREMEM\\TAKEN.BBS");
}

TEST(SharedSegment, OversizedRequestIsRefused) {
  EXPECT_EQ(platform::SegmentCreate("\\SHAREMEM\\BIG.BBS", platform::SegmentAddress(kInst, 3),
                                    platform::kSegmentWindow + 1),
            platform::kErrInvalidParameter);
}

}  // namespace
