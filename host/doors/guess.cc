// A door shipped with the board: guess a number from 1 to 100. It is an
// ordinary console program; the door shell connects it to the caller.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

int main(int argc, char** argv) {
  std::mt19937 rng(argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : std::random_device{}());
  const int secret = std::uniform_int_distribution<int>(1, 100)(rng);
  printf("\nGUESS THE NUMBER\nI am thinking of a number from 1 to 100. Q quits.\n");
  char line[64];
  for (int tries = 1;; ++tries) {
    printf("Your guess: ");
    fflush(stdout);
    if (!fgets(line, sizeof line, stdin)) return 0;
    if (line[0] == 'q' || line[0] == 'Q') {
      printf("\nThe number was %d.\n", secret);
      return 0;
    }
    const int guess = atoi(line);
    if (guess < 1 || guess > 100) {
      printf("A number from 1 to 100, please.\n");
    } else if (guess < secret) {
      printf("Higher.\n");
    } else if (guess > secret) {
      printf("Lower.\n");
    } else {
      printf("\nRight! %d it is, in %d %s.\n", secret, tries, tries == 1 ? "try" : "tries");
      return 0;
    }
  }
}
