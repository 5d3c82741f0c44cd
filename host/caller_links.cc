/*
 * Keeps the process-wide registry of caller links and is the only code here that writes a line
 * block's LinkLine and LinkBlock. Each public method takes mutex_ and updates states_ (one State
 * per busy line), holds_ and asked_at_. It then calls Apply for each changed line, which works out
 * from the registry whether that line's output should be copied and sets or clears the block's
 * link. When the other side must notice a change, its AttnSem is cleared to wake its reader.
 * EndWatchOf, EndOther and Apply expect mutex_ to be held already.
 */
#include "host/caller_links.h"

#include <cstddef>

#include "line_words.h"
#include "platform/sem.h"

namespace host {
namespace {

// LinkLine is read without a lock by the line's own output and its input;
// it is written as one word, LinkBlock before it, under LinkSem.
using LinkLineWord = lineword::Word<offsetof(LineBlock, LinkLine)>;

// LinkBlock is set before LinkLine names a line, and LinkLine is cleared before LinkBlock. This
// way a lock-free reader that sees a line number always finds LinkBlock in place.
void SetLink(LineBlock* line, LineBlock* to) {
  platform::SemRequest(&line->LinkSem, platform::kWaitForever);
  if (to != nullptr) {
    line->LinkBlock.set(to);
    LinkLineWord::Store(line, to->LineNo);
  } else {
    LinkLineWord::Store(line, kNoLink);
    line->LinkBlock.clear();
  }
  platform::SemClear(&line->LinkSem);
}

void Wake(LineBlock* line) { platform::SemClear(&line->AttnSem); }

bool Mirrors(CallerLinks::Role role) {
  return role == CallerLinks::Role::kChatting || role == CallerLinks::Role::kWatched;
}

}  // namespace

CallerLinks& CallerLinks::Get() {
  // A function-local static, so the registry is built once, on first use, and C++ makes that
  // initialisation thread-safe.
  static CallerLinks links;
  return links;
}

CallerLinks::State CallerLinks::Of(LineBlock* line) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(line);
  // A line with no entry reads as a default State: role kNone, no other line, not ended.
  return it == states_.end() ? State{} : it->second;
}

bool CallerLinks::Ask(LineBlock* from, LineBlock* to, const std::string& to_name) {
  std::lock_guard lock(mutex_);
  // EndWatchOf erases from's entry only if it is being watched, so the check below refuses only an
  // asker that is already asking, chatting or watching.
  EndWatchOf(from);
  if (states_.contains(from)) return false;
  if (const auto it = states_.find(to);
      it != states_.end() && it->second.role != Role::kAsking && it->second.role != Role::kWatched)
    return false;
  states_[from] = State{Role::kAsking, to, to_name, false, false};
  // Each request gets the next order number. For example, three asks numbered 1, 2 and 3 make
  // AskedBy choose the asker numbered 1.
  asked_at_[from] = ++requests_;
  return true;
}

std::optional<CallerLinks::State> CallerLinks::AskedBy(LineBlock* to, const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::optional<State> found;
  long earliest = 0;
  for (const auto& [line, state] : states_) {
    // Requests to another line, requests already ended, and requests meant for a different caller
    // name on the same line are all passed over.
    if (state.role != Role::kAsking || state.ended || state.other != to || state.other_name != name) continue;
    const long at = asked_at_.at(line);
    if (!found || at < earliest) {
      // The asker's block is returned in other, and the name is left empty.
      found = State{Role::kAsking, line, {}, false, false};
      earliest = at;
    }
  }
  return found;
}

bool CallerLinks::Accept(LineBlock* from, LineBlock* to, const std::string& to_name) {
  std::lock_guard lock(mutex_);
  const auto asking = states_.find(from);
  if (asking == states_.end() || asking->second.role != Role::kAsking || asking->second.ended ||
      asking->second.other != to)
    return false;
  EndWatchOf(to);
  if (const auto it = states_.find(to); it != states_.end()) {
    // A `to` that is chatting or watching refuses. If it was asking someone else, that request is
    // erased along with its order number.
    if (it->second.role != Role::kAsking) return false;
    // What `to` itself was asking for is given up.
    EndOther(to, it->second);
    states_.erase(it);
    asked_at_.erase(to);
  }
  asked_at_.erase(from);
  const UserRecord* asker = from->User.get();
  // Each side's link waits until that side has shown its own opening (Begin).
  states_[from] = State{Role::kChatting, to, to_name, false, false};
  states_[to] = State{Role::kChatting, from, asker != nullptr ? asker->UserName : "", false, false};
  // Only the asker is woken, because its wait loop is what must see kChatting. `to` is the thread
  // calling Accept.
  Wake(from);
  return true;
}

