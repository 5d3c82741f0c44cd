// The board refuses to start on a damaged record store, naming the tool
// that mends it, and starts again once the tool has rebuilt the store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;

void FlipByte(const std::string& path, size_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  const char c = static_cast<char>(f.get() ^ 0xFF);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(c);
}

int RunCheckTool(const std::string& args) {
  const int status = std::system((std::string(RECSTORE_CHECK_PATH) + " " + args + " >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BoardStoreCheck, RefusesADamagedStoreUntilItIsRebuilt) {
  BoardProcess first;
  ASSERT_TRUE(first.started()) << first.Output();
  EXPECT_EQ(first.Stop(), 0);
  const std::string dir = first.data_dir();
  FlipByte(dir + "/userdb.idx", 84);  // the index header's mark

  BoardProcess refused({"-d", dir});
  EXPECT_FALSE(refused.started());
  EXPECT_EQ(refused.Stop(), 1);
  const std::string said = refused.Output();
  EXPECT_NE(said.find("The record store in " + dir + " is damaged (userdb.idx: header damaged"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Run recstore-check --rebuild " + dir + "."), std::string::npos) << said;

  EXPECT_EQ(RunCheckTool("--rebuild " + dir), 0);
  BoardProcess again({"-d", dir});
  EXPECT_TRUE(again.started()) << again.Output();
}

}  // namespace
