#include "host/wake_schedule.h"

namespace host {
namespace {

// The idle limits of the prompts, counted from the last key: the warning and
// the end of the line readers' limit, and the line editor's limit.
constexpr int32_t kIdleLimits[] = {240, 300, 480};

}  // namespace

void WakeSchedule::CallStarted(int line, int32_t now) {
  if (line < 0 || line >= kMaxLines) return;
  lines_[static_cast<size_t>(line)] = {now, now + kEverySeconds + line % kEverySeconds};
}

bool WakeSchedule::Due(int line, int32_t now, int32_t last_key) {
  if (line < 0 || line >= kMaxLines) return false;
  Line& l = lines_[static_cast<size_t>(line)];
  bool due = now >= l.next;
  if (last_key > 0) {
    for (int32_t limit : kIdleLimits) {
      // A limit passed since the last wake (one second past it, so the
      // reader finds it exceeded).
      const int64_t at = int64_t{last_key} + limit + 1;
      if (at > l.woken && at <= now) due = true;
    }
  }
  if (due) l = {now, now + kEverySeconds};
  return due;
}

}  // namespace host
