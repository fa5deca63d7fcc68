// Ordinary files behind HANDLE values: open and create with sharing modes, positioned reads and writes, flush,
// truncate, byte-range locks (open file description locks, so that they belong to the handle), delete on close,
// delete, replace, attributes and folders; and the fault injection of file changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "src/files_internal.h"
#include "src/platform_internal.h"
#include "platform/testing.h"
#include "platform/testing_io.h"

namespace plat {

// ---- Fault injection ----
namespace {

// ---- The page cache of a power cut ----
// While a power-cut fault is armed, every change is journalled until a flush makes it durable: the old bytes of
// each write or truncation of a file (with the file's size before its first such change, through a descriptor of
// its own, so that a file renamed or unlinked since can still be put back), and each name created, renamed or
// removed in a folder (a removed or replaced file is kept alive under a hidden name beside it until then).
struct Undo {
  std::uint64_t offset;
  std::vector<char> bytes;
};
struct DirtyFile {
  int fd = -1;             // a descriptor of its own
  std::uint64_t size = 0;  // the size before the first change since the last flush
  std::vector<Undo> undo;  // in the order of the changes
};
enum class NameOp : std::uint8_t { Create, Rename, Remove };
struct NameChange {
  NameOp op;
  std::string folder;  // the folder whose flush makes it durable
  std::string path;    // created, renamed to, or removed
  std::string from;    // renamed from
  std::string keep;    // hidden link to the file the name named before ("" when none)
};

struct FaultState {
  std::mutex mutex;
  FileFault fault;
  std::uint64_t count = 0;
  bool tripped = false;
  std::vector<FileStep> kinds;  // the first kMaxKinds steps
  std::map<std::pair<dev_t, ino_t>, DirtyFile> dirty;
  std::vector<NameChange> names;
  std::uint64_t keeps = 0;  // hidden names made
};
constexpr std::size_t kMaxKinds = 1u << 16;

FaultState& Faults() {
  static FaultState* s = new FaultState();
  return *s;
}

struct StepVerdict {
  bool fail = false;
  DWORD error = 0;
  std::uint32_t tornBytes = 0;
};

// Folder part of a host path ("." when none).
std::string FolderOfPath(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

bool Journalling(const FaultState& s) { return s.fault.powerCut && !s.tripped; }

// Drops the journal: its changes stay as they are.
void ForgetJournal(FaultState& s) {
  for (auto& [key, file] : s.dirty) ::close(file.fd);
  s.dirty.clear();
  for (const NameChange& n : s.names)
    if (!n.keep.empty()) ::unlink(n.keep.c_str());
  s.names.clear();
}

// Undoes every journalled change, the newest first: the state a power cut leaves.
void CutPowerLocked(FaultState& s) {
  for (auto& [key, file] : s.dirty) {
    for (auto u = file.undo.rbegin(); u != file.undo.rend(); ++u)
      if (!u->bytes.empty() && ::pwrite(file.fd, u->bytes.data(), u->bytes.size(), static_cast<off_t>(u->offset)) < 0) {
        // Nothing more can be done for this range.
      }
    if (::ftruncate(file.fd, static_cast<off_t>(file.size)) != 0) {
      // The size stays as it is.
    }
    ::close(file.fd);
  }
  s.dirty.clear();
  for (auto n = s.names.rbegin(); n != s.names.rend(); ++n) {
    switch (n->op) {
      case NameOp::Create: ::unlink(n->path.c_str()); break;
      case NameOp::Rename:
        ::rename(n->path.c_str(), n->from.c_str());
        if (!n->keep.empty()) ::rename(n->keep.c_str(), n->path.c_str());
        break;
      case NameOp::Remove:
        if (!n->keep.empty()) ::rename(n->keep.c_str(), n->path.c_str());
        break;
    }
  }
  s.names.clear();
  s.tripped = true;
}

// Counts one step and says whether it must fail.
StepVerdict CountStep(FileStep kind) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.count;
  if (s.kinds.size() < kMaxKinds) s.kinds.push_back(kind);
  StepVerdict v;
  if (s.fault.failAt == 0 && !s.tripped) return v;
  const bool hit = s.count == s.fault.failAt;
  if (hit || ((s.fault.crash || s.fault.powerCut) && s.tripped)) {
    v.fail = true;
    v.error = s.fault.error;
    if (hit && !s.fault.powerCut) v.tornBytes = s.fault.tornBytes;
    if (hit && s.fault.powerCut) CutPowerLocked(s);
    s.tripped = true;
  }
  return v;
}

// Journals the bytes that a write or truncation of the file behind fd is about to change: [offset, end) of them
// that exist now.
void JournalData(int fd, std::uint64_t offset, std::uint64_t end) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!Journalling(s)) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  DirtyFile& file = s.dirty[{st.st_dev, st.st_ino}];
  if (file.fd < 0) {
    file.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file.size = static_cast<std::uint64_t>(st.st_size);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Undo u;
  u.offset = offset;
  if (offset < size) {
    u.bytes.resize(std::min(end, size) - offset);
    const ssize_t n = ::pread(fd, u.bytes.data(), u.bytes.size(), static_cast<off_t>(offset));
    u.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  file.undo.push_back(std::move(u));
}

// The file behind fd (or at a path) reached the disk: its changes are no longer undone.
void JournalSynced(int fd) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  struct stat st {};
  if (s.dirty.empty() || ::fstat(fd, &st) != 0) return;
  auto it = s.dirty.find({st.st_dev, st.st_ino});
  if (it == s.dirty.end()) return;
  ::close(it->second.fd);
  s.dirty.erase(it);
}

void JournalFolderSynced(const std::string& folder) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<NameChange> kept;
  for (NameChange& n : s.names) {
    if (n.folder != folder) {
      kept.push_back(std::move(n));
    } else if (!n.keep.empty()) {
      ::unlink(n.keep.c_str());
    }
  }
  s.names = std::move(kept);
}

