// The global command hook: LINESVC's command readers offer every word that
// begins with "/" here; a recognised command is carried out at once.
#include <cctype>
#include <string_view>

#include "line_words.h"
#include "nodelink.h"

namespace {

using Command = int16_t (*)(LineBlock* lines, LineBlock* lineBlock);

// A command is recognised by the first letters after the slash, compared
// without regard to case; anything may follow them.
struct GlobalCommand {
  std::string_view letters;
  Command run;
};

constexpr GlobalCommand kCommands[] = {
    {"w", GLOUSERSON},
    {"p", GLOPAGEUSER},
    {"t", GLOTIMELEFT},
    {"off", GLOLOGOFF},
};

bool StartsWithIgnoringCase(const char* text, std::string_view prefix) {
  for (char want : prefix) {
    const auto got = static_cast<unsigned char>(*text++);
    if (got == '\0' || std::tolower(got) != want) return false;
  }
  return true;
}

}  // namespace

extern "C" int16_t GLOPROCESS(char* command, LineBlock* lineBlock) {
  if (command == nullptr || lineBlock == nullptr) return 0;
  if (lineword::CallState::Load(lineBlock) < kCallStateLoggedOn) return 0;
  if (command[0] != '/') return 0;
  for (const GlobalCommand& c : kCommands) {
    if (StartsWithIgnoringCase(command + 1, c.letters)) {
      c.run(LineBlockArray(lineBlock), lineBlock);
      return 1;
    }
  }
  return 0;
}
