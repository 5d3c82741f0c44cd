// A door shipped with the board: shows the bulletin, the text file
// bulletin.txt of the data directory (the board's working directory), or a
// built-in welcome when there is none. The door shell reads two line ends in
// a row as one, so every line end goes out as CR LF and blank lines stay.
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

// Copies text with LF or CR LF line ends, giving every line end as CR LF.
class LineEnds {
 public:
  void Put(int c) {
    if (c == '\n') {
      fputs("\r\n", stdout);
    } else {
      if (after_cr_) putchar('\r');  // a CR that ends no line
      if (c != '\r') putchar(c);
    }
    after_cr_ = c == '\r';
  }
  void Finish() {
    if (after_cr_) fputs("\r\n", stdout);
    after_cr_ = false;
  }

 private:
  bool after_cr_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  LineEnds out;
  FILE* f = fopen(argc > 1 ? argv[1] : "bulletin.txt", "r");
  if (!f) {
    for (const char* p = kBuiltIn; *p; ++p) out.Put(static_cast<unsigned char>(*p));
    out.Finish();
    return 0;
  }
  for (int c; (c = getc(f)) != EOF;) out.Put(c);
  out.Finish();
  fclose(f);
  return 0;
}
