// recstore-check: checks the databases of a data directory (the user
// database, every message area and every file area found there) through the
// keyed-file layer, and rebuilds their indexes from their data files.
//
// The tool opens the files without the lock-file protocol: run it while no
// board uses the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace storecheck {

// One index of a database: where its key lies in a record.
struct IndexShape {
  std::string file;  // file name in the data directory
  uint16_t key_length = 0;
  bool duplicates = false;  // the layer appends the record position to the key
  // The key this record's add put into the index (key_length bytes; in an
  // index with duplicates the last 4 are left for the position).
  std::function<std::vector<uint8_t>(const uint8_t* record)> key_of;
};

// One database of the directory, its files named as the store names them.
struct DatabaseShape {
  std::string title;       // "user database", "message area 1", "file area 3"
  std::string data_file;   // file name in the data directory
  uint16_t record_length = 0;
  std::vector<IndexShape> indexes;
  std::string text_file;   // side text file, empty for the user database
  // Where a record's body lies in the text file (areas only).
  std::function<void(const uint8_t* record, int64_t* offset, uint32_t* length)> body_of;
};

// The databases whose data files lie in `dir`, in name order.
std::vector<DatabaseShape> FindDatabases(const std::string& dir);

// What a check found: one plain sentence per problem, each naming its file.
struct Findings {
  std::vector<std::string> problems;
  void Add(const std::string& file, const std::string& what) {
    problems.push_back(file + ": " + what);
  }
  bool Clean() const { return problems.empty(); }
};

// How deep a check goes. kQuick (the board's check at start): headers,
// counts and a walk of the user database's index; kFull: every data file and
// index, each record's keys and body.
enum class Depth { kQuick, kFull };

// Checks one database; problems go to `out`.
void CheckDatabase(const std::string& dir, const DatabaseShape& db, Depth depth, Findings* out);

// Writes new index files of `db` from its data file beside the old ones and
// renames them over the old ones; sets the data file's count of records in
// use to what the file holds. False (with the reason in `out`) when the data
// file itself cannot be read as one.
bool RebuildIndexes(const std::string& dir, const DatabaseShape& db, Findings* out);

// Prepares the keyed-file layer for the tool (once).
bool StartKeyedFiles();

}  // namespace storecheck
