// A door for the tests: prints its arguments, then the file its first
// argument names (each line, the count of lines and the file's mode), then
// does what a word among its arguments asks: "key" waits for one key,
// "stay" ignores SIGTERM and never ends by itself.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void Say(const std::string& text) {
  fputs((text + "\r\n").c_str(), stdout);
  fflush(stdout);
}

void PrintFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int count = 0;
  size_t start = 0;
  bool crlf = true;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (line.empty() || line.back() != '\r') crlf = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Say("L" + std::to_string(++count) + "=" + line + "|");
    start = end + 1;
  }
  struct stat st {};
  stat(path, &st);
  char mode[8];
  snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
  Say("LINES=" + std::to_string(count) + (crlf ? " CRLF" : " LF") + " MODE=" + mode);
}

}  // namespace

int main(int argc, char** argv) {
  Say("probe start");
  bool stay = false, key = false;
  for (int i = 1; i < argc; ++i) {
    Say("A" + std::to_string(i) + "=" + argv[i] + "|");
    stay = stay || strcmp(argv[i], "stay") == 0;
    key = key || strcmp(argv[i], "key") == 0;
  }
  if (argc > 1) PrintFile(argv[1]);
  Say("probe ready");
  if (stay) {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  if (key) {
    char c;
    if (read(0, &c, 1) < 0) return 1;
  }
  Say("probe end");
  return 0;
}
