// The rollback record beside a database ("<database>.rbk"): what a change about to be made in place would need to
// be undone (the bytes it overwrites), or that a file is being created. It is written and made durable before the
// first write it guards, emptied once the change is complete or undone, replayed onto a file that a crash left torn,
// and set aside ("<database>.rbk.NN") when it belongs to another file. A change of the database made in place is a
// Change: it saves what it overwrites into the record before its first write and seals the file when it is complete.
//
// Format: u32 magic, u32 kind, u32 segment count, u32 name length n (UTF-16 units); the database's path in full (n
// units); the identity of the database file it was taken from (FILE_ID_INFO, 24 bytes; zero for a file still to be
// created); per segment u64 offset, u32 length, u32 zero, the bytes; then the SHA-256 of everything before it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "src/storage_digest.h"
#include "src/storage_format.h"

namespace kqstore {

// Largest record rewritten in place: its changed bytes, and the head of the file, go into the rollback record.
inline constexpr ULONGLONG kInPlaceLimit = 16ull << 20;
// Names tried when a rollback record that belongs to another file is set aside ("<database>.rbk.01" on).
inline constexpr int kAsideNames = 100;

enum class RollbackKind : DWORD { None = 0, Restore = 1, RemoveCreated = 2 };

struct Segment {
  ULONGLONG offset = 0;
  std::vector<BYTE> bytes;  // zeroed when the segment goes
  Segment() = default;
  Segment(Segment&&) = default;
  Segment& operator=(Segment&&) = default;
  ~Segment() { SecureZero(bytes.data(), bytes.size()); }
};

// What a record file that is not empty holds when it does not parse (kind None).
enum class Unread : std::uint8_t {
  Nothing,     // no record, or an empty one
  Incomplete,  // short, or its digest does not check: its writer stopped while writing it, before any write it guards
  Foreign,     // complete, but not a record this reader knows
};

struct Rollback {
  RollbackKind kind = RollbackKind::None;
  Unread unread = Unread::Nothing;
  std::u16string database;  // the path of the database it protects
  FILE_ID_INFO file{};      // the file it was taken from (zero: the file a creation makes)
  std::vector<Segment> segments;
};

// Path of the rollback record of a database ("" when it cannot be formed).
std::u16string RollbackPath(LPCWSTR databasePath);
// Paths compare as Windows names do: ASCII letters without case, either separator.
bool SamePath(const std::u16string& a, LPCWSTR b);

// Saves the current bytes of a range of the file into the rollback.
HRESULT SaveRange(HANDLE file, ULONGLONG offset, DWORD length, Rollback* rollback);
// Writes the record and makes it durable before any in-place write follows; while another handle holds the record
// (RollbackEndAfter) it waits as for the lock. WINBIO_E_DATABASE_WRITE_ERROR when it cannot be written (a link in
// its place, a full disk).
HRESULT RollbackBegin(LPCWSTR databasePath, const Rollback& rollback);
// Empties the record (the change it guarded is complete or undone). Not flushed: a record that outlives a crash
// here finds a file that passes the integrity check, and the next open discards it.
HRESULT RollbackEnd(LPCWSTR databasePath);
// Empties the record once `remove` has taken away the file it guards (a creation that failed or was cut short),
// holding the record alone meanwhile, so that a creation that follows cannot write its own record in between (its
// write waits while the record is held). A record that cannot be opened (none, a link) is left alone; `remove`
// runs in every case.
HRESULT RollbackEndAfter(LPCWSTR databasePath, const std::function<void()>& remove);
// Reads a complete record left behind by an interrupted change; kind None when there is none (or it is not
// complete: what it held then goes to `unread`). A record that is a link is refused: WINBIO_E_DATABASE_CANT_OPEN.
HRESULT RollbackRead(LPCWSTR databasePath, Rollback* rollback);
// Writes the saved bytes back and flushes.
HRESULT RollbackApply(HANDLE file, const Rollback& rollback);
// True when the file holds every byte the record saved (read back after RollbackApply: the change is undone).
bool RollbackHolds(HANDLE file, const Rollback& rollback);
// Keeps the rollback record, which belongs to another file, under the first free name "<database>.rbk.N" (made
// durable first), then empties it. A record that cannot be kept is left where it is: WINBIO_E_DATABASE_CANT_OPEN.
HRESULT SetRollbackAside(LPCWSTR databasePath);

// Bytes a change writes in place, inside the range the digest covers.
struct FileWrite {
  ULONGLONG offset;
  const BYTE* bytes;
  DWORD length;
};

// One change of the database open on `file` at `path`, made in place: the bytes it overwrites (record headers, a
// record rewritten in place) and, when it has one, the new header. Commit makes it whole or not at all:
// 1. the head of the file (integrity block and header) and every range about to be overwritten are saved into the
//    rollback record, which reaches the disk before the first write;
// 2. the writes, flushed before a header that counts them; then the header;
// 3. the digest over [1024, end offset) and the integrity block, flushed: from here on the change is complete;
// 4. the record is emptied.
// A change that fails on the way is undone (its old bytes put back and read back); a change that was begun and is
// neither committed nor undone when it goes is undone then. The caller holds the lock.
class Change {
 public:
  Change(HANDLE file, LPCWSTR path) : file_(file), path_(path) {}
  ~Change();
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // Overwrites `length` bytes at `offset` with `bytes` (the caller's, until the commit). A write that goes on where
  // the last one ended, from the bytes that follow it, joins it.
  void Overwrite(ULONGLONG offset, const BYTE* bytes, DWORD length);
  bool empty() const { return writes_.empty(); }

  // Commits the writes, with the header when one is given. The result tells what happened to the database: a
  // read's code when a read stopped it before anything was written; WINBIO_E_DATABASE_WRITE_ERROR when the change
  // could not be written and the file is sound (its rollback record not written; the old bytes put back and read
  // back; or, when they could not be, a file that still passes the check); WINBIO_E_DATABASE_CORRUPTED only for a
  // file left torn beside its rollback record, for the next open to repair.
  //
  // With a digest cache (a change without a header: a record rewritten in place), the block's content comes from
  // the cache and the digest from its state at the last record start before the first write, when the raw block is
  // still the one the cache holds; the cache then holds the new block and the states at the record starts
  // (`starts`) after that one. Any other commit changes the block, so that the cache no longer matches it.
  HRESULT Commit(const DatabaseFileHeader* header, DigestCache* cache = nullptr,
                 const std::vector<ULONGLONG>* starts = nullptr);

 private:
  // Puts the saved bytes back: WINBIO_E_DATABASE_WRITE_ERROR when the file is sound afterwards, else
  // WINBIO_E_DATABASE_CORRUPTED (left torn beside its record, for the next open to repair).
  HRESULT Undo();

  HANDLE file_;
  LPCWSTR path_;
  std::vector<FileWrite> writes_;
  Rollback rollback_;
  bool begun_ = false;  // the record is on disk and the file may differ from its saved bytes
};

}  // namespace kqstore
