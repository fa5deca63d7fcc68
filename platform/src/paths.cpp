// Windows paths under one root folder, and the C runtime's _access, _mkdir and fopen_s on them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat {
namespace {

// The root folder setting, read and written under its mutex; an empty root makes FilesystemRoot
// fall back to the environment.
struct RootSetting {
  std::mutex mutex;
  std::string root;  // empty: from the environment
};

RootSetting& Root() {
  // The pointer is never deleted, so the setting stays usable during static destruction.
  static RootSetting* r = new RootSetting();
  return *r;
}

// Folders under the root hold the adapters' databases and side files: each one made here is its owner's alone
// (0700), whatever the umask.
int MakeOwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return -1;
  return ::chmod(path.c_str(), 0700);
}

// Makes every prefix ending before a '/' and then the whole path, e.g. "/tmp/fp-root/C" tries
// "/tmp", "/tmp/fp-root", then "/tmp/fp-root/C"; failures, such as a folder that already exists,
// are ignored.
void MakeDirs(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') MakeOwnFolder(path.substr(0, pos));
  }
}

}  // namespace

// Trailing slashes go but a lone "/" stays, e.g. "/data//" becomes "/data"; an empty root brings
// back the environment fallback.
void SetFilesystemRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  RootSetting& r = Root();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.root = std::move(root);
}

// Order of choice: a root that was set, then a non-empty FP_ROOT, then TMPDIR (or "/tmp") plus
// "/fp-root"; the lock is released before the environment is read.
std::string FilesystemRoot() {
  {
    RootSetting& r = Root();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.root.empty()) return r.root;
  }
  if (const char* env = std::getenv("FP_ROOT"); env && *env) return env;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/fp-root";
}

// A Windows path becomes root/DRIVE/parts, with drive C when none is given, e.g.
// "d:\\a\\..\\b/./c" maps to root + "/D/b/c"; the drive folder is made on each call.
std::string MapPath(std::string_view winPath) {
  char drive = 'C';
  std::string_view rest = winPath;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    // Clearing bit 0x20 upper-cases an ASCII letter ('d' becomes 'D') and leaves capitals
    // unchanged.
    drive = static_cast<char>(rest[0] & ~0x20);
    rest.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      std::string_view part = rest.substr(start, i - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();  // never above the drive
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = i + 1;
    }
  }
  std::string driveDir = FilesystemRoot() + "/" + drive;
  MakeDirs(driveDir);
  std::string out = driveDir;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

}  // namespace plat

// Modes 0, 2, 4 and 6 mean exists, write, read, and read plus write; any other mode is EINVAL, and
// a failed check keeps errno from access.
int _access(const char* winPath, int mode) {
  if (!winPath) {
    errno = EINVAL;
    return -1;
  }
  int how;
  switch (mode) {
    case 0: how = F_OK; break;
    case 2: how = W_OK; break;
    case 4: how = R_OK; break;
    case 6: how = R_OK | W_OK; break;
    default: errno = EINVAL; return -1;
  }
  return ::access(plat::MapPath(winPath).c_str(), how) == 0 ? 0 : -1;
}

int _mkdir(const char* winPath) {
  if (!winPath) {
    errno = EINVAL;
    return -1;
  }
  // Only the last folder is made (0700); a missing parent folder makes it fail.
  return plat::MakeOwnFolder(plat::MapPath(winPath)) == 0 ? 0 : -1;
}

errno_t fopen_s(std::FILE** file, const char* winPath, const char* mode) {
  // Cleared first so that every failure leaves the caller's pointer null.
  if (file) *file = nullptr;
  if (!file || !winPath || !mode) {
    errno = EINVAL;
    return EINVAL;
  }
  std::FILE* opened = std::fopen(plat::MapPath(winPath).c_str(), mode);
  // Returns fopen's errno, or EINVAL when errno was left at zero.
  if (!opened) return errno != 0 ? errno : EINVAL;
  *file = opened;
  return 0;
}
