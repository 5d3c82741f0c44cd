/*
 * Sets up the board's shared state at start-up and then serves every line through the
 * BoardServices methods. Open must run first. It creates and checks the data directory, changes
 * into it, creates the installation, sets the record store's sync mode, initialises the store and
 * opens the user database, stopping at the first failure with *error set. Log, CallerLoggedOn,
 * CallerLoggedOff, MessageWritten and ShowLine take status_mutex_, so the GIS counters, the status
 * screen and the log are changed by one thread at a time.
 */
#include "host/board_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/store_check.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "recstore.h"

namespace host {
namespace {

constexpr int16_t kDatabaseFiles = 250;  // keyed files: 5 per open message area

}  // namespace

BoardState::~BoardState() {
  // user_db_ stays -1 unless UDBOPEN succeeded in Open, so only a handle that was opened is
  // closed.
  if (user_db_ >= 0) UDBCLOSE(user_db_);
}

bool BoardState::CreateInstallation(const HostOptions& options, std::string* error) {
  install::InstallationOptions o;
  o.lines = options.lines + 1;
  o.default_colour = settings_.default_colour;
  o.new_user_level = settings_.new_user_level;
  o.monthly_time = settings_.monthly_time;
  int32_t running_pid = 0;
  // Another live board's installation comes back as kErrAlreadyExists with its process id. Any
  // other error, or already-exists with no positive process id, falls through to the generic
  // message below.
  const uint16_t rc = inst_.CreateReplacingStale(options.installation, o, &running_pid);
  if (rc == platform::kErrAlreadyExists && running_pid > 0) {
    *error = "installation " + std::to_string(options.installation) +
             " is in use by the board running as process " + std::to_string(running_pid);
    return false;
  }
  if (rc != platform::kNoError) {
    *error = "cannot create installation " + std::to_string(options.installation) + " (error " +
             std::to_string(rc) + ")";
    return false;
  }
  return true;
}

bool BoardState::Open(const HostOptions& options, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) {
    *error = "cannot create the data directory " + options.data_dir + ": " + ec.message();
    return false;
  }
  // A damaged store is refused before anything opens it.
  if (!StoreIsSound(StoreCheckProgram(), options.data_dir, error)) return false;
  // The databases and the record store's lock file live in the data
  // directory, which is the board's working directory from here on.
  if (chdir(options.data_dir.c_str()) != 0) {
    *error = "cannot enter the data directory " + options.data_dir + ": " + strerror(errno);
    return false;
  }
  if (!CreateInstallation(options, error)) return false;
  // The || short-circuits, so if setting the sync mode fails, UDBINIT is never called.
  if (RSSYNCMODE(settings_.store_durability) != 0 || UDBINIT(kDatabaseFiles) != 0) {
    *error = "the record store could not be initialised";
    return false;
  }
  // On failure user_db_ is put back to -1, so the destructor does not close a handle that was
  // never opened.
  if (const int16_t rc = UDBOPEN(nullptr, 1, 0, &user_db_); rc != 0) {
    user_db_ = -1;
    *error = "cannot open the user database in " + options.data_dir + " (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

void BoardState::Log(const std::string& text) {
  // The lock is held across both the status screen and standard output, so log lines from
  // different line threads never interleave.
  std::lock_guard lock(status_mutex_);
  SCRMESSAGE(text.c_str());
  if (log_to_stdout_) {
    printf("%s\n", text.c_str());
    fflush(stdout);
  }
}

void BoardState::CallerLoggedOn(int line, const char* name) {
  {
    std::lock_guard lock(status_mutex_);
    GisRecord* gis = inst_.Gis();
    // LoginCount grows with every logon, while OnlineCount is the number on line now and is
    // lowered again in CallerLoggedOff.
    ++gis->LoginCount;
    ++gis->OnlineCount;
    SCRSTATUSER(static_cast<int16_t>(line), name, "Online");
    SCRDISPLAYSTAT();
  }
  // This and Log run after the inner block has released status_mutex_, because Log takes the same
  // std::mutex and would deadlock if it were still held.
  page_refusals_.CallerLoggedOn(line);
  Log(std::string(name) + " logged on to line " + std::to_string(line));
}

void BoardState::CallerLoggedOff(int line, const char* name) {
  page_refusals_.CallEnding(line);
  {
    std::lock_guard lock(status_mutex_);
    GisRecord* gis = inst_.Gis();
    // The zero guard keeps a logoff without a matching logon from taking the online count below
    // zero.
    if (gis->OnlineCount > 0) --gis->OnlineCount;
    // No user and no status are passed for the line whose call is ending.
    SCRSTATUSER(static_cast<int16_t>(line), nullptr, nullptr);
    SCRDISPLAYSTAT();
  }
  Log(std::string(name) + " logged off line " + std::to_string(line));
}

void BoardState::MessageWritten() {
  std::lock_guard lock(status_mutex_);
  ++inst_.Gis()->MessageCount;
  SCRDISPLAYSTAT();
}

void BoardState::ShowLine(int line, const char* user, const char* status) {
  std::lock_guard lock(status_mutex_);
  // Unlike the other status methods, this one only updates the line's entry and does not call
  // SCRDISPLAYSTAT.
  SCRSTATUSER(static_cast<int16_t>(line), user, status);
}

}  // namespace host
