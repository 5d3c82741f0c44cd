// Names from callers and uploads: the one check that lets a name become a
// path inside a file area's directory, and the names made for the rest.
#include <gtest/gtest.h>

#include "host/file_names.h"

namespace {

// CheckedFileName and PathInside must agree on every case, and an accepted name must land directly
// in /srv/files, never below or above it. The 13- and 14-character .TXT pair marks a length limit.
// Blanks, control bytes, DEL, non-ASCII bytes, slashes, backslashes, ".." anywhere and a leading
// dot are all refused.
TEST(FileNames, OnlyPlainNamesBecomePathsInsideTheDirectory) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"README.TXT", true},   {"data-1_b.zip", true},  {"ABCDEFGHI.TXT", true}, {"a", true},
      {"", false},            {"ABCDEFGHIJ.TXT", false}, {"../x", false},        {"..", false},
      {".", false},           {".hidden", false},       {"a/b", false},         {"/etc/passwd", false},
      {"a\\b", false},        {"a..b", false},          {"two words", false},   {"tab\there", false},
      {"nl\n", false},        {"del\x7f", false},       {"esc\x1b[", false},    {"\xc3\xa4.txt", false},
      {"../../etc/pas", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::CheckedFileName(c.name).has_value(), c.accepted);
    const auto path = host::PathInside("/srv/files", c.name);
    EXPECT_EQ(path.has_value(), c.accepted);
    if (path) {
      EXPECT_EQ(path->parent_path(), "/srv/files");
    }
  }
}

// Received names lose their directories and blanks, and the base is cut to 8 characters with the
// last extension kept. A name with no usable base becomes UPLOAD. An attempt number replaces the
// end of the base ("ABCDEFGH.ZIP" with 12 gives "ABCDEF12.ZIP").
TEST(FileNames, MadeNamesAreSafeAndNumberedWhenTaken) {
  struct Case {
    const char* received;
    int attempt;
    const char* made;
  };
  const Case cases[] = {
      {"../../etc/passwd", 0, "passwd"},
      {"a very long name.tar.gz", 0, "averylon.gz"},
      {".profile", 0, "UPLOAD.pro"},
      {"DATA.BIN", 1, "DATA1.BIN"},
      {"ABCDEFGH.ZIP", 12, "ABCDEF12.ZIP"},
      {"\x01\x02", 0, "UPLOAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    const std::string made = host::MadeFileName(c.received, c.attempt);
    EXPECT_EQ(made, c.made);
    // Each made name must also pass the same check as a typed name, so it can become a path.
    EXPECT_TRUE(host::CheckedFileName(made).has_value());
  }
}

}  // namespace
