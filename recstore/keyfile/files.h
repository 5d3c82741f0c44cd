// The layer's per-process table of open files and the helpers that every
// operation shares: error state, lock hooks, header and block I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "recstore/keyfile/cache.h"
#include "recstore/keyfile/header.h"
#include "recstore/keyfile/keyfile.h"

namespace keyfile {

// Where the last find or step of a walk left it: the leaf, the entry and the
// bounds the leaf's keys were checked against, good while the cache's
// generation is the same.
struct WalkPosition {
  uint64_t generation = 0;  // 0 = none
  uint32_t leaf = 0;
  size_t entry = 0;
  std::vector<uint8_t> lo, hi;
};

struct OpenFile {
  int fd = -1;
  uint16_t mode = 0;
  HeaderImage shape{};  // the header as read at open; only its fixed shape is trusted
  // This process's position in an index: the full stored key it stands on.
  bool has_position = false;
  std::vector<uint8_t> current_key;
  WalkPosition walk;
  // The file's shared change counter (cache.h), or null when it has none.
  uint64_t* change_counter = nullptr;
  IndexCache cache;
  DataHeaderCache data_header;
  Node scratch;  // an index node being changed, its storage reused

  bool IsOpen() const { return fd >= 0; }
  bool Locked() const { return (mode & (kModeShared | kModeReadOnly)) != 0; }
};

// Sets the error code and returns it (or `value` for the overloads that
// return a position).
int16_t Fail(int16_t code);
uint32_t FailPosition(int16_t code);
int16_t Succeed();

// The open file under `file`, or null with the error code set.
OpenFile* Lookup(int16_t file);
OpenFile* LookupKind(int16_t file, uint16_t kind);

const LockHooks& Hooks();

// Header and block I/O on an open file; 0 or an error code.
int16_t ReadHeader(const OpenFile& f, HeaderImage* h);
int16_t WriteHeader(const OpenFile& f, const HeaderImage& h);
int16_t ReadAt(const OpenFile& f, uint32_t position, void* buffer, uint32_t length);
int16_t WriteAt(const OpenFile& f, uint32_t position, const void* buffer, uint32_t length);
// Writes zeros over [from, to].
int16_t WriteZeros(const OpenFile& f, uint32_t from, uint32_t to);

}  // namespace keyfile
