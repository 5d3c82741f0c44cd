// The board's shared state and the services it offers to every line: the
// installation, the settings, the user database, the log, the counters and
// status screen (one lock for all of them), and the stop flag.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "host/options.h"
#include "host/services.h"
#include "host/settings.h"
#include "installation/installation.h"

namespace host {

class BoardState final : public BoardServices {
 public:
  explicit BoardState(Settings settings)
      : settings_(std::move(settings)), logon_guard_(settings_.logon) {}
  ~BoardState() override;
  BoardState(const BoardState&) = delete;
  BoardState& operator=(const BoardState&) = delete;

  // Enters the data directory (the databases and the record store's lock
  // file live there), builds the installation (taking over the names of one
  // whose board died) and opens the user database. False with *error set.
  bool Open(const HostOptions& options, std::string* error);
  // Log lines go to standard output too while the console has no terminal.
  void set_log_to_stdout(bool on) { log_to_stdout_ = on; }
  // Sets the stop flag; true only for the first request.
  bool RequestStop() { return !stop_.exchange(true); }

  install::Installation& installation() override { return inst_; }
  const Settings& settings() const override { return settings_; }
  int16_t user_db() const override { return user_db_; }
  LogOnGuard& logon_guard() override { return logon_guard_; }
  AccountsOnline& accounts() override { return accounts_; }
  PageRefusals& page_refusals() override { return page_refusals_; }
  bool stopping() const override { return stop_; }
  void Log(const std::string& text) override;
  void CallerLoggedOn(int line, const char* name) override;
  void CallerLoggedOff(int line, const char* name) override;
  void MessageWritten() override;
  void ShowLine(int line, const char* user, const char* status) override;

 private:
  bool CreateInstallation(const HostOptions& options, std::string* error);

  Settings settings_;
  install::Installation inst_;
  LogOnGuard logon_guard_;
  AccountsOnline accounts_;
  PageRefusals page_refusals_{inst_};
  int16_t user_db_ = -1;
  std::mutex status_mutex_;  // the GIS counters, the status screen and the log
  std::atomic<bool> stop_{false};
  std::atomic<bool> log_to_stdout_{true};
};

}  // namespace host
