// Owner-only side files and folders (see private_files.h).
#include "wbiohost/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wbiohost {

namespace {

bool Failed(const std::string& what, const std::string& path, std::string* error) {
  if (error) *error = what + " " + path + ": " + std::strerror(errno);
  return false;
}

// Opens without following a link at the last step; a file made here, or already there, is put to 0600.
int OpenOwnFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  if ((flags & (O_WRONLY | O_RDWR)) != 0 && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool MakePrivateFolders(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (::mkdir(part.c_str(), 0700) == 0) {
      if (::chmod(part.c_str(), 0700) != 0) return Failed("cannot set the mode of", part, error);
    } else if (errno != EEXIST) {
      return Failed("cannot make the folder", part, error);
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failed("cannot use the folder", path, error);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return Failed("cannot use the folder", path, error);
  }
  return true;
}

bool ReadPrivateFile(const std::string& path, std::optional<std::string>* text, std::string* error) {
  text->reset();
  const int fd = OpenOwnFile(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? true : Failed("cannot read", path, error);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return Failed("cannot read", path, error);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *text = std::move(content);
  return true;
}

bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  // The new file's name is this call's own (made anew, never an existing file or link), so that replacements of
  // the file by several processes at once neither meet in it nor remove each other's.
  std::string next = path + ".new-XXXXXX";
  int fd = ::mkostemp(next.data(), O_CLOEXEC);
  if (fd < 0) return Failed("cannot write", path, error);
  // A failed step leaves the old file as it was: the new one is closed and removed, the step's error kept.
  const auto abandon = [&](const char* what, const std::string& name) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(next.c_str());
    errno = saved;
    return Failed(what, name, error);
  };
  if (::fchmod(fd, 0600) != 0) return abandon("cannot write", next);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write", next);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("cannot write", next);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("cannot write", next);
  if (::rename(next.c_str(), path.c_str()) != 0) return abandon("cannot replace", path);
  return true;
}

std::FILE* AppendPrivateFile(const std::string& path, std::string* error) {
  const int fd = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    Failed("cannot open", path, error);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    Failed("cannot open", path, error);
    ::close(fd);
  }
  return file;
}

PrivateFileLock::PrivateFileLock(const std::string& path) {
  fd_ = OpenOwnFile(path, O_RDWR | O_CREAT);
  if (fd_ < 0) {
    Failed("cannot open", path, &error_);
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Failed("cannot lock", path, &error_);
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

PrivateFileLock::~PrivateFileLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

}  // namespace wbiohost
