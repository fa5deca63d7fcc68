// The registry: one in-memory tree of keys under HKEY_LOCAL_MACHINE, optionally kept in a text file.
//
// File format, one value per line after the header line "fp-registry 1":
//   <key path> TAB <value name> TAB <type, decimal> TAB <data, lower-case hex>
// Key paths are written as first given (case kept); lookups ignore ASCII case. The file is rewritten whole
// (temporary file, then rename) after every change, so a failed save leaves the old file and the old value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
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

// The registry file is its owner's alone: written 0600 whatever the umask, into a new file beside it (never
// through a link left there) that replaces it in one step.
bool SaveTree(const Tree& tree, const std::string& file) {
  const std::string temp = file + ".tmp";
  std::ostringstream out;
  out << kHeader << '\n';
  for (const auto& [lower, key] : tree)
    for (const auto& [lname, stored] : key.values)
      out << key.path << '\t' << stored.name << '\t' << stored.value.type << '\t' << detail::HexText(stored.value.data)
          << '\n';
  const std::string text = out.str();
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// The registry file's text, read without following a link; false when it cannot be read.
bool ReadOwnFile(const std::string& file, std::string* text) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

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

// Applies one change: to a copy first when a file is bound, so that a failed save changes nothing.
DWORD SetLocked(State& s, const std::string& path, std::string_view name, Value value) {
  if (s.file.empty()) {
    KeyLocked(s, path).values[Lower(name)] = StoredValue{std::string(name), std::move(value)};
    return ERROR_SUCCESS;
  }
  Tree copy = s.keys;
  Key& key = copy[Lower(path)];
  if (key.path.empty()) key.path = path;
  key.values[Lower(name)] = StoredValue{std::string(name), std::move(value)};
  if (!SaveTree(copy, s.file)) return ERROR_WRITE_FAULT;
  s.keys = std::move(copy);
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
  auto k = s.keys.find(Lower(NormalKey(key)));
  if (k == s.keys.end()) return std::nullopt;
  auto v = k->second.values.find(Lower(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.value;
}

bool useFile(std::string_view winPath, std::string* error) {
  const std::string file = MapPath(winPath);
  Tree tree;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    std::string text;
    std::string why = "cannot be read (not a file of its own)";
    bool parsed = ReadOwnFile(file, &text);
    if (parsed) {
      std::istringstream in(text);
      parsed = ParseTree(in, tree, why);
    }
    if (!parsed) {
      if (error) *error = file + ": " + why;
      return false;
    }
  } else {
    MakeOwnFolders(std::filesystem::path(file).parent_path().string());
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
