// Named system semaphores ("\SEM\NAME.BBS"): a semaphore word in a small
// named shared object, reachable by name from any process.
#pragma once

#include <cstdint>
#include <string_view>

#include "records.h"

namespace platform {

class SystemSem {
 public:
  SystemSem() = default;
  ~SystemSem();
  SystemSem(SystemSem&& other) noexcept;
  SystemSem& operator=(SystemSem&& other) noexcept;
  SystemSem(const SystemSem&) = delete;
  SystemSem& operator=(const SystemSem&) = delete;

  // Creates the semaphore, clear. kErrAlreadyExists when the name is taken.
  // The creator removes the name when it closes.
  uint16_t Create(std::string_view os_name);
  // Opens an existing semaphore; kErrSemNotFound when there is none.
  uint16_t Open(std::string_view os_name);
  void Close();

  bool is_open() const { return sem_ != nullptr; }
  Sem32* sem() const { return sem_; }

  uint16_t Request(int32_t timeout_ms);
  uint16_t Wait(int32_t timeout_ms);  // until clear
  void Clear();
  void Set();

 private:
  Sem32* sem_ = nullptr;
  bool owner_ = false;
  char name_[64] = {};
};

}  // namespace platform
