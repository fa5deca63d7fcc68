// The rollback record beside a database ("<database>.rbk"): what a change about to be made in place would need to
// be undone (the bytes it overwrites), or that a file is being created. It is written and made durable before the
// first write it guards, emptied once the change is complete or undone, replayed onto a file that a crash left torn,
// and set aside ("<database>.rbk.NN") when it belongs to another file.
//
// Format: u32 magic, u32 kind, u32 segment count, u32 name length n (UTF-16 units); the database's path in full (n
// units); the identity of the database file it was taken from (FILE_ID_INFO, 24 bytes; zero for a file still to be
// created); per segment u64 offset, u32 length, u32 zero, the bytes; then the SHA-256 of everything before it.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

}  // namespace kqstore
