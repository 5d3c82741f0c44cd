// Where a caller is on the board (main menu, reading messages, writing, a
// door by name, the file areas, chat): one text per line, kept in the line
// block's Location (the who-is-on list's column) and shown as the line's
// status on the sysop's status screen. The session sets it as the caller
// moves; a WhereScope puts the previous one back when the caller returns.
#pragma once

#include <string>
#include <string_view>

#include "host/services.h"
#include "records.h"

namespace host {

inline constexpr char kWhereMainMenu[] = "Main menu";
inline constexpr char kWhereMessages[] = "Message areas";
inline constexpr char kWhereReading[] = "Reading messages";
inline constexpr char kWhereWriting[] = "Writing a message";
inline constexpr char kWhereFiles[] = "File areas";
inline constexpr char kWhereSysopChat[] = "Chat with sysop";
// A door's where: this, then the door's title.
inline constexpr char kWhereDoorPrefix[] = "Door: ";

// Sets the line's where (control characters become blanks; cut to what
// Location holds). The status screen shows it beside the caller's name.
void SetWhere(BoardServices& board, LineBlock* block, std::string_view where);
// The line's where as it is now.
std::string WhereOf(const LineBlock* block);
// Clears it when the call is over.
void ClearWhere(LineBlock* block);

// Sets a where for as long as it lives, then puts back the one before (unless
// someone else has changed it meanwhile).
class WhereScope {
 public:
  WhereScope(BoardServices& board, LineBlock* block, std::string_view where);
  ~WhereScope();
  WhereScope(const WhereScope&) = delete;
  WhereScope& operator=(const WhereScope&) = delete;

 private:
  BoardServices& board_;
  LineBlock* block_;
  std::string before_;
  std::string mine_;
};

}  // namespace host
