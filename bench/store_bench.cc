// The record store beside the stores people pick instead, in one run: our
// exported functions (store semaphore, lock file and all, linked against
// librecstore.so like a host) against Berkeley DB (a plain B-tree file, and a
// Concurrent Data Store environment whose cache holds the data), LMDB (one
// write transaction per add) and SQLite (WAL, autocommit, prepared
// statements), with the same records and keys:
//
//   W1  users: 2048-byte records under 8-byte keys; add N, find each (in a
//       shuffled order), walk all in key order
//   W2  messages with 1-4 KB bodies: add, find by number, read each body,
//       walk in number order
//   W3  four processes adding 10,000 users each at once
//
// Every run is a fresh directory and a fresh process (fork), so no store
// state or cache of one run helps another. Each is repeated; the table gives
// our median and minimum time and, per reference, the speed ratio
// reference time / our time (>= 1.0: we are at least as fast), of the
// medians and of the minimums.
//
// --sync off|normal chooses durability: off = the references without sync
// (LMDB MDB_NOSYNC, SQLite synchronous=OFF, Berkeley DB never synced), ours
// with RSSYNCMODE(0); normal = LMDB's default sync, SQLite synchronous=FULL,
// Berkeley DB synced after every add, ours with RSSYNCMODE(1). A library
// without RSSYNCMODE runs as it always does (said in the header).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/store/engine.h"

namespace {

using namespace storebench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
  size_t users = 50000;
  size_t messages = 20000;
  size_t per_process = 10000;
  int processes = 4;
  int reps = 3;
  Sync sync = Sync::kOff;
  std::string dir;
  std::string workloads = "123";
};

// The engines this run times: all, or those named with --engines.
std::vector<std::string> g_engines = EngineNames();

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- Data ----

// Key i in name form ("U" and seven lower-case letters), as the user
// database finds names.
std::array<uint8_t, kUserKey> UserName(size_t i) {
  std::array<uint8_t, kUserKey> key{};
  key[0] = 'U';
  for (size_t d = kUserKey - 1; d >= 1; --d, i /= 26) key[d] = static_cast<uint8_t>('a' + i % 26);
  return key;
}

std::vector<uint8_t> UserRecordFor(size_t i) {
  std::vector<uint8_t> r(kUserRecord);
  for (size_t b = 0; b < r.size(); ++b) r[b] = static_cast<uint8_t>('0' + (i + b) % 64);
  const auto key = UserName(i);
  std::memcpy(r.data(), key.data(), key.size());
  r[kUserKey] = 0;  // the stored name ends after its 8 characters
  return r;
}

std::vector<size_t> Shuffled(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
  return order;
}

std::vector<std::string> Bodies(size_t n) {
  std::mt19937 rng(5);
  std::vector<std::string> bodies(n);
  for (size_t i = 0; i < n; ++i) {
    bodies[i].resize(1024 + rng() % 3073);
    for (size_t b = 0; b < bodies[i].size(); ++b) bodies[i][b] = static_cast<char>('a' + (i + b) % 26);
  }
  return bodies;
}

std::vector<uint8_t> MessageRecordFor(size_t i) {
  std::vector<uint8_t> r(kMessageRecord, 0);
  const std::string name = "Caller" + std::to_string(i % 50);
  std::memcpy(r.data() + 6, name.data(), name.size());  // the name the store keys on
  return r;
}

// ---- Runs in a child process ----

// Runs `job` in a child process; the seconds it reports, or empty on failure.
std::vector<double> InChild(const std::function<std::vector<double>()>& job) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::vector<double> out = job();
    const bool ok = !out.empty() &&
                    write(fds[1], out.data(), out.size() * sizeof(double)) ==
                        static_cast<ssize_t>(out.size() * sizeof(double));
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::vector<double> got(8);
  const ssize_t n = read(fds[0], got.data(), got.size() * sizeof(double));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  got.resize(static_cast<size_t>(n) / sizeof(double));
  return got;
}

std::vector<double> UsersJob(const std::string& engine, const std::string& dir, const Options& o) {
  auto e = OpenEngine(engine, dir, Database::kUsers, o.sync, o.users * kUserRecord);
  if (e == nullptr) return {};
  std::vector<std::vector<uint8_t>> records(o.users);
  for (size_t i = 0; i < o.users; ++i) records[i] = UserRecordFor(i);
  auto t = Clock::now();
  for (const auto& r : records) {
    if (!e->AddUser(r)) return {};
  }
  const double add = Since(t);
  std::vector<uint8_t> found(kUserRecord);
  t = Clock::now();
  for (size_t i : Shuffled(o.users)) {
    if (!e->FindUser(records[i].data(), found.data()) ||
        std::memcmp(found.data(), records[i].data(), kUserRecord) != 0) {
      std::fprintf(stderr, "%s: user %zu not found\n", engine.c_str(), i);
      return {};
    }
  }
  const double find = Since(t);
  t = Clock::now();
  const size_t walked = e->WalkUsers();
  const double walk = Since(t);
  if (walked != o.users) {
    std::fprintf(stderr, "%s: walk saw %zu of %zu users\n", engine.c_str(), walked, o.users);
    return {};
  }
  return {add, find, walk};
}

