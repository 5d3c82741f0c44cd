#include "host/caller_where.h"

#include <cstring>
#include <mutex>

#include "host/shared_words.h"

namespace host {
namespace {

// Location is read by who-is-on in any process without a lock; the board's
// own writers (a session, the console) take turns here, and each write
// leaves a terminated text.
std::mutex g_where_mutex;

std::string Clean(std::string_view where) {
  std::string text(where.substr(0, sizeof(LineBlock::Location) - 1));
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return text;
}

void Store(LineBlock* block, const std::string& text) {
  char field[sizeof(LineBlock::Location)] = {};
  memcpy(field, text.data(), text.size());
  memcpy(block->Location, field, sizeof field);
}

std::string Read(const LineBlock* block) {
  return std::string(block->Location, strnlen(block->Location, sizeof block->Location));
}

int LineNumber(BoardServices& board, const LineBlock* block) {
  return static_cast<int>(block - board.installation().Block(0));
}

// On the status screen while a caller is logged on; a line whose call is
// over keeps the board's own row (blank, or the next call's).
void Show(BoardServices& board, LineBlock* block, const std::string& text) {
  if (LoadCallState(block) != kCallStateLoggedOn) return;
  const UserRecord* user = block->User.get();
  board.ShowLine(LineNumber(board, block), user != nullptr && user->UserName[0] != '\0' ? user->UserName : nullptr,
                 text.c_str());
}

}  // namespace

void SetWhere(BoardServices& board, LineBlock* block, std::string_view where) {
  const std::string text = Clean(where);
  std::lock_guard lock(g_where_mutex);
  Store(block, text);
  Show(board, block, text);
}

std::string WhereOf(const LineBlock* block) {
  std::lock_guard lock(g_where_mutex);
  return Read(block);
}

void ClearWhere(LineBlock* block) {
  std::lock_guard lock(g_where_mutex);
  Store(block, "");
}

WhereScope::WhereScope(BoardServices& board, LineBlock* block, std::string_view where)
    : board_(board), block_(block), mine_(Clean(where)) {
  std::lock_guard lock(g_where_mutex);
  before_ = Read(block_);
  Store(block_, mine_);
  Show(board_, block_, mine_);
}

WhereScope::~WhereScope() {
  std::lock_guard lock(g_where_mutex);
  if (Read(block_) != mine_) return;
  Store(block_, before_);
  Show(board_, block_, before_);
}

}  // namespace host
