// A door shipped with the board: guess a number from 1 to 100. It is an
// ordinary console program; the door shell connects it to the caller. The
// shell passes keys without echo and sends a lone LF as a single line end
// (two in a row as one), so the door echoes what the caller types and ends
// its lines with CR LF.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr size_t kMaxInput = 20;

// One line typed by the caller, echoed as it is typed; Enter arrives as CR
// then LF. False at the end of the input.
bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    const int c = getchar();
    if (c == EOF) return false;
    if (c == '\n') {
      fputs("\r\n", stdout);
      fflush(stdout);
      return true;
    }
    if ((c == '\b' || c == 127) && !line->empty()) {
      line->pop_back();
      fputs("\b \b", stdout);
    } else if (c >= ' ' && c < 127 && line->size() < kMaxInput) {
      line->push_back(static_cast<char>(c));
      putchar(c);
    }
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : std::random_device{}());
  const int secret = std::uniform_int_distribution<int>(1, 100)(rng);
  printf("\r\nGUESS THE NUMBER\r\nI am thinking of a number from 1 to 100. Q quits.\r\n");
  std::string line;
  for (int tries = 1;; ++tries) {
    printf("Your guess: ");
    fflush(stdout);
    if (!ReadLine(&line)) return 0;
    if (line[0] == 'q' || line[0] == 'Q') {
      printf("\r\nThe number was %d.\r\n", secret);
      return 0;
    }
    const int guess = atoi(line.c_str());
    if (guess < 1 || guess > 100) {
      printf("A number from 1 to 100, please.\r\n");
    } else if (guess < secret) {
      printf("Higher.\r\n");
    } else if (guess > secret) {
      printf("Lower.\r\n");
    } else {
      printf("\r\nRight! %d it is, in %d %s.\r\n", secret, tries, tries == 1 ? "try" : "tries");
      return 0;
    }
  }
}
