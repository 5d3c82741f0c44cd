// Our store through its exported functions, as a host program calls them
// (store semaphore, handle pool, lock file and all). The durability mode is
// set through RSSYNCMODE when the loaded librecstore.so has it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/store/engine.h"
#include "recstore.h"

namespace storebench {
namespace {

constexpr int16_t kFiles = 20;

// RSSYNCMODE(mode): 0 off, 1 normal, 2 full. Looked up at run time so the
// benchmark runs against a library that does not have it yet.
bool SetDurability(Sync sync) {
  using SyncModeFn = int16_t (*)(int16_t);
  auto fn = reinterpret_cast<SyncModeFn>(dlsym(RTLD_DEFAULT, "RSSYNCMODE"));
  if (fn == nullptr) return false;
  return fn(sync == Sync::kOff ? 0 : 1) == kStoreOk;
}

class OurStore final : public Engine {
 public:
  OurStore(Database kind) : kind_(kind) {}
  ~OurStore() override {
    if (handle_ < 0) return;
    if (kind_ == Database::kUsers) UDBCLOSE(handle_);
    else MDBCLOSE(handle_);
  }

  bool Open(const std::string& dir, Sync sync) {
    // UDBINIT puts the lock file in the current directory.
    if (chdir(dir.c_str()) != 0 || UDBINIT(kFiles) != kStoreOk) return false;
    SetDurability(sync);  // before the files open: the mode may shape how they open
    int16_t h = -1;
    const int16_t rc = kind_ == Database::kUsers ? UDBOPEN(dir.c_str(), 1, 0, &h)
                                                 : MDBOPEN(dir.c_str(), 1, 1, &h);
    if (rc != kStoreOk) {
      std::fprintf(stderr, "our store: open in %s: %d\n", dir.c_str(), rc);
      return false;
    }
    handle_ = h;
    return true;
  }

  bool AddUser(std::span<const uint8_t> record) override {
    return UDBADDUSER(record.data(), handle_) == kStoreOk;
  }
  bool FindUser(const uint8_t* key, uint8_t* record) override {
    char name[kUserKey + 1] = {};
    std::memcpy(name, key, kUserKey);
    return UDBFINDUSER(record, 0, name, 0, handle_) == kStoreOk;
  }
  size_t WalkUsers() override {
    std::vector<uint8_t> record(kUserRecord);
    size_t n = 0;
    for (int16_t op = kWalkFirst; UDBFINDSEQ(record.data(), op, kUserIndexName, handle_) == 0;
         op = kWalkNext) {
      ++n;
    }
    return n;
  }

  bool AddMessage(int32_t, std::span<uint8_t> record, std::string_view body) override {
    auto& m = *reinterpret_cast<MessageRecord*>(record.data());
    m.MsgNumber = 0;  // the store numbers it after the area's last message
    m.MsgTextLength = static_cast<uint16_t>(body.size());
    return MDBADD(&m, body.data(), handle_) == kStoreOk;
  }
  bool FindMessage(int32_t number, uint8_t* record) override {
    return MDBFIND(record, 0, &number, kMessageByNumber, kFindEqual, handle_) == kStoreOk;
  }
  bool ReadBody(int32_t, const uint8_t* record, char* body) override {
    return MDBREADTEXT(record, body, handle_) == kStoreOk;
  }
  size_t WalkMessages() override {
    MessageRecord record{};
    size_t n = 0;
    for (int16_t op = kWalkFirst; MDBFINDSEQ(&record, op, kMessageByNumber, handle_) == 0;
         op = kWalkNext) {
      ++n;
    }
    return n;
  }

 private:
  Database kind_;
  int16_t handle_ = -1;
};

}  // namespace

std::unique_ptr<Engine> OpenOurStore(const std::string& dir, Database kind, Sync sync) {
  auto e = std::make_unique<OurStore>(kind);
  if (!e->Open(dir, sync)) return nullptr;
  return e;
}

bool OurStoreHasSyncMode() { return dlsym(RTLD_DEFAULT, "RSSYNCMODE") != nullptr; }

}  // namespace storebench
