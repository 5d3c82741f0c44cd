// The door's output fed to SERWRITE piece by piece through the tidier gives
// the caller exactly what SERWRITE of the whole output gives, wherever the
// pieces are cut.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "linesvc.h"
#include "pipedoor/output_tidier.h"
#include "support/test_installation.h"

namespace {

using std::string_literals::operator""s;

// A line whose device is a socketpair: what is written to it is read back
// from the far end.
class SocketLine {
 public:
  explicit SocketLine(LineBlock* block) : block_(block) {
    int sv[2];
    ok_ = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0;
    if (!ok_) return;
    line_fd_ = sv[0];
    far_fd_ = sv[1];
    block_->ComHandle = static_cast<uint16_t>(line_fd_);
  }
  ~SocketLine() {
    if (line_fd_ >= 0) close(line_fd_);
    if (far_fd_ >= 0) close(far_fd_);
  }
  bool ok() const { return ok_; }
  LineBlock* block() const { return block_; }
  std::string Received() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = recv(far_fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

 private:
  LineBlock* block_;
  bool ok_ = false;
  int line_fd_ = -1;
  int far_fd_ = -1;
};

// What the pump gives SERWRITE for `text` cut at `cuts` (ascending).
void WritePieces(std::string_view text, const std::vector<size_t>& cuts, LineBlock* b) {
  pipedoor::OutputTidier tidier;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    std::string piece(text.substr(from, end - from));
    const size_t kept = tidier.Tidy(piece.data(), piece.size());
    piece.resize(kept);
    if (!piece.empty()) SERWRITE(piece.c_str(), b);
    from = end;
  }
}

std::string WithoutNuls(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\0') out += c;
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

class OutputTidierTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    for (int n : {1, 2}) {
      inst_.User(n)->UserColor = 0;
      inst_.User(n)->UserPageLength = 0;
      inst_.Block(n)->MoreEnabled = 0;
    }
  }
};

// Runs of line-end characters of every length and mix, at the start, in the
// middle and at the end, with NULs among them.
const std::string kTexts[] = {
    "a\r\nb",         "a\n\rb",          "a\n\nb",         "a\r\rb",
    "a\n\n\nb",       "a\r\n\r\nb\n",    "\n\r\r\nx\r",    "a\0\r\0\nb"s,
    "x\r\n\n\r\r\ny", "\r\0\0\n\0\r\0"s, "ab\r\n\ncd\n\r\r", "\n\n\n\n\n",
};

TEST_F(OutputTidierTest, EveryCutGivesWhatSerwriteOfTheWholeTextGives) {
  SocketLine pieces(inst_.Block(1)), whole(inst_.Block(2));
  ASSERT_TRUE(pieces.ok() && whole.ok());
  for (const std::string& text : kTexts) {
    SERWRITE(WithoutNuls(text).c_str(), whole.block());
    const std::string expected = whole.Received();
    ASSERT_FALSE(expected.empty());
    // Every single cut and every pair of cuts (a cut at 0 or at the end
    // gives an empty piece).
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); ++j) {
        const std::vector<size_t> cuts = i == j ? std::vector<size_t>{i} : std::vector<size_t>{i, j};
        WritePieces(text, cuts, pieces.block());
        EXPECT_EQ(Printable(pieces.Received()), Printable(expected))
            << Printable(text) << " cut at " << i << " and " << j;
      }
    }
  }
}

TEST_F(OutputTidierTest, ASplitPairIsJoinedOnlyOnce) {
  const struct {
    std::vector<std::string> pieces;
    std::string kept;  // the pieces' kept text, one after the other
  } cases[] = {
      {{"a\r", "\nb"}, "a\rb"},
      {{"a\n", "\nb"}, "a\nb"},
      {{"a\n\n", "\rb"}, "a\n\n\rb"},  // the pair was complete: a new line end
      {{"a\r", "\0\0"s, "\nb"}, "a\rb"},  // NULs in between change nothing
      {{"a\r", "\n", "\rb"}, "a\r\rb"},
      {{"\r", "\n\n"}, "\r\n"},
  };
  for (const auto& c : cases) {
    pipedoor::OutputTidier tidier;
    std::string kept;
    for (std::string piece : c.pieces) {
      kept.append(piece.data(), tidier.Tidy(piece.data(), piece.size()));
    }
    EXPECT_EQ(Printable(kept), Printable(c.kept)) << Printable(c.pieces.front());
  }
}

}  // namespace
