// The board's check of the record store at start: recstore-check --quick on
// the data directory (headers, counts, a bounded walk of the user index), so
// a damaged store is refused before any caller reaches it.
#pragma once

#include <string>

namespace host {

// The checking tool beside this program.
std::string StoreCheckProgram();

// False with a message naming the tool when `program` finds damage in
// `data_dir`. A tool that is missing or cannot run is no reason to refuse
// (true; the board's own opening of the store then has the last word).
bool StoreIsSound(const std::string& program, const std::string& data_dir, std::string* error);

}  // namespace host
