// The three databases through librecstore.so alone, as a host program loads
// it: only the exported functions, nothing of the store frame or the
// keyed-file layer, which the library keeps to itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "recstore.h"

namespace {

// A fresh directory that becomes the current one, where UDBINIT puts "dlock".
class SharedLibrary : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX part of the pattern in place, and the directory becomes the
  // current one before UDBINIT, so each test's store files stay inside it.
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/recstore_soXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(UDBINIT(20), kStoreOk);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_F(SharedLibrary, AUserAMessageAndAFileAreStoredAndFoundAgain) {
  int16_t users = -1;
  ASSERT_EQ(UDBOPEN(dir_.c_str(), 1, 0, &users), kStoreOk);
  UserRecord user;
  std::memset(&user, 0, sizeof user);
  std::strcpy(user.UserName, "Ann example");
  ASSERT_EQ(UDBADDUSER(&user, users), kStoreOk);
  UserRecord found_user;
  // The stored name is found by its upper-case spelling, so this lookup ignores case.
  ASSERT_EQ(UDBFINDUSER(&found_user, 0, "ANN EXAMPLE", 0, users), kStoreOk);
  EXPECT_STREQ(found_user.UserName, "Ann example");
  EXPECT_EQ(UDBFINDUSER(&found_user, 0, "Bob", 0, users), kStoreNotFound);
  EXPECT_EQ(UDBCLOSE(users), kStoreOk);

  const char body[] = "Hello from the shared library.";
  // MDBQUICKADD creates area 1 on its own, which is why the later MDBOPEN can pass 0 and still
  // open it.
  ASSERT_EQ(MDBQUICKADD(dir_.c_str(), 1, "Ann", "All", "Greeting", body,
                        static_cast<int16_t>(std::strlen(body))),
            kStoreOk);
  int16_t messages = -1;
  ASSERT_EQ(MDBOPEN(dir_.c_str(), 1, 0, &messages), kStoreOk);
  MessageRecord message;
  const int32_t number = 1;
  ASSERT_EQ(MDBFIND(&message, 0, &number, kMessageByNumber, kFindEqual, messages), kStoreOk);
  EXPECT_STREQ(message.MsgTitle, "Greeting");
  std::string text(message.MsgTextLength, '\0');
  ASSERT_EQ(MDBREADTEXT(&message, text.data(), messages), kStoreOk);
  EXPECT_EQ(text, body);
  // Area 1 holds only this message, so moving forward from it ends the walk.
  EXPECT_EQ(MDBFINDSEQ(&message, kWalkNext, kMessageByNumber, messages), kStoreEndOfWalk);
  EXPECT_EQ(MDBCLOSE(messages), kStoreOk);

  int16_t files = -1;
  ASSERT_EQ(FDBOPEN(dir_.c_str(), 2, 1, &files), kStoreOk);
  FileRecord file;
  std::memset(&file, 0, sizeof file);
  std::strcpy(file.FileName, "notes.txt");
  file.FileKeyNumber = 7;
  // No text is given with the file record, only its header.
  ASSERT_EQ(FDBADD(&file, nullptr, files), kStoreOk);
  FileRecord found_file;
  // File names are found regardless of case, and the found record keeps its key number.
  ASSERT_EQ(FDBFIND(&found_file, 0, "NOTES.TXT", kFileByName, kFindEqual, files), kStoreOk);
  EXPECT_STREQ(found_file.FileName, "notes.txt");
  EXPECT_EQ(+found_file.FileKeyNumber, 7);
  EXPECT_EQ(FDBCLOSE(files), kStoreOk);
}

}  // namespace
