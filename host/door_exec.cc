// door_exec: started by the door shell in place of a door whose bbs.conf
// line gives it arguments. The board hands over the door's program and its
// arguments (placeholders already replaced) in BBS_DOOR_COMMAND; the words
// the caller typed after the door's key, which the shell passes on, follow
// them. Then it becomes the door, in the shell's process group.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/door_command.h"

int main(int argc, char** argv) {
  const char* joined = getenv(host::kDoorCommandVariable);
  if (joined == nullptr || joined[0] == '\0') {
    fputs("\r\nNo door to start.\r\n", stdout);
    return 127;
  }
  std::vector<std::string> words = host::SplitDoorCommand(joined);
  unsetenv(host::kDoorCommandVariable);  // the door's own children never see it
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  fputs("\r\nThat door could not be started.\r\n", stdout);
  return 127;
}