void CallerLinks::Begin(LineBlock* line) {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(line);
  if (it == states_.end()) return;
  it->second.begun = true;
  Apply(line);
}

bool CallerLinks::Watch(LineBlock* watcher, LineBlock* watched, const std::string& watched_name) {
  std::lock_guard lock(mutex_);
  // Both lines must be free, and begun is true at once because neither side shows an opening
  // first.
  if (states_.contains(watcher) || states_.contains(watched)) return false;
  const UserRecord* u = watcher->User.get();
  states_[watcher] = State{Role::kWatching, watched, watched_name, false, true};
  states_[watched] = State{Role::kWatched, watcher, u != nullptr ? u->UserName : "", false, true};
  // Only the watched line gets a link. Mirrors rejects kWatching, so the watcher's keys are never
  // copied back.
  Apply(watched);
  return true;
}

bool CallerLinks::Withdraw(LineBlock* from) {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(from);
  // This fails when Accept has already made the request a chat, or End has marked it ended.
  // AwaitAnswer then loops again and sees the new state.
  if (it == states_.end() || it->second.role != Role::kAsking || it->second.ended) return false;
  states_.erase(it);
  asked_at_.erase(from);
  return true;
}

void CallerLinks::EndWatchOf(LineBlock* line) {
  const auto it = states_.find(line);
  if (it == states_.end() || it->second.role != Role::kWatched) return;
  // The watcher is marked only if its entry still points back to this line.
  if (const auto w = states_.find(it->second.other); w != states_.end() && w->second.other == line) {
    w->second.ended = true;
    Wake(it->second.other);
  }
  states_.erase(it);
  Apply(line);
}

void CallerLinks::EndOther(LineBlock* line, const State& state) {
  if (state.other == nullptr) return;
  const auto other = states_.find(state.other);
  if (other == states_.end() || other->second.other != line || other->second.ended) return;
  if (state.role == Role::kAsking) return;  // the asked side keeps nothing
  // A watched line is erased rather than marked ended, because no reader of its own waits to
  // Forget it.
  if (other->second.role == Role::kWatched) {
    // Nobody is behind a watched line: it is simply free again.
    states_.erase(other);
    Apply(state.other);
    return;
  }
  other->second.ended = true;
  Apply(state.other);
  Wake(state.other);
}

void CallerLinks::End(LineBlock* line) {
  std::lock_guard lock(mutex_);
  // Requests waiting for this line's caller are answered: the caller is gone.
  for (auto& [asker, state] : states_) {
    if (state.role == Role::kAsking && state.other == line && !state.ended) {
      state.ended = true;
      Wake(asker);
    }
  }
  const auto it = states_.find(line);
  if (it == states_.end()) return;
  // The State is copied because erasing the entry invalidates the iterator.
  const State state = it->second;
  states_.erase(it);
  asked_at_.erase(line);
  // With its entry gone, Apply clears this line's link.
  Apply(line);
  if (state.role == Role::kWatched) {
    // The watched call is over: the watcher is told.
    if (const auto w = states_.find(state.other); w != states_.end() && w->second.other == line) {
      w->second.ended = true;
      Wake(state.other);
    }
    return;
  }
  EndOther(line, state);
}

void CallerLinks::Forget(LineBlock* line) {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(line);
  if (it == states_.end() || !it->second.ended) return;
  states_.erase(it);
  asked_at_.erase(line);
  Apply(line);
}

void CallerLinks::Hold(LineBlock* line) {
  std::lock_guard lock(mutex_);
  // Holds are counted per line. For example, after two nested LinkHolds the link comes back only
  // when the second Release erases the count.
  ++holds_[line];
  Apply(line);
}

void CallerLinks::Release(LineBlock* line) {
  std::lock_guard lock(mutex_);
  if (const auto it = holds_.find(line); it != holds_.end() && --it->second <= 0) holds_.erase(it);
  Apply(line);
}

void CallerLinks::Apply(LineBlock* line) {
  LineBlock* to = nullptr;
  if (const auto it = states_.find(line); it != states_.end()) {
    const State& s = it->second;
    // A link is wanted only for a chatting or watched line that has begun, is not ended and has no
    // hold.
    if (Mirrors(s.role) && s.begun && !s.ended && !holds_.contains(line)) to = s.other;
  }
  const bool linked = LinkLineWord::Load(line) != kNoLink;
  // SetLink is skipped when no link is wanted and none is set, so idle lines never take LinkSem.
  if (to != nullptr || linked) SetLink(line, to);
}

}  // namespace host
