// recstore-check DIR [--rebuild] [--quick]: checks every database of a data
// directory and tells what is wrong in plain words. Exit 0: all good; 1:
// damage found (left after --rebuild); 2: cannot run.
//
// --rebuild writes every damaged database's indexes anew from its data file
// (the records are the truth) and checks again. --quick checks headers,
// counts and the user index only (what the board checks at start).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "recstore/check/store_check.h"
#include "recstore/keyfile/io.h"

namespace {

using namespace storecheck;

constexpr int kAllGood = 0;
constexpr int kDamage = 1;
constexpr int kCannotRun = 2;

struct Options {
  std::string dir;
  bool rebuild = false;
  Depth depth = Depth::kFull;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rebuild") == 0) {
      o->rebuild = true;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      o->depth = Depth::kQuick;
    } else if (argv[i][0] != '-' && o->dir.empty()) {
      o->dir = argv[i];
    } else {
      return false;
    }
  }
  return !o->dir.empty();
}

Findings Check(const std::string& dir, const DatabaseShape& db, Depth depth) {
  Findings f;
  CheckDatabase(dir, db, depth, &f);
  return f;
}

void Tell(const DatabaseShape& db, const Findings& f) {
  for (const std::string& p : f.problems) std::printf("damaged: %s (%s)\n", p.c_str(), db.title.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: recstore-check DIR [--rebuild] [--quick]\n");
    return kCannotRun;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(o.dir, ec)) {
    std::fprintf(stderr, "recstore-check: %s is not a directory\n", o.dir.c_str());
    return kCannotRun;
  }
  if (!StartKeyedFiles()) {
    std::fprintf(stderr, "recstore-check: the keyed-file layer cannot start\n");
    return kCannotRun;
  }
  // After a power cut the files are whole only with the store's redo log
  // replayed; this does it when no other process has the store open.
  if (std::filesystem::exists(o.dir + "/dlock.log", ec)) {
    keyfile::io::AttachLog((o.dir + "/dlock").c_str());
    keyfile::io::DetachLog();
  }
  const std::vector<DatabaseShape> databases = FindDatabases(o.dir);
  int damaged = 0;
  for (const DatabaseShape& db : databases) {
    Findings f = Check(o.dir, db, o.depth);
    if (!f.Clean() && o.rebuild) {
      Tell(db, f);
      Findings rebuilt;
      const bool ok = RebuildIndexes(o.dir, db, &rebuilt);
      for (const std::string& p : rebuilt.problems) std::printf("rebuild: %s\n", p.c_str());
      std::printf("%s: indexes %s\n", db.title.c_str(), ok ? "rebuilt" : "not rebuilt");
      f = Check(o.dir, db, Depth::kFull);
      if (!f.Clean()) std::printf("%s: still damaged after the rebuild\n", db.title.c_str());
    }
    Tell(db, f);
    if (!f.Clean()) ++damaged;
  }
  if (damaged == 0) {
    std::printf("%s: %zu database%s, all good\n", o.dir.c_str(), databases.size(),
                databases.size() == 1 ? "" : "s");
    return kAllGood;
  }
  std::printf("%s: %d of %zu databases damaged\n", o.dir.c_str(), damaged, databases.size());
  return kDamage;
}
