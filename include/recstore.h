// RECSTORE: the user, message and file databases. Results are 16-bit; nothing
// throws. Handles are slot numbers 0..63 per database kind, valid in the
// process that opened them. Record buffers hold whole records (2048, 312 and
// 100 bytes: UserRecord, MessageRecord, FileRecord in records.h).
#pragma once

#include <cstdint>

#include "export.h"
#include "records.h"

// ---- Named values of the calls ----

// Results. Besides these, a keyed-file error code may pass through (29: a
// walk has no further record).
enum StoreResult : int16_t {
  kStoreOk = 0,
  kStoreFailed = 1,              // also: an unknown find kind or query
  kStoreTextFileFailed = 2,
  kStoreLastMessageFailed = 199,
  kStoreNoSlot = 200,            // also: the handle's slot is not open
  kStorePoolExhausted = 201,     // also: a walk operation not 1 to 4
  kStoreNotFound = 202,
  kStoreNoRecordMemory = -1,
  kStoreNoTempName = -2,
};
constexpr int16_t kStoreEndOfWalk = 29;

// The op of UDBFINDSEQ, MDBFINDSEQ and FDBFINDSEQ.
enum WalkOp : int16_t { kWalkFirst = 1, kWalkNext = 2, kWalkPrevious = 3, kWalkLast = 4 };

// The mode of MDBFIND and FDBFIND.
enum FindMode : int16_t {
  kFindEqual = 0,
  kFindAtOrAfter = 1,
  kFindAtOrBefore = 2,
  kFindAfter = 3,
  kFindBefore = 4,
};

// Find kinds and walk indexes of each database.
constexpr int16_t kUserIndexName = 1;     // UDBFINDSEQ index
constexpr int16_t kUserIndexAux = 2;
constexpr int16_t kMessageByName = 1;     // MDBFIND kind, MDBFINDSEQ index (index a)
constexpr int16_t kMessageByNumber = 2;   // (index b)
constexpr int16_t kFileByNumber = 1;      // FDBFIND kind, FDBFINDSEQ index (index a)
constexpr int16_t kFileByName = 2;        // (index b)
constexpr int16_t kMessageQueryCount = 1; // MDBQUERY query

// The mode of RSSYNCMODE.
//   kSyncOff     nothing is flushed: what an add or update wrote survives the
//                process being killed, and a power cut may lose it.
//   kSyncNormal  each add or update is on disk before it returns (the data,
//                index and text files it wrote are flushed once each).
//   kSyncFull    as normal, and a file the store creates is made durable in
//                its directory too.
enum SyncMode : int16_t { kSyncOff = 0, kSyncNormal = 1, kSyncFull = 2 };

extern "C" {

// Store frame.
BBS_EXPORT int16_t UDBINIT(int16_t files);
// How durable adds and updates are when they return (kSyncOff, kSyncNormal,
// kSyncFull; kSyncNormal until set). kStoreOk, or kStoreFailed for another
// mode (the mode stays as it was).
BBS_EXPORT int16_t RSSYNCMODE(int16_t mode);

// User database.
BBS_EXPORT int16_t UDBOPEN(const char* dir, int16_t create, int16_t number, int16_t* handle);
BBS_EXPORT int16_t UDBCLOSE(int16_t handle);
BBS_EXPORT int16_t UDBADDUSER(const void* record, int16_t handle);
BBS_EXPORT int16_t UDBFINDUSER(void* record, int16_t ignored, const char* name,
                               int16_t ignored2, int16_t handle);
BBS_EXPORT int16_t UDBUPDATEUSER(const void* record, int16_t handle);
BBS_EXPORT int16_t UDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle);
BBS_EXPORT int16_t UDBAUXINDEX(int16_t length, int16_t offset, int16_t reverse, int16_t handle);

// Message databases.
BBS_EXPORT int16_t MDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle);
BBS_EXPORT int16_t MDBCLOSE(int16_t handle);
BBS_EXPORT int16_t MDBADD(void* record, const char* text, int16_t handle);
BBS_EXPORT int16_t MDBQUICKADD(const char* dir, int16_t area, const char* keyName,
                               const char* otherName, const char* title, const char* text,
                               int16_t textLength);
BBS_EXPORT int16_t MDBUPDATE(const void* record, int16_t handle);
BBS_EXPORT int16_t MDBREADTEXT(const void* record, void* buffer, int16_t handle);
BBS_EXPORT int16_t MDBFIND(void* record, int16_t ignored, const void* key, int16_t kind,
                           int16_t mode, int16_t handle);
BBS_EXPORT int16_t MDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle);
BBS_EXPORT int16_t MDBQUERY(int16_t query, int32_t lastRead, void* result, int16_t handle);

// File databases.
BBS_EXPORT int16_t FDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle);
BBS_EXPORT int16_t FDBCLOSE(int16_t handle);
BBS_EXPORT int16_t FDBADD(void* record, const char* text, int16_t handle);
BBS_EXPORT int16_t FDBUPDATE(const void* record, int16_t handle);
BBS_EXPORT int16_t FDBREADTEXT(const void* record, void* buffer, int16_t handle);
BBS_EXPORT int16_t FDBFIND(void* record, int16_t ignored, const void* key, int16_t kind,
                           int16_t mode, int16_t handle);
BBS_EXPORT int16_t FDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle);

}  // extern "C"
