// The keyed-file layer: fixed-length data files and B+tree index files,
// addressed by keyed-file number (0 .. files - 1) and records by their 32-bit
// byte position in the data file (0 = none).
//
// Damage found in a file (a node or header that cannot be right) fails the
// operation with kErrBadFile; no operation loops or answers out of order on
// a damaged file.
//
// Every operation sets the layer's error code (0 = no error); operations that
// return a position return 0 on failure and leave the reason in ErrorCode().
// A lookup that returns 0 with error code 0 found nothing.
//
// Files opened with the shared bit (1) or the read-only bit (8) in their mode
// word are locked through the lock hooks: the data file header around every
// allocation, records on request, and an index's header node around every
// index operation. Between calls the layer keeps an index's header and nodes,
// and a data file's header, only while the file is provably unchanged since
// they were read or written, so every process sees what the others added.
//
// Not thread-safe: callers serialise the threads of a process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keyfile {

// Error codes.
constexpr int16_t kNoError = 0;
constexpr int16_t kErrDuplicateKey = 2;     // equal key in an index without duplicates
constexpr int16_t kErrOpen = 12;            // the operating system cannot open the file
constexpr int16_t kErrCreate = 13;          // the file cannot be created
constexpr int16_t kErrBadFileNumber = 22;   // number outside the initialised range
constexpr int16_t kErrNotOpen = 24;         // no file open under that number
constexpr int16_t kErrNumberInUse = 26;     // a file is already open under that number
constexpr int16_t kErrBadParameter = 28;    // key length, record length, node size ...
constexpr int16_t kErrZeroPosition = 29;    // record position 0 (also: end of an index walk)
constexpr int16_t kErrFreeChain = 31;       // a freed record without its 0xFF mark
constexpr int16_t kErrBadPosition = 33;     // not the position of a record of this file
constexpr int16_t kErrLockSeek = 35;        // the lock offset cannot be reached
constexpr int16_t kErrRead = 36;
constexpr int16_t kErrWrite = 37;
constexpr int16_t kErrLogicalEndWrap = 39;  // the file would pass 4 GiB
constexpr int16_t kErrRecordUnlock = 41;
constexpr int16_t kErrRecordLock = 42;
constexpr int16_t kErrNotThisKind = 44;     // a data operation on an index or the reverse
constexpr int16_t kErrBadFile = 45;         // not a file of this layer, or a damaged node
constexpr int16_t kErrNodeLock = 50;
constexpr int16_t kErrNodeUnlock = 51;

// Mode bits.
constexpr uint16_t kModeShared = 0x01;
constexpr uint16_t kModeReadOnly = 0x08;

// Lock hooks, called for files opened shared. Each returns 0 or one of the
// lock error codes above, and stores the operating-system error with
// SetSystemError on failure.
struct LockHooks {
  int16_t (*LockNode)(int16_t file, uint32_t node_position);
  int16_t (*UnlockNode)(int16_t file, uint32_t node_position);
  int16_t (*LockRecord)(int16_t file, uint32_t position, uint32_t record_number);
  int16_t (*UnlockRecord)(int16_t file, uint32_t position, uint32_t record_number);
};

void SetLockHooks(const LockHooks& hooks);

// Shared change counters: `source` gives, for the file about to be opened or
// created under a number, a 64-bit word in memory that every process opening
// the same file maps shared (the same word in each), or null when there is
// none. A file opened with a word is validated by it (cache.h); one without
// by its status and times. All processes sharing a file must use the same.
void SetChangeCounterSource(uint64_t* (*source)(int16_t file));

int16_t ErrorCode();
int SystemError();
void SetSystemError(int err);

// The descriptor of an open file (the lock file's, for the lock hooks); -1 if
// none is open under that number.
int FileDescriptor(int16_t file);

// Prepares keyed-file numbers 0 .. files - 1 with index nodes of
// sectors x 128 bytes. A later call may only widen the range; open files
// stay open.
int16_t KFINIT(int16_t buffers, int16_t files, int16_t sectors);

int16_t KFOPEN(int16_t file, const char* name, uint16_t mode);
int16_t KFCREATEDAT(int16_t file, const char* name, uint16_t record_length,
                    uint16_t extension_size, uint16_t mode);