// Journals a name change before it is made: for a rename over an existing file or a removal, the file the name
// names now is kept alive under a hidden name beside it.
void JournalName(NameOp op, const std::string& path, const std::string& from = {}) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!Journalling(s)) return;
  NameChange n{op, FolderOfPath(path), path, from, {}};
  if (op != NameOp::Create) {
    const std::string keep = n.folder + "/.powercut-" + std::to_string(++s.keeps);
    if (::link(path.c_str(), keep.c_str()) == 0) n.keep = keep;
  }
  s.names.push_back(std::move(n));
}

void ResetFaults(const FileFault& fault) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  ForgetJournal(s);
  s.fault = fault;
  s.count = 0;
  s.tripped = false;
  s.kinds.clear();
}

}  // namespace

void SetFileFault(const FileFault& fault) { ResetFaults(fault); }
void ClearFileFault() { ResetFaults(FileFault{}); }

void CutPower() {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fault.powerCut && !s.tripped) CutPowerLocked(s);
}

std::uint64_t FileStepCount() {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.count;
}

FileStep FileStepKind(std::uint64_t index) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index == 0 || index > s.kinds.size()) return FileStep::Write;
  return s.kinds[index - 1];
}

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

namespace {

bool WantsRead(DWORD access) { return (access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL)) != 0; }
bool WantsWrite(DWORD access) {
  return (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL)) != 0;
}
bool WantsDelete(DWORD access) { return (access & (DELETE | GENERIC_ALL)) != 0; }