std::vector<double> MessagesJob(const std::string& engine, const std::string& dir,
                                const Options& o) {
  const std::vector<std::string> bodies = Bodies(o.messages);
  size_t bytes = 0;
  for (const auto& b : bodies) bytes += b.size() + kMessageRecord;
  auto e = OpenEngine(engine, dir, Database::kMessages, o.sync, bytes);
  if (e == nullptr) return {};
  std::vector<std::vector<uint8_t>> records(o.messages);
  for (size_t i = 0; i < o.messages; ++i) records[i] = MessageRecordFor(i);
  auto t = Clock::now();
  for (size_t i = 0; i < o.messages; ++i) {
    if (!e->AddMessage(static_cast<int32_t>(i + 1), records[i], bodies[i])) return {};
  }
  const double add = Since(t);
  const std::vector<size_t> order = Shuffled(o.messages);
  t = Clock::now();
  for (size_t i : order) {
    if (!e->FindMessage(static_cast<int32_t>(i + 1), records[i].data())) {
      std::fprintf(stderr, "%s: message %zu not found\n", engine.c_str(), i + 1);
      return {};
    }
  }
  const double find = Since(t);
  std::string body(1 << 16, '\0');
  t = Clock::now();
  for (size_t i : order) {
    if (!e->ReadBody(static_cast<int32_t>(i + 1), records[i].data(), body.data()) ||
        body.compare(0, bodies[i].size(), bodies[i]) != 0) {
      std::fprintf(stderr, "%s: body of message %zu wrong\n", engine.c_str(), i + 1);
      return {};
    }
  }
  const double read = Since(t);
  t = Clock::now();
  const size_t walked = e->WalkMessages();
  const double walk = Since(t);
  if (walked != o.messages) {
    std::fprintf(stderr, "%s: walk saw %zu of %zu messages\n", engine.c_str(), walked, o.messages);
    return {};
  }
  return {add, find, read, walk};
}

// Several processes adding users at once to a database created beforehand;
// the wall time from the first fork until the last child is done.
std::vector<double> ParallelJob(const std::string& engine, const std::string& dir,
                                const Options& o) {
  const size_t total = o.per_process * static_cast<size_t>(o.processes);
  const size_t bytes = total * kUserRecord;
  if (InChild([&] {
        return OpenEngine(engine, dir, Database::kUsers, o.sync, bytes) ? std::vector<double>{0}
                                                                        : std::vector<double>{};
      }).empty()) {
    return {};
  }
  const auto t = Clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < o.processes; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      auto e = OpenEngine(engine, dir, Database::kUsers, o.sync, bytes);
      bool ok = e != nullptr;
      for (size_t i = 0; ok && i < o.per_process; ++i) {
        ok = e->AddUser(UserRecordFor(static_cast<size_t>(p) * o.per_process + i));
      }
      e.reset();
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double elapsed = Since(t);
  if (!ok) return {};
  // Every record of every process must be there.
  const auto walked = InChild([&] {
    auto e = OpenEngine(engine, dir, Database::kUsers, o.sync, bytes);
    return e ? std::vector<double>{static_cast<double>(e->WalkUsers())} : std::vector<double>{};
  });
  if (walked.empty() || walked[0] != static_cast<double>(total)) {
    std::fprintf(stderr, "%s: the parallel adds left %g of %zu users\n", engine.c_str(),
                 walked.empty() ? -1.0 : walked[0], total);
    return {};
  }
  return {elapsed};
}

// ---- Repetitions and the table ----

struct Workload {
  char id;
  const char* title;
  std::vector<const char*> steps;
  std::function<std::vector<double>(const std::string&, const std::string&, const Options&)> job;
};

struct Stats {
  double median = 0, min = 0;
  bool ok = false;
};

// Per engine, per step: the median and minimum of the repetitions.
using Results = std::map<std::string, std::vector<Stats>>;

Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), true};
}

Results RunWorkload(const Workload& w, const Options& o) {
  std::map<std::string, std::vector<std::vector<double>>> samples;
  for (int rep = 0; rep < o.reps; ++rep) {
    for (const std::string& engine : g_engines) {
      if (w.id == '3' && !MultiProcess(engine)) continue;
      const std::string dir = o.dir + "/" + engine;
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::vector<double> t =
          w.id == '3' ? w.job(engine, dir, o) : InChild([&] { return w.job(engine, dir, o); });
      fs::remove_all(dir);
      auto& s = samples[engine];
      s.resize(w.steps.size());
      if (t.size() != w.steps.size()) {
        std::fprintf(stderr, "W%c %s: run %d failed\n", w.id, engine.c_str(), rep + 1);
        continue;
      }
      for (size_t i = 0; i < t.size(); ++i) s[i].push_back(t[i]);
    }
  }
  Results r;
  for (auto& [engine, steps] : samples) {
    for (auto& v : steps) r[engine].push_back(Summarise(v));
  }
  return r;
}

