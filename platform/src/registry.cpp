// The registry: one in-memory tree of keys under HKEY_LOCAL_MACHINE, optionally kept in a text file.
//
// File format, one value per line after the header line "fp-registry 1":
//   <key path> TAB <value name> TAB <type, decimal> TAB <data, lower-case hex>
// Key paths are written as first given (case kept); lookups ignore ASCII case. Several processes may share the
// file: every change is made under a lock file beside it ("<file>.lock"), to the file as it is then (what other
// processes changed meanwhile stays), and the file is replaced whole (a new file of its own name, then rename), so
// a failed save leaves the old file and the old value.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat::registry {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "\\A\\\\B\\" -> "A\\B": no leading, trailing or repeated separators.
std::string NormalKey(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!out.empty() && out.back() != '\\') out.push_back('\\');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string JoinKey(const std::string& base, std::string_view sub) {
  std::string tail = NormalKey(sub);
  if (base.empty()) return tail;
  if (tail.empty()) return base;
  return base + "\\" + tail;
}

struct StoredValue {
  std::string name;
  Value value;
};

struct Key {
  std::string path;                           // as first written
  std::map<std::string, StoredValue> values;  // by lower-case name
};

struct OpenKey {
  std::string path;  // normalised, case as opened
  REGSAM access;
};

using Tree = std::map<std::string, Key>;  // by lower-case path

struct State {
  std::mutex mutex;
  Tree keys;
  std::map<std::uintptr_t, OpenKey> open;
  std::uintptr_t nextHandle = 0x1000;
  std::string file;  // host path; empty: memory only

  static State& get() {
    static State* s = new State();
    return *s;
  }
};

bool KeyExistsLocked(const State& s, const std::string& path) {
  if (path.empty()) return true;
  const std::string lower = Lower(path);
  auto it = s.keys.lower_bound(lower);
  if (it == s.keys.end()) return false;
  if (it->first == lower) return true;
  return it->first.size() > lower.size() && it->first.compare(0, lower.size(), lower) == 0 &&
         it->first[lower.size()] == '\\';
}

Key& KeyLocked(State& s, const std::string& path) {
  Key& key = s.keys[Lower(path)];
  if (key.path.empty()) key.path = path;
  return key;
}

const StoredValue* FindValue(const Tree& tree, const std::string& path, std::string_view name) {
  auto k = tree.find(Lower(path));
  if (k == tree.end()) return nullptr;
  auto v = k->second.values.find(Lower(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

bool Unhex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

constexpr const char* kHeader = "fp-registry 1";

// The registry file is its owner's alone: written 0600 whatever the umask, into a new file beside it whose name
// is this save's own (made anew, never an existing file or link), flushed, which replaces it in one step.
bool SaveTree(const Tree& tree, const std::string& file) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const auto& [lower, key] : tree)
    for (const auto& [lname, stored] : key.values)
      out << key.path << '\t' << stored.name << '\t' << stored.value.type << '\t' << detail::HexText(stored.value.data)
          << '\n';
  const std::string text = out.str();
  std::string temp = file + ".new-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;  // the new text on the disk before its name replaces the old file's
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// The registry file's text, read without following a link (nothing when there is no file); false when it cannot be
// read.
bool ReadOwnFile(const std::string& file, std::optional<std::string>* text) {
  text->reset();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n == 0) *text = std::move(content);
      return n == 0;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// The lock that processes sharing the registry file take around a change: an exclusive lock on "<file>.lock"
// (made 0600, not followed when a link), released with the object.
class FileLock {
 public:
  explicit FileLock(const std::string& file) {
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                     ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0))) {
      ::close(fd_);
      fd_ = -1;
    }
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Makes the folder and those above it that are missing, each 0700.
void MakeOwnFolders(const std::string& folder) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) ::chmod(part.c_str(), 0700);
  }
}

bool ParseTree(std::istream& in, Tree& tree, std::string& error) {
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    error = "not a registry file (header line missing)";
    return false;
  }
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    Value value;
    char* end = nullptr;
    unsigned long type = fields.size() == 4 ? std::strtoul(fields[2].c_str(), &end, 10) : 0;
    const std::string path = fields.size() == 4 ? NormalKey(fields[0]) : std::string();
    if (fields.size() != 4 || path.empty() || fields[2].empty() || *end != '\0' || type > 0xFFFFFFFFul ||
        !Unhex(fields[3], value.data) || (type == REG_DWORD && value.data.size() != 4)) {
      error = "malformed line " + std::to_string(lineNo);
      return false;
    }
    value.type = static_cast<DWORD>(type);
    Key& key = tree[Lower(path)];
    if (key.path.empty()) key.path = path;
    key.values[Lower(fields[1])] = StoredValue{fields[1], std::move(value)};
  }
  return true;
}

