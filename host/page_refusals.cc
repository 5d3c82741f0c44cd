/*
 * Keeps each line's refusals in a map under one mutex. After every change, Apply rebuilds all
 * lines' ForgetSet bits and '!' marks in the shared line blocks from the callers present now, so a
 * refusal follows a name to whatever line it is logged on to. Each public method takes the mutex
 * before touching the map, and Apply runs under it.
 */
#include "host/page_refusals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/shared_words.h"
#include "records.h"

namespace host {
namespace {

constexpr size_t kForgetSetBytes = sizeof(LineBlock::ForgetSet);

bool LoggedOn(LineBlock* b) { return LoadCallState(b) == kCallStateLoggedOn; }

// The ForgetSet is read by other lines' threads while a page is sent: each
// byte is written as one.
void StoreForgetSet(LineBlock* b, const std::array<uint8_t, kForgetSetBytes>& bits) {
  for (size_t i = 0; i < kForgetSetBytes; ++i) {
    __atomic_store_n(reinterpret_cast<uint8_t*>(&b->ForgetSet[i]), bits[i], __ATOMIC_RELAXED);
  }
}

// Other threads also change CallFlags, so the mark bit is set or cleared with an atomic OR or AND,
// which leaves the word's other bits as they are.
void StoreMark(LineBlock* b, bool marked) {
  auto* word = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, CallFlags));
  if (marked) {
    __atomic_fetch_or(word, kCallFlagMarked, __ATOMIC_SEQ_CST);
  } else {
    __atomic_fetch_and(word, static_cast<uint16_t>(~kCallFlagMarked), __ATOMIC_SEQ_CST);
  }
}

}  // namespace

void PageRefusals::Ignore(int line, const std::string& name) {
  std::lock_guard lock(mutex_);
  choices_[line].names.insert(name);
  Apply();
}

bool PageRefusals::HearAgain(int line, const std::string& name) {
  std::lock_guard lock(mutex_);
  const bool was = choices_[line].names.erase(name) > 0;
  Apply();
  return was;
}

std::vector<std::string> PageRefusals::Ignored(int line) const {
  std::lock_guard lock(mutex_);
  const auto it = choices_.find(line);
  if (it == choices_.end()) return {};
  return {it->second.names.begin(), it->second.names.end()};
}

bool PageRefusals::ToggleNoPages(int line) {
  std::lock_guard lock(mutex_);
  Choices& c = choices_[line];
  c.no_pages = !c.no_pages;
  Apply();
  return c.no_pages;
}

bool PageRefusals::NoPages(int line) const {
  std::lock_guard lock(mutex_);
  const auto it = choices_.find(line);
  return it != choices_.end() && it->second.no_pages;
}

// The line is not needed: Apply rebuilds every set, and that gives the new caller's bit to each
// set that refuses their name.
void PageRefusals::CallerLoggedOn(int /*line*/) {
  std::lock_guard lock(mutex_);
  Apply();
}

void PageRefusals::CallEnding(int line) {
  std::lock_guard lock(mutex_);
  choices_.erase(line);
  Apply(line);
}

void PageRefusals::Apply(int leaving) {
  const int lines = inst_.lines();
  // Who is on which line now.
  std::vector<std::string> names(static_cast<size_t>(lines));
  for (int m = 0; m < lines; ++m) {
    if (m == leaving || !LoggedOn(inst_.Block(m))) continue;
    const UserRecord* u = inst_.User(m);
    // strnlen bounds the read by the field, so a name that fills UserName with no terminating zero
    // is still read whole.
    names[static_cast<size_t>(m)].assign(u->UserName, strnlen(u->UserName, sizeof u->UserName));
  }
  for (int l = 0; l < lines; ++l) {
    LineBlock* b = inst_.Block(l);
    const auto it = choices_.find(l);
    const bool own = it != choices_.end() && l != leaving;
    std::array<uint8_t, kForgetSetBytes> bits{};
    if (own) {
      for (int m = 0; m < lines && m < static_cast<int>(8 * kForgetSetBytes); ++m) {
        const std::string& name = names[static_cast<size_t>(m)];
        // Skips the line itself and lines with no logged-on caller; only line numbers that have a
        // bit in the set are looked at.
        if (m == l || name.empty()) continue;
        if (it->second.no_pages || it->second.names.count(name) > 0) bits[m / 8] |= uint8_t(1u << (m % 8));
      }
    }
    StoreForgetSet(b, bits);
    StoreMark(b, own && it->second.no_pages);
  }
}

}  // namespace host