void PrintRatio(const Stats& ours, const Stats& ref) {
  if (!ours.ok || !ref.ok || ours.median <= 0 || ours.min <= 0) {
    std::printf(" %14s", "-");
    return;
  }
  std::printf("   %5.2f (%5.2f)", ref.median / ours.median, ref.min / ours.min);
}

void PrintTable(const Workload& w, const Results& r, size_t ops) {
  std::printf("\n%s\n", w.title);
  std::printf("  %-10s %24s", "step", "ours median (min) s");
  for (const std::string& e : g_engines) {
    if (e != "ours") std::printf(" %14s", e.c_str());
  }
  std::printf("\n");
  const auto ours = r.find("ours");
  for (size_t i = 0; i < w.steps.size(); ++i) {
    const Stats o = ours != r.end() ? ours->second[i] : Stats{};
    if (o.ok) {
      std::printf("  %-10s %9.3f (%6.3f) %5.1fus", w.steps[i], o.median, o.min,
                  o.median * 1e6 / static_cast<double>(ops));
    } else {
      std::printf("  %-10s %24s", w.steps[i], "failed");
    }
    for (const std::string& e : g_engines) {
      if (e == "ours") continue;
      const auto it = r.find(e);
      PrintRatio(o, it != r.end() ? it->second[i] : Stats{});
    }
    std::printf("\n");
  }
}

std::string DefaultDir() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  return ((ec ? fs::current_path() : exe.parent_path()) / "store_bench.data").string();
}

void Usage() {
  std::printf(
      "store_bench [--sync off|normal] [--users N] [--messages N] [--per-process N]\n"
      "            [--reps K] [--dir DIR] [--workloads 123] [--engines ours,lmdb,...]\n"
      "  Times our store beside Berkeley DB, LMDB and SQLite; prints speed ratios\n"
      "  reference time / our time (>= 1.0: ours at least as fast), of medians (mins).\n"
      "  DIR (default: store_bench.data beside the program) is emptied and reused.\n");
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](size_t* out) { return v && (*out = std::strtoul(v, nullptr, 10), ++i, *out > 0); };
    size_t reps = 0;
    if (a == "--users" && number(&o->users)) continue;
    if (a == "--messages" && number(&o->messages)) continue;
    if (a == "--per-process" && number(&o->per_process)) continue;
    if (a == "--reps" && number(&reps)) {
      o->reps = static_cast<int>(reps);
      continue;
    }
    if (a == "--dir" && v) {
      o->dir = v;
      ++i;
      continue;
    }
    if (a == "--engines" && v) {
      g_engines.clear();
      std::string list = v;
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        if (std::find(EngineNames().begin(), EngineNames().end(), name) == EngineNames().end()) return false;
        g_engines.push_back(name);
        at = comma + 1;
      }
      ++i;
      continue;
    }
    if (a == "--workloads" && v) {
      o->workloads = v;
      ++i;
      continue;
    }
    if (a == "--sync" && v && (std::strcmp(v, "off") == 0 || std::strcmp(v, "normal") == 0)) {
      o->sync = std::strcmp(v, "off") == 0 ? Sync::kOff : Sync::kNormal;
      ++i;
      continue;
    }
    Usage();
    return false;
  }
  if (o->dir.empty()) o->dir = DefaultDir();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  fs::create_directories(o.dir);
  std::printf("store_bench: durability %s, %d repetitions, data in %s\n",
              o.sync == Sync::kOff ? "off" : "normal", o.reps, o.dir.c_str());
  std::printf("our store: %s\n",
              OurStoreHasSyncMode()
                  ? "durability set with RSSYNCMODE"
                  : "no RSSYNCMODE in this librecstore.so: today's behaviour (keyed files "
                    "written without sync, text files O_DSYNC)");
  std::printf("cells: speed ratio reference time / our time, of medians (of minimums)\n");
  const std::vector<Workload> workloads = {
      {'1', "W1 users: 2048-byte records, 8-byte keys", {"add", "find", "walk"}, UsersJob},
      {'2', "W2 messages: 312-byte records, 1-4 KB bodies", {"add", "find", "body", "walk"},
       MessagesJob},
      {'3', "W3 processes adding users at once (plain bdb has no locking: left out)",
       {"add"}, ParallelJob},
  };
  const std::map<char, size_t> ops = {{'1', o.users},
                                      {'2', o.messages},
                                      {'3', o.per_process * static_cast<size_t>(o.processes)}};
  for (const Workload& w : workloads) {
    if (o.workloads.find(w.id) == std::string::npos) continue;
    PrintTable(w, RunWorkload(w, o), ops.at(w.id));
    std::fflush(stdout);
  }
  fs::remove_all(o.dir);
  return 0;
}