// The tree the file holds: ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (an empty tree) when there is no file;
// ERROR_ACCESS_DENIED when it cannot be read (a link, a folder) and ERROR_INVALID_DATA when it does not parse, with
// the reason in why.
DWORD LoadTree(const std::string& file, Tree& tree, std::string& why) {
  std::optional<std::string> text;
  if (!ReadOwnFile(file, &text)) {
    why = "cannot be read (not a file of its own)";
    return ERROR_ACCESS_DENIED;
  }
  if (!text) return ERROR_FILE_NOT_FOUND;
  std::istringstream in(*text);
  return ParseTree(in, tree, why) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Applies one change. With a file bound, the change is made to the file as it is now, under the file's lock: the
// file is read again, the one value changed and the file replaced (only when the value differs), and what it then
// holds is the registry. A file that cannot be read (ERROR_WRITE_FAULT) or does not parse (ERROR_INVALID_DATA), or a
// failed save, changes nothing, neither the file nor the registry.
DWORD SetLocked(State& s, const std::string& path, std::string_view name, Value value) {
  StoredValue stored{std::string(name), std::move(value)};
  if (s.file.empty()) {
    KeyLocked(s, path).values[Lower(name)] = std::move(stored);
    return ERROR_SUCCESS;
  }
  const FileLock lock(s.file);
  if (!lock.held()) return ERROR_WRITE_FAULT;
  Tree current;
  std::string why;
  switch (LoadTree(s.file, current, why)) {
    case ERROR_SUCCESS:
    case ERROR_FILE_NOT_FOUND: break;
    case ERROR_INVALID_DATA: return ERROR_INVALID_DATA;
    default: return ERROR_WRITE_FAULT;
  }
  const StoredValue* was = FindValue(current, path, name);
  if (!was || was->name != stored.name || was->value != stored.value) {
    Key& key = current[Lower(path)];
    if (key.path.empty()) key.path = path;
    key.values[Lower(name)] = std::move(stored);
    if (!SaveTree(current, s.file)) return ERROR_WRITE_FAULT;
  }
  s.keys = std::move(current);
  return ERROR_SUCCESS;
}

}  // namespace

void reset() {
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.keys.clear();
  s.file.clear();
}

void set(std::string_view key, std::string_view name, DWORD type, std::vector<std::uint8_t> data) {
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetLocked(s, NormalKey(key), name, Value{type, std::move(data)});
}

void setDword(std::string_view key, std::string_view name, DWORD value) {
  std::vector<std::uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  set(key, name, REG_DWORD, std::move(data));
}

void setString(std::string_view key, std::string_view name, std::string_view text) {
  std::vector<std::uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  set(key, name, REG_SZ, std::move(data));
}

std::optional<Value> get(std::string_view key, std::string_view name) {
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  const StoredValue* stored = FindValue(s.keys, NormalKey(key), name);
  if (!stored) return std::nullopt;
  return stored->value;
}

bool useFile(std::string_view winPath, std::string* error) {
  const std::string file = MapPath(winPath);
  Tree tree;
  std::string why;
  const DWORD loaded = LoadTree(file, tree, why);
  if (loaded == ERROR_FILE_NOT_FOUND) {
    MakeOwnFolders(std::filesystem::path(file).parent_path().string());
  } else if (loaded != ERROR_SUCCESS) {
    if (error) *error = file + ": " + why;
    return false;
  }
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.keys = std::move(tree);
  s.file = file;
  return true;
}

}  // namespace plat::registry

using plat::registry::State;

namespace {

// The open key behind a handle: HKEY_LOCAL_MACHINE is the root with every right.
bool FindKeyLocked(State& s, HKEY key, plat::registry::OpenKey& out) {
  if (key == HKEY_LOCAL_MACHINE) {
    out = {std::string(), KEY_ALL_ACCESS};
    return true;
  }
  auto it = s.open.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == s.open.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  plat::registry::OpenKey base;
  if (!FindKeyLocked(s, key, base)) return ERROR_INVALID_HANDLE;
  const std::string path = plat::registry::JoinKey(base.path, subKey ? subKey : "");
  if (!plat::registry::KeyExistsLocked(s, path)) return ERROR_FILE_NOT_FOUND;
  const std::uintptr_t handle = s.nextHandle;
  s.nextHandle += 8;
  s.open[handle] = {path, samDesired};
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  plat::registry::OpenKey open;
  if (!FindKeyLocked(s, key, open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto k = s.keys.find(plat::registry::Lower(open.path));
  if (k == s.keys.end()) return ERROR_FILE_NOT_FOUND;
  auto v = k->second.values.find(plat::registry::Lower(valueName ? valueName : ""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const plat::registry::Value& value = v->second.value;
  const DWORD size = static_cast<DWORD>(value.data.size());
  if (type) *type = value.type;
  if (!data) {
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(data, value.data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD dataSize) {
  if ((dataSize && !data) || (type == REG_DWORD && dataSize != 4)) return ERROR_INVALID_PARAMETER;
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  plat::registry::OpenKey open;
  if (!FindKeyLocked(s, key, open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string path = plat::registry::JoinKey(open.path, subKey ? subKey : "");
  if (path.empty()) return ERROR_ACCESS_DENIED;  // no values on the root itself
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return plat::registry::SetLocked(s, path, valueName ? valueName : "",
                                   plat::registry::Value{type, std::vector<std::uint8_t>(bytes, bytes + dataSize)});
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  State& s = State::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.open.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
