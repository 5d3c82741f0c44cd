// Whose pages each caller refuses, kept for the call: callers they chose to
// ignore by name, and "no pages for now". The line block says it the way the
// page queue and the who list read it: a line's ForgetSet has the bit of
// every line whose caller it refuses (pages of the kinds callers send), and
// bit 0x02 of its CallFlags marks the caller with '!' while they take no
// pages at all. The sets follow the callers: when an ignored caller logs on,
// off or moves to another line, every set is made again.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "installation/installation.h"

namespace host {

class PageRefusals {
 public:
  explicit PageRefusals(install::Installation& inst) : inst_(inst) {}

  // The caller on `line` ignores (or no longer ignores) pages from `name`
  // (the stored name form).
  void Ignore(int line, const std::string& name);
  // False when the name was not ignored.
  bool HearAgain(int line, const std::string& name);
  // The names `line` ignores, in order.
  std::vector<std::string> Ignored(int line) const;
  // Switches "no pages for now"; the new state.
  bool ToggleNoPages(int line);
  bool NoPages(int line) const;

  // A caller logged on to `line`: the sets that ignore them gain its bit.
  void CallerLoggedOn(int line);
  // The call on `line` is ending: what it refused is forgotten, and nobody
  // refuses the line any more.
  void CallEnding(int line);

 private:
  struct Choices {
    std::set<std::string> names;
    bool no_pages = false;
  };
  // Writes every line's ForgetSet and mark from the choices; `leaving` is
  // left out as a caller (its call is ending).
  void Apply(int leaving = -1);

  install::Installation& inst_;
  mutable std::mutex mutex_;
  std::map<int, Choices> choices_;
};

}  // namespace host