int16_t KFCREATEIDX(int16_t file, const char* name, int16_t key_length, int16_t key_type,
                    int16_t duplicates, int16_t members, uint16_t extension_size, uint16_t mode);
int16_t KFCLOSE(int16_t file, int16_t mode);

uint32_t KFNEWREC(int16_t file);
int16_t KFREADREC(int16_t file, uint32_t position, void* buffer);
int16_t KFWRITEREC(int16_t file, uint32_t position, const void* buffer);
// Mode 3 locks the record for update, mode 0 frees the caller's lock.
int16_t KFLOCKREC(int16_t file, int16_t mode, uint32_t position);
// Records in use, as the file's header records it now.
int32_t KFCOUNT(int16_t file);
// Takes back the allocation of the record at `position`, which must be the
// file's last record (an add that failed part way, under a lock that keeps
// other allocations out): its bytes are zeroed and the header's LogicalEnd,
// SerialCounter and ActiveRecords are as they were before KFNEWREC, so the
// file's records still lie back to back. kErrBadPosition when it is not the
// last record. The caller still holds and frees the record's lock.
int16_t KFRETRACTREC(int16_t file, uint32_t position);

// In an index with duplicates the stored key is the first key length - 4
// bytes of `key` followed by `position`, most significant byte first.
int16_t KFADDKEY(int16_t file, const void* key, uint32_t position, int16_t mode);
// Removes the key stored for `position` (built as KFADDKEY builds it); a
// key stored for another position is left alone. Nothing found is no error.
int16_t KFDELKEY(int16_t file, const void* key, uint32_t position);
uint32_t KFEQUAL(int16_t file, const void* key);
uint32_t KFGTE(int16_t file, const void* key, void* found);
uint32_t KFGT(int16_t file, const void* key, void* found);
uint32_t KFLTE(int16_t file, const void* key, void* found);
uint32_t KFLT(int16_t file, const void* key, void* found);
uint32_t KFFIRST(int16_t file, void* found);
uint32_t KFLAST(int16_t file, void* found);
// Step from this process's current position in the index.
uint32_t KFNEXT(int16_t file, void* found);
uint32_t KFPREV(int16_t file, void* found);

// What KFCHECK found. `problem`, when set, is called once per problem with
// a sentence in plain words.
struct CheckReport {
  void (*problem)(void* context, const char* text) = nullptr;
  void* context = nullptr;
  uint32_t problems = 0;
  // Index file: nodes and keys reachable from the root, nodes in the file
  // that are not (space a process killed during a split leaves behind), and
  // entries at or above their node's upper bound (the old half of a split
  // node that a killed process did not cut down; ignored by every reader).
  uint32_t nodes = 0;
  uint32_t keys = 0;
  uint32_t unreachable_nodes = 0;
  uint32_t stale_entries = 0;
  // Data file: record slots between the header area and the logical end,
  // those on the free chain, and the count of records in use the header keeps.
  uint32_t record_slots = 0;
  uint32_t freed_records = 0;
  uint32_t active_records = 0;
};

// Walks a whole open file under its lock and checks its structure: for an
// index, every node reachable exactly once, every node sound, all leaves at
// one depth, key order within and across nodes; for a data file, the extent,
// the free chain (inside the file, marked, without loops) and the count of
// records in use against the records allocated. Returns 0 when nothing is
// wrong, kErrBadFile when problems were found, or the error that stopped
// the walk (I/O, lock). Reads only; the walk position is left as it was.
int16_t KFCHECK(int16_t file, CheckReport* report);

// Creates an empty file with a name no other process can take, in `dir`
// (null or empty: the system's temporary directory), and writes its name
// into `out`. Fails when the name does not fit in max_length characters.
int16_t KFTEMPNAME(char* out, size_t max_length, const char* dir);

// For tests: called during a split after the new node is linked and before
// the old node is cut down (the widest window a killed process can leave).
void SetSplitHook(void (*hook)());

// Index node size in bytes for files created from now on.
uint16_t NodeSize();

}  // namespace keyfile