// Sets the last error from errno; a missing file whose folder is missing too is ERROR_PATH_NOT_FOUND.
void FailErrno(int error, const std::string& hostPath = {}) {
  DWORD code = Win32ErrorFromErrno(error);
  if (error == ENOENT && !hostPath.empty()) {
    const auto slash = hostPath.rfind('/');
    struct stat st {};
    if (slash != std::string::npos && slash > 0 &&
        (::stat(hostPath.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      code = ERROR_PATH_NOT_FOUND;
    }
  }
  SetLastError(code);
}

// A Windows path to a host path; false (with the last error set) for a null, empty or too long path.
bool HostPathOf(const std::u16string& winPath, std::string& hostPath) {
  if (winPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (winPath.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  hostPath = MapPath(ToUtf8(winPath));
  return true;
}

bool HostPathOfW(LPCWSTR winPath, std::string& hostPath) {
  if (!winPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return HostPathOf(std::u16string(winPath), hostPath);
}

bool HostPathOfA(LPCSTR winPath, std::string& hostPath) {
  if (!winPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return HostPathOf(detail::AnsiToUtf16(winPath), hostPath);
}

struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

class FileObject;

// The open handles of one file in this process, their sharing, and its pending deletion.
struct FileNode {
  std::vector<FileObject*> opens;
  bool deletePending = false;
  std::string hostPath;  // where it was opened; removed at the last close when deletion is pending
};

struct FileRegistry {
  std::mutex mutex;
  std::map<FileKey, FileNode> nodes;
};

FileRegistry& Files() {
  static FileRegistry* r = new FileRegistry();
  return *r;
}

class FileObject : public KernelObject {
 public:
  FileObject(int fd, FileKey key, DWORD access, DWORD share) : fd_(fd), key_(key), access_(access), share_(share) {}
  ~FileObject() override;

  const char* typeName() const override { return "File"; }

  int fd() const { return fd_; }
  const FileKey& key() const { return key_; }
  DWORD access() const { return access_; }
  DWORD share() const { return share_; }

  std::mutex mutex;            // guards the fields below
  std::uint64_t position = 0;  // the file pointer
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  std::vector<Range> locks;  // locked through this handle

 private:
  int fd_;
  FileKey key_;
  DWORD access_;
  DWORD share_;
};

// Would a new open with this access and sharing conflict with an existing one?
bool SharingConflict(DWORD oldAccess, DWORD oldShare, DWORD newAccess, DWORD newShare) {
  auto denied = [](DWORD access, DWORD share) {
    return (WantsRead(access) && !(share & FILE_SHARE_READ)) || (WantsWrite(access) && !(share & FILE_SHARE_WRITE)) ||
           (WantsDelete(access) && !(share & FILE_SHARE_DELETE));
  };
  return denied(newAccess, oldShare) || denied(oldAccess, newShare);
}

// Sharing across processes. Every handle holds shared locks on marker bytes at the top of the file's lock space,
// far beyond any byte-range lock a program takes: one marker for each access it has and one for each sharing it
// denies. The locks belong to the handle's own open file description, so they go with the handle (or with its
// process). A probe for an exclusive lock on a marker finds the handles of every process that hold it.
constexpr off_t kShareMarkBase = LLONG_MAX - 8;
enum ShareMark : off_t { kHasRead, kHasWrite, kHasDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

bool MarkLock(int fd, off_t mark, short type, int command) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareMarkBase + mark;
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, command, &fl);
  } while (rc != 0 && errno == EINTR);
  return command == F_OFD_GETLK ? rc == 0 && fl.l_type != F_UNLCK : rc == 0;
}

// Does a handle of another open (in any process) hold the marker?
bool HeldElsewhere(int fd, off_t mark) { return MarkLock(fd, mark, F_WRLCK, F_OFD_GETLK); }

// Takes the handle's markers, then looks for a handle elsewhere that denies what this one wants or has what this
// one denies. Taking first means two opens racing each other see each other. ERROR_SUCCESS or the failure.
DWORD ShareAcrossProcesses(int fd, DWORD access, DWORD share) {
  const struct {
    bool has;
    off_t mark;
    off_t opposite;
  } marks[] = {
      {WantsRead(access), kHasRead, kDeniesRead},
      {WantsWrite(access), kHasWrite, kDeniesWrite},
      {WantsDelete(access), kHasDelete, kDeniesDelete},
      {!(share & FILE_SHARE_READ), kDeniesRead, kHasRead},
      {!(share & FILE_SHARE_WRITE), kDeniesWrite, kHasWrite},
      {!(share & FILE_SHARE_DELETE), kDeniesDelete, kHasDelete},
  };
  for (const auto& m : marks)
    if (m.has && !MarkLock(fd, m.mark, F_RDLCK, F_OFD_SETLK)) return Win32ErrorFromErrno(errno);
  for (const auto& m : marks)
    if (m.has && HeldElsewhere(fd, m.opposite)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

// Is the file at hostPath open, in any process, through a handle that does not share deletion?
bool DeleteDeniedElsewhere(const std::string& hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool denied = HeldElsewhere(fd, kDeniesDelete);
  ::close(fd);
  return denied;
}

FileObject::~FileObject() {
  std::string removePath;
  {
    FileRegistry& r = Files();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.nodes.find(key_);
    if (it != r.nodes.end()) {
      auto& opens = it->second.opens;
      opens.erase(std::remove(opens.begin(), opens.end(), this), opens.end());
      if (opens.empty()) {
        if (it->second.deletePending) removePath = it->second.hostPath;
        r.nodes.erase(it);
      }
    }
    if (!removePath.empty()) {
      // Remove the name only while it still names this file.
      struct stat st {};
      if (::stat(removePath.c_str(), &st) == 0 && st.st_dev == key_.dev && st.st_ino == key_.ino) {
        JournalName(NameOp::Remove, removePath);
        ::unlink(removePath.c_str());
      }
    }
  }
  ::close(fd_);
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Does a lock held through another handle forbid this transfer? (Reads conflict with exclusive locks, writes
// with any lock.)
bool RangeLockedByOthers(int fd, std::uint64_t offset, std::uint64_t length, bool write) {
  if (length == 0) return false;
  struct flock fl {};
  fl.l_type = write ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(std::min<std::uint64_t>(offset, LLONG_MAX));
  fl.l_len = static_cast<off_t>(std::min<std::uint64_t>(length, LLONG_MAX - fl.l_start));
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool Overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen) {
  return alen > 0 && blen > 0 && a < b + blen && b < a + alen;
}

constexpr std::uint64_t Combine(DWORD low, DWORD high) { return (static_cast<std::uint64_t>(high) << 32) | low; }

BOOL Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length, bool exclusive, bool wait) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (offset > static_cast<std::uint64_t>(LLONG_MAX) || length > static_cast<std::uint64_t>(LLONG_MAX) - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(file->mutex);
  for (const auto& r : file->locks) {
    if (Overlaps(r.offset, r.length, offset, length) || (r.offset == offset && r.length == length)) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
  }
  if (length > 0) {
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    int rc;
    do {
      rc = ::fcntl(file->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION
                   : errno == EBADF                   ? ERROR_ACCESS_DENIED
                                                      : Win32ErrorFromErrno(errno));
      return FALSE;
    }
  }
  file->locks.push_back({offset, length});
  return TRUE;
}

BOOL Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> lock(file->mutex);
  auto it = std::find_if(file->locks.begin(), file->locks.end(),
                         [&](const FileObject::Range& r) { return r.offset == offset && r.length == length; });
  if (it == file->locks.end()) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (length > 0) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(file->fd(), F_OFD_SETLK, &fl) != 0) {
      FailErrno(errno);
      return FALSE;
    }
  }
  file->locks.erase(it);
  return TRUE;
}

// Are there handles of this process to the file at hostPath that do not share deletion? Also reports whether the
// file is open at all.
bool OpenWithoutDeleteSharing(const FileRegistry& r, const struct stat& st, bool* open) {
  auto it = r.nodes.find(FileKey{st.st_dev, st.st_ino});
  *open = it != r.nodes.end() && !it->second.opens.empty();
  if (!*open) return false;
  for (const FileObject* f : it->second.opens)
    if (!(f->share() & FILE_SHARE_DELETE)) return true;
  return false;
}

// Files created whose folder was not flushed since: the first flush of such a file flushes its folder too.
struct NewFiles {
  std::mutex mutex;
  std::map<FileKey, std::string> folders;
};
NewFiles& NewFileFolders() {
  static NewFiles* n = new NewFiles();
  return *n;
}
void NoteNewFile(const FileKey& key, const std::string& folder) {
  NewFiles& n = NewFileFolders();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.folders[key] = folder;
}
std::string TakeNewFileFolder(const FileKey& key) {
  NewFiles& n = NewFileFolders();
  std::lock_guard<std::mutex> lock(n.mutex);
  auto it = n.folders.find(key);
  if (it == n.folders.end()) return {};
  std::string folder = it->second;
  n.folders.erase(it);
  return folder;
}
void ForgetNewFiles(const std::string& folder) {
  NewFiles& n = NewFileFolders();
  std::lock_guard<std::mutex> lock(n.mutex);
  for (auto it = n.folders.begin(); it != n.folders.end();)
    it = it->second == folder ? n.folders.erase(it) : std::next(it);
}

bool SyncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  if (ok && directory) {
    JournalFolderSynced(path);
    ForgetNewFiles(path);
  }
  if (ok && !directory) JournalSynced(fd);
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

namespace detail {

HANDLE OpenFileByPath(const std::u16string& winPath, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes) {
  std::string hostPath;
  if (!HostPathOf(winPath, hostPath)) return INVALID_HANDLE_VALUE;
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
      (creationDisposition == TRUNCATE_EXISTING && !WantsWrite(desiredAccess))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool mayCreate = creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING;
  const bool truncate = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
  const bool noFollow = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;

  // The descriptor is opened for reading and writing whenever the file allows it (locks need both); the handle's
  // own access is checked by each call. Without following a link, a link as the last component fails (ELOOP).
  const int nofollow = noFollow ? O_NOFOLLOW : 0;
  auto openWith = [&](int extra) {
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC | nofollow | extra, 0600);
    if (fd < 0 && errno == EACCES && !WantsWrite(desiredAccess)) {
      fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | nofollow | extra, 0600);
    }
    return fd;
  };
  int fd = -1;
  bool created = false;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if (mayCreate) {
      fd = openWith(O_CREAT | O_EXCL);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      if (creationDisposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
    }
    fd = openWith(0);
    if (fd < 0 && !(mayCreate && errno == ENOENT)) break;  // gone in between: try to create it again
  }
  if (fd < 0) {
    if (noFollow && errno == ELOOP) {
      SetLastError(ERROR_STOPPED_ON_SYMLINK);
    } else {
      FailErrno(errno, hostPath);
    }
    return INVALID_HANDLE_VALUE;
  }
  // A new file is the owner's alone, whatever the umask took away or left.
  if (created && ::fchmod(fd, 0600) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(hostPath.c_str());
    FailErrno(saved);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int saved = S_ISREG(st.st_mode) ? errno : EISDIR;
    ::close(fd);
    FailErrno(saved);
    return INVALID_HANDLE_VALUE;
  }
  const FileKey key{st.st_dev, st.st_ino};
  auto file = std::make_shared<FileObject>(fd, key, desiredAccess, shareMode);
  DWORD error = ERROR_SUCCESS;
  {
    FileRegistry& r = Files();
    std::lock_guard<std::mutex> lock(r.mutex);
    FileNode& node = r.nodes[key];
    if (node.deletePending) error = ERROR_ACCESS_DENIED;
    for (const FileObject* other : node.opens) {
      if (SharingConflict(other->access(), other->share(), desiredAccess, shareMode)) error = ERROR_SHARING_VIOLATION;
    }
    if (error == ERROR_SUCCESS) error = ShareAcrossProcesses(fd, desiredAccess, shareMode);
    if (error == ERROR_SUCCESS && truncate && !created) {
      JournalData(fd, 0, UINT64_MAX);
      if (::ftruncate(fd, 0) != 0) error = Win32ErrorFromErrno(errno);
    }
    if (error == ERROR_SUCCESS) {
      node.opens.push_back(file.get());
      if (node.opens.size() == 1) node.hostPath = hostPath;
      if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) node.deletePending = true;
    } else if (node.opens.empty()) {
      r.nodes.erase(key);
    }
  }
  if (error != ERROR_SUCCESS) {
    file.reset();  // closes the descriptor (it never joined the node)
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (created) {
    JournalName(NameOp::Create, hostPath);
    NoteNewFile(key, FolderOfPath(hostPath));
  }
  HANDLE h = InsertHandle(file);
  SetLastError(!created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

}  // namespace detail
}  // namespace plat

using namespace plat;

namespace {

// ReadFile and WriteFile: at the file pointer, or at the OVERLAPPED's offset when one is given.
BOOL Transfer(bool write, HANDLE handle, void* buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED overlapped) {
  if (transferred) *transferred = 0;
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (!overlapped && !transferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (count > 0 && !buffer) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!(write ? WantsWrite(file->access()) : WantsRead(file->access()))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(file->mutex);
  const std::uint64_t offset = overlapped ? Combine(overlapped->Offset, overlapped->OffsetHigh) : file->position;
  if (RangeLockedByOthers(file->fd(), offset, count, write)) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  StepVerdict verdict;
  if (write) verdict = CountStep(FileStep::Write);
  const DWORD limit = verdict.fail ? std::min<DWORD>(verdict.tornBytes, count) : count;
  if (write && limit > 0) JournalData(file->fd(), offset, offset + limit);
  DWORD done = 0;
  while (done < limit) {
    char* at = static_cast<char*>(buffer) + done;
    const auto where = static_cast<off_t>(offset + done);
    const ssize_t n =
        write ? ::pwrite(file->fd(), at, limit - done, where) : ::pread(file->fd(), at, limit - done, where);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FailErrno(errno);
      return FALSE;
    }
    if (n == 0) break;  // end of file (reads)
    done += static_cast<DWORD>(n);
  }
  if (verdict.fail) {
    SetLastError(verdict.error);
    return FALSE;
  }
  file->position = offset + done;
  if (transferred) *transferred = done;
  if (overlapped) overlapped->InternalHigh = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  return Transfer(false, handle, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  // The buffer is only read from.
  return Transfer(true, handle, const_cast<void*>(buffer), bytesToWrite, bytesWritten, overlapped);
}

namespace {

// Moves the file pointer; false with the last error set.
bool MovePointer(FileObject& file, std::int64_t distance, DWORD method, std::uint64_t* newPosition) {
  std::int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(file.position); break;
    case FILE_END: {
      struct stat st {};
      if (::fstat(file.fd(), &st) != 0) {
        FailErrno(errno);
        return false;
      }
      base = st.st_size;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  file.position = static_cast<std::uint64_t>(target);
  *newPosition = file.position;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  auto file = LookupFile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  const std::int64_t distance =
      distanceToMoveHigh ? static_cast<std::int64_t>(
                               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceToMoveHigh)) << 32) |
                               static_cast<std::uint32_t>(distanceToMove))
                         : distanceToMove;
  std::lock_guard<std::mutex> lock(file->mutex);
  std::uint64_t pos;
  if (!MovePointer(*file, distance, moveMethod, &pos)) return INVALID_SET_FILE_POINTER;
  if (distanceToMoveHigh) *distanceToMoveHigh = static_cast<LONG>(pos >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> lock(file->mutex);
  std::uint64_t pos;
  if (!MovePointer(*file, distanceToMove.QuadPart, moveMethod, &pos)) return FALSE;
  if (newFilePointer) newFilePointer->QuadPart = static_cast<LONGLONG>(pos);
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (!fileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    FailErrno(errno);
    return FALSE;
  }
  fileSize->QuadPart = st.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (!WantsWrite(file->access())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (const StepVerdict v = CountStep(FileStep::Flush); v.fail) {
    SetLastError(v.error);
    return FALSE;
  }
  if (::fsync(file->fd()) != 0) {
    FailErrno(errno);
    return FALSE;
  }
  JournalSynced(file->fd());
  // As a file system with a metadata log does, the flush of a file made new also makes its name durable.
  const std::string folder = TakeNewFileFolder(file->key());
  if (!folder.empty() && !SyncPath(folder, true)) {
    FailErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (!WantsWrite(file->access())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(file->mutex);
  if (const StepVerdict v = CountStep(FileStep::Truncate); v.fail) {
    SetLastError(v.error);
    return FALSE;
  }
  if (file->position <= static_cast<std::uint64_t>(LLONG_MAX)) JournalData(file->fd(), file->position, UINT64_MAX);
  if (file->position > static_cast<std::uint64_t>(LLONG_MAX) ||
      ::ftruncate(file->fd(), static_cast<off_t>(file->position)) != 0) {
    FailErrno(file->position > static_cast<std::uint64_t>(LLONG_MAX) ? EFBIG : errno);
    return FALSE;
  }
  return TRUE;
}

BOOL LockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  return Lock(handle, Combine(offsetLow, offsetHigh), Combine(bytesLow, bytesHigh), true, false);
}

BOOL UnlockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  return Unlock(handle, Combine(offsetLow, offsetHigh), Combine(bytesLow, bytesHigh));
}

BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Lock(handle, Combine(overlapped->Offset, overlapped->OffsetHigh), Combine(bytesLow, bytesHigh),
              (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
}

BOOL UnlockFileEx(HANDLE handle, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Unlock(handle, Combine(overlapped->Offset, overlapped->OffsetHigh), Combine(bytesLow, bytesHigh));
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (infoClass != FileIdInfo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!info || bufferSize < sizeof(FILE_ID_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE_ID_INFO id{};
  id.VolumeSerialNumber = static_cast<ULONGLONG>(file->key().dev);
  const auto ino = static_cast<std::uint64_t>(file->key().ino);
  std::memcpy(id.FileId.Identifier, &ino, sizeof ino);
  std::memcpy(info, &id, sizeof id);
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (infoClass != FileDispositionInfo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!info || bufferSize < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!WantsDelete(file->access())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  FileRegistry& r = Files();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.nodes.find(file->key());
  if (it == r.nodes.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  it->second.deletePending = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0;
  return TRUE;
}

namespace {

BOOL DeleteHostFile(const std::string& hostPath) {
  FileRegistry& r = Files();
  std::lock_guard<std::mutex> lock(r.mutex);
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) {
    FailErrno(errno, hostPath);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool open = false;
  if (OpenWithoutDeleteSharing(r, st, &open) || DeleteDeniedElsewhere(hostPath)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (open) {  // every handle shares deletion: the name goes with the last of them
    r.nodes[FileKey{st.st_dev, st.st_ino}].deletePending = true;
    return TRUE;
  }
  JournalName(NameOp::Remove, hostPath);
  if (::unlink(hostPath.c_str()) != 0) {
    FailErrno(errno, hostPath);
    return FALSE;
  }
  return TRUE;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

DWORD HostAttributes(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) {
    FailErrno(errno, hostPath);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

FILETIME FileTimeOf(const struct timespec& t) {
  // 1601-01-01 to 1970-01-01 in seconds.
  constexpr std::int64_t kEpochDelta = 11644473600;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(t.tv_sec + kEpochDelta) * 10000000u + static_cast<std::uint64_t>(t.tv_nsec) / 100u;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The folder is its owner's alone (0700), whatever the umask.
BOOL MakeHostFolder(const std::string& hostPath) {
  if (::mkdir(hostPath.c_str(), 0700) != 0 || ::chmod(hostPath.c_str(), 0700) != 0) {
    SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string hostPath;
  return HostPathOfW(fileName, hostPath) ? DeleteHostFile(hostPath) : FALSE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  std::string hostPath;
  return HostPathOfA(fileName, hostPath) ? DeleteHostFile(hostPath) : FALSE;
}

BOOL ReplaceFileW(LPCWSTR replacedFileName, LPCWSTR replacementFileName, LPCWSTR backupFileName, DWORD, LPVOID,
                  LPVOID) {
  std::string replaced, replacement, backup;
  if (!HostPathOfW(replacedFileName, replaced) || !HostPathOfW(replacementFileName, replacement)) return FALSE;
  if (backupFileName && !HostPathOfW(backupFileName, backup)) return FALSE;
  {
    FileRegistry& r = Files();
    std::lock_guard<std::mutex> lock(r.mutex);
    struct stat st {};
    bool open = false;
    if (::stat(replacement.c_str(), &st) != 0) {
      FailErrno(errno, replacement);
      return FALSE;
    }
    if (OpenWithoutDeleteSharing(r, st, &open) || DeleteDeniedElsewhere(replacement)) {
      SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
      return FALSE;
    }
    if (::stat(replaced.c_str(), &st) != 0) {
      FailErrno(errno, replaced);
      return FALSE;
    }
    // A handle of this or another process that does not share deletion keeps the replaced file in place.
    if (OpenWithoutDeleteSharing(r, st, &open) || DeleteDeniedElsewhere(replaced)) {
      SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
      return FALSE;
    }
  }
  // 1. The new content reaches the disk before its name changes.
  if (const StepVerdict v = CountStep(FileStep::Flush); v.fail) {
    SetLastError(v.error);
    return FALSE;
  }
  if (!SyncPath(replacement, false)) {
    FailErrno(errno, replacement);
    return FALSE;
  }
  if (!backup.empty()) {
    ::unlink(backup.c_str());
    if (::link(replaced.c_str(), backup.c_str()) != 0) {
      SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
      return FALSE;
    }
  }
  // 2. The rename replaces the old file in one step.
  if (const StepVerdict v = CountStep(FileStep::Rename); v.fail) {
    SetLastError(v.error);
    return FALSE;
  }
  JournalName(NameOp::Rename, replaced, replacement);
  if (::rename(replacement.c_str(), replaced.c_str()) != 0) {
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
  }
  // 3. The folder is flushed so that the rename survives a crash. A failure here is reported, but the
  // replacement already carries the replaced name.
  if (const StepVerdict v = CountStep(FileStep::Flush); v.fail) {
    SetLastError(v.error);
    return FALSE;
  }
  if (!SyncPath(FolderOfPath(replaced), true)) {
    FailErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string hostPath;
  return HostPathOfW(fileName, hostPath) ? HostAttributes(hostPath) : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  std::string hostPath;
  return HostPathOfA(fileName, hostPath) ? HostAttributes(hostPath) : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
  if (infoLevel != GetFileExInfoStandard || !fileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string hostPath;
  if (!HostPathOfW(fileName, hostPath)) return FALSE;
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) {
    FailErrno(errno, hostPath);
    return FALSE;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = AttributesOf(st);
  data.ftCreationTime = FileTimeOf(st.st_ctim);
  data.ftLastAccessTime = FileTimeOf(st.st_atim);
  data.ftLastWriteTime = FileTimeOf(st.st_mtim);
  const auto size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0u;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  std::memcpy(fileInformation, &data, sizeof data);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::string hostPath;
  return HostPathOfW(pathName, hostPath) ? MakeHostFolder(hostPath) : FALSE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::string hostPath;
  return HostPathOfA(pathName, hostPath) ? MakeHostFolder(hostPath) : FALSE;
}
