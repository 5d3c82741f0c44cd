// Who is linked to whom among the board's callers: two callers chatting
// (each line's output copied to the other through the line link), a caller
// asking another for a chat, and a sysop-level caller watching another line
// (that line's output copied to the watcher's, one way).
//
// The line link itself is the line block's LinkLine / LinkBlock pair under
// LinkSem: everything written to a linked line is copied to the line it
// names. This registry is the one place that sets or clears it, so a link
// is never left behind by a side that has gone: a link is in force while
// its chat or watch lasts and nobody holds it (a line's own private output,
// such as a page meant for that caller alone, or a door whose output comes
// from the door shell's process and must not be copied there).
//
// One registry per process, keyed by line block (blocks of different
// installations never share an address). Every change wakes the line whose
// reader must notice it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "records.h"

namespace host {

class CallerLinks {
 public:
  enum class Role { kNone, kAsking, kChatting, kWatching, kWatched };

  // What a line is doing with another.
  struct State {
    Role role = Role::kNone;
    LineBlock* other = nullptr;
    std::string other_name;  // the other caller's name, as shown
    bool ended = false;      // the other side (or its call) ended it
    bool begun = false;      // this side's link is in force (see Begin)
  };

  static CallerLinks& Get();

  State Of(LineBlock* line) const;

  // `from` asks `to` (whose caller is `to_name`) for a chat. False when
  // `from` is already asking, chatting or watching, or `to` is chatting or
  // watching. A watch of `from` ends (and one of `to` when it accepts): a
  // line has one link, and its caller's chat comes first.
  bool Ask(LineBlock* from, LineBlock* to, const std::string& to_name);
  // The line whose caller asks the caller `name` on `to` for a chat, if any
  // (the earliest request still standing).
  std::optional<State> AskedBy(LineBlock* to, const std::string& name) const;
  // `from` gives its request up; false when it was taken up (or ended)
  // meanwhile.
  bool Withdraw(LineBlock* from);
  // `to` accepts the request of `from`: both chat, and the asker is woken.
  // False when the request is gone.
  bool Accept(LineBlock* from, LineBlock* to, const std::string& to_name);
  // A chatting side has shown its own opening: from now on its output is
  // copied to the other side too.
  void Begin(LineBlock* line);

  // `watcher` watches `watched` (whose caller is `watched_name`): the
  // watched line's output is copied to the watcher's. False when either
  // line is busy with another link.
  bool Watch(LineBlock* watcher, LineBlock* watched, const std::string& watched_name);

  // Ends what `line` is doing (a request, a chat, a watch): links cleared
  // on both sides, the other side woken and told (ended), and `line` free.
  void End(LineBlock* line);
  // `line` has noticed the other side's end: it is free.
  void Forget(LineBlock* line);

  // Lifts `line`'s own link for a while (nested holds count); Release puts
  // it back if its chat or watch still goes on.
  void Hold(LineBlock* line);
  void Release(LineBlock* line);

 private:
  CallerLinks() = default;
  // Sets or clears the line block's link to match the registry.
  void Apply(LineBlock* line);
  // A watch of `line` ends; its watcher is told (ended) and woken.
  void EndWatchOf(LineBlock* line);
  // The other side's entry is told that the link is over, and woken.
  void EndOther(LineBlock* line, const State& state);

  mutable std::mutex mutex_;
  std::map<LineBlock*, State> states_;
  std::map<LineBlock*, int> holds_;
  std::map<LineBlock*, long> asked_at_;  // request order, for AskedBy
  long requests_ = 0;
};

// Holds a line's link for as long as it lives.
class LinkHold {
 public:
  explicit LinkHold(LineBlock* line) : line_(line) { CallerLinks::Get().Hold(line_); }
  ~LinkHold() { CallerLinks::Get().Release(line_); }
  LinkHold(const LinkHold&) = delete;
  LinkHold& operator=(const LinkHold&) = delete;

 private:
  LineBlock* line_;
};

}  // namespace host
