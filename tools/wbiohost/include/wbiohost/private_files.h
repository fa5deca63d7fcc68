// Files and folders that only their owner may read or change, whatever the process's umask: the service host's
// and its tools' own side files (names, settings, logs, state). Folders are made 0700 and files 0600, and a file
// is opened without following a symbolic link at its last step, so that a link planted in a shared folder cannot
// send a write or a read elsewhere.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace wbiohost {

// Makes the folder and every missing folder above it, each 0700. Folders that exist keep their modes. False with
// the reason in *error.
bool MakePrivateFolders(const std::string& path, std::string* error);

// The whole file, or nothing when it does not exist. False with the reason in *error when it cannot be read (a
// link, a folder, an error).
bool ReadPrivateFile(const std::string& path, std::optional<std::string>* text, std::string* error);

// Replaces the file's content in one step (a new file of a name of its own beside it, renamed over it), 0600.
// False with the reason in *error; the old file then stays as it was.
bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string* error);

// Opens the file for appending (made 0600 when missing, put to 0600 when not), or null with the reason in *error.
std::FILE* AppendPrivateFile(const std::string& path, std::string* error);

// An exclusive lock between processes, held on a lock file (made 0600 when missing, not followed when a link) from
// construction to destruction; ok() is false (with the reason in error()) when it could not be taken.
class PrivateFileLock {
 public:
  explicit PrivateFileLock(const std::string& path);
  ~PrivateFileLock();
  PrivateFileLock(const PrivateFileLock&) = delete;
  PrivateFileLock& operator=(const PrivateFileLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace wbiohost
