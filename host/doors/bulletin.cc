// A door shipped with the board: shows the bulletin, the text file
// bulletin.txt of the data directory (the board's working directory), or a
// built-in welcome when there is none.
#include <cstdio>

namespace {

constexpr const char* kBuiltIn =
    "BULLETIN\n"
    "\n"
    "Welcome to the board. This bulletin is the file bulletin.txt in the\n"
    "board's data directory; the sysop can put any text there.\n"
    "\n"
    "House rules:\n"
    " 1. Be kind to the other callers.\n"
    " 2. Page the sysop only when it matters.\n"
    " 3. Log off with G or /OFF so your time is counted right.\n";

}  // namespace

int main(int argc, char** argv) {
  FILE* f = fopen(argc > 1 ? argv[1] : "bulletin.txt", "r");
  if (!f) {
    fputs(kBuiltIn, stdout);
    return 0;
  }
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
  fclose(f);
  return 0;
}
