// The engines of store_bench by name.
#include <cstdio>

#include "bench/store/engine.h"

namespace storebench {

// The list is built once, on the first call; its order is the order of the table's columns.
const std::vector<std::string>& EngineNames() {
  static const std::vector<std::string> names = {"ours", "bdb", "bdb-cdb", "lmdb", "sqlite"};
  return names;
}

// A plain Berkeley DB file has no locking between processes.
bool MultiProcess(const std::string& name) { return name != "bdb"; }

// bdb and bdb-cdb are one engine, opened without and with the Concurrent Data Store environment.
// Any other name prints an error and gives null.
std::unique_ptr<Engine> OpenEngine(const std::string& name, const std::string& dir, Database kind,
                                   Sync sync, size_t bytes) {
  if (name == "ours") return OpenOurStore(dir, kind, sync);
  if (name == "bdb") return OpenBerkeleyDb(dir, kind, sync, false, bytes);
  if (name == "bdb-cdb") return OpenBerkeleyDb(dir, kind, sync, true, bytes);
  if (name == "lmdb") return OpenLmdb(dir, kind, sync, bytes);
  if (name == "sqlite") return OpenSqlite(dir, kind, sync);
  std::fprintf(stderr, "unknown engine %s\n", name.c_str());
  return nullptr;
}

std::array<uint8_t, 5> MessageKey(char kind, int32_t number) {
  // Big-endian bytes make byte order follow number order from 0 up: 'r' with 258 gives r,0,0,1,2.
  // A negative number, taken as uint32_t, sorts after every non-negative one.
  const auto n = static_cast<uint32_t>(number);
  return {static_cast<uint8_t>(kind), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

}  // namespace storebench
