// Reader and writer of ini files.
#include "common/kq_inifile.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/kq_log.h"
#include "platform/testing.h"

namespace inifile {
namespace {

// Messages of the reader, in code page 936.
#define KQ_GBK_NO_MATCHING_BRACKET "\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xc6\xa5\xc5\xe4\xb5\xc4!"  // no matching "]"
#define KQ_GBK_EMPTY_SECTION "\xb6\xce\xce\xaa\xbf\xd5!"                                        // empty section
#define KQ_GBK_SECTION_EXISTS "\xb4\xcb\xb6\xce\xd2\xd1\xb4\xe6\xd4\xda:%s\n"                   // section exists
#define KQ_GBK_PARSE_FAILED "\xbd\xe2\xce\xf6\xb2\xce\xca\xfd\xca\xa7\xb0\xdc[%s]\n"            // parsing failed

// Starting size of the getline buffer, and the amount it grows by whenever a line does not fit.
constexpr std::size_t kLineChunk = 2048;

// Allocation hooks for sections and line buffers. allocate calls reallocate with a null pointer,
// so any replacement reallocate must treat null as a fresh allocation.
MemoryHooks g_hooks = {&std::realloc, &std::free};

void* allocate(std::size_t size) { return g_hooks.reallocate(nullptr, size); }

std::string mapped(const std::string& fileName) { return plat::MapPath(fileName); }

}  // namespace

// A null argument restores the C library realloc and free. Sections already created keep the
// release function they captured when they were made, so each one is still freed by its own
// allocator after a switch.
void setMemoryHooks(const MemoryHooks* hooks) {
  g_hooks = hooks != nullptr ? *hooks : MemoryHooks{&std::realloc, &std::free};
}

// The memory came from the hook allocator through placement new, so the destructor is run
// explicitly and the raw block goes back to the captured release function instead of delete.
void IniFile::SectionDelete::operator()(IniSection* section) const {
  section->~IniSection();
  release(section);
}

// Returns an empty pointer when allocation fails; every caller tests it before use.
IniFile::SectionPtr IniFile::newSection(const std::string& name, const std::string& comment) {
  void* memory = allocate(sizeof(IniSection));
  if (memory == nullptr) return SectionPtr(nullptr, SectionDelete{g_hooks.release});
  return SectionPtr(new (memory) IniSection{name, comment, {}}, SectionDelete{g_hooks.release});
}

// With the default flags, lines starting with "#" or ";" are comments.
IniFile::IniFile() : flags_{"#", ";"} {}

IniFile::~IniFile() { release(); }

// Only sections and the file name are dropped; the comment flags survive a reload.
void IniFile::release() {
  sections_.clear();
  fileName_.clear();
}

IniSection* IniFile::getSection(const std::string& section) {
  auto it = sections_.find(section);
  return it != sections_.end() ? it->second.get() : nullptr;
}

// An empty flag is skipped, because comparing an empty prefix would match every line.
bool IniFile::isComment(const std::string& line) const {
  for (const std::string& flag : flags_) {
    if (!flag.empty() && line.compare(0, flag.size(), flag) == 0) return true;
  }
  return false;
}

// Splits at the first separator, so "a=b=c" gives key "a" and value "b=c". An empty line, or one
// with no separator, returns false and leaves key and value untouched.
bool IniFile::parse(const std::string& content, std::string& key, std::string& value, char separator) {
  if (content.empty()) return false;
  const std::size_t pos = content.find(separator);
  if (pos == std::string::npos) return false;
  key = content.substr(0, pos);
  value = content.substr(pos + 1);
  trim(key);
  trim(value);
  return true;
}

// A string that is all whitespace ends up empty, since begin stops at end.
void IniFile::trim(std::string& text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t end = text.size();
  while (end > 0 && space(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && space(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

// If every character is c, find_first_not_of yields npos and the whole string is erased.
void IniFile::trimleft(std::string& text, char c) { text.erase(0, text.find_first_not_of(c)); }

// If every character is c, last is npos and the erase starts at 0, emptying the string.
void IniFile::trimright(std::string& text, char c) {
  const std::size_t last = text.find_last_not_of(c);
  text.erase(last == std::string::npos ? 0 : last + 1);
}

// Reads one line, including its line feed. Returns the length, 0 at end of file with nothing read,
// or -1 when memory runs out.
int IniFile::getline(std::string& line, FILE* file) {
  std::size_t capacity = kLineChunk;
  char* buffer = static_cast<char*>(allocate(capacity));
  if (buffer == nullptr) {
    KQ_LOG_E_IN("inifile::IniFile::getline", "no enough memory!exit!");
    return -1;
  }
  std::memset(buffer, 0, capacity);
  std::size_t length = 0;
  // Each fgets continues at buffer+length, so earlier parts are kept. The size given always leaves
  // room for the terminator fgets writes.
  while (std::fgets(buffer + length, static_cast<int>(capacity - length), file) != nullptr) {
    length += std::strlen(buffer + length);
    if ((length > 0 && buffer[length - 1] == '\n') || std::feof(file)) break;
    // The new capacity leaves kLineChunk bytes after the text read so far. After a full first
    // chunk, length is 2047, the capacity becomes 4095, and the next fgets gets 2048 bytes.
    char* grown = static_cast<char*>(g_hooks.reallocate(buffer, length + kLineChunk));
    if (grown == nullptr) {
      g_hooks.release(buffer);
      KQ_LOG_E_IN("inifile::IniFile::getline", "no enough memory!exit!");
      return -1;
    }
    buffer = grown;
    capacity = length + kLineChunk;
  }
  line.assign(buffer, length);
  g_hooks.release(buffer);
  return static_cast<int>(length);
}

// Discards the previous contents, then rebuilds from the file. Returns -1 if the open fails,
// memory runs out, a header lacks "]", a header repeats, or a read fails; sections built before
// the failure stay. Unparsable key lines and empty headers are logged and skipped.
int IniFile::load(const std::string& fileName) {
  release();
  fileName_ = fileName;
  FILE* file = std::fopen(mapped(fileName).c_str(), "r");
  if (file == nullptr) {
    KQ_LOG_E_IN("inifile::IniFile::load", "Open file failed");
    return -1;
  }
  auto fail = [file](int result) {
    std::fclose(file);
    return result;
  };

  // Keys before the first header go into the section named by the empty string. saveas writes that
  // section without a header line.
  SectionPtr unnamed = newSection("", "");
  if (!unnamed) {
    KQ_LOG_E_IN("inifile::IniFile::load", "Out of memory");
    return fail(-1);
  }
  IniSection* current = unnamed.get();
  sections_.emplace("", std::move(unnamed));

  std::string comment;
  std::string line;
  int read;
  while ((read = getline(line, file)) > 0) {
    trimright(line, '\n');
    trimright(line, '\r');
    trim(line);
    if (!isComment(line)) {
      // Lines that start with a flag skip this, so they stay whole for the comment branch below.
      // Otherwise the line is cut at each flag and the cut tail joins the pending comment: "k=v
      // ;note" yields key k, value v and comment ";note".
      const std::string whole = line;
      for (const std::string& flag : flags_) {
        if (flag.empty()) continue;
        const std::size_t pos = line.find(flag);
        if (pos != std::string::npos) line.erase(pos);
      }
      comment += whole.substr(line.size());
    }
    trim(line);
    if (line.empty()) continue;

    // The name is the text between "[" and the first "]", and anything after "]" is ignored. "[]"
    // has close at 1 and counts as empty.
    if (line[0] == '[') {
      // current is cleared first, so keys after a rejected header are dropped rather than added to
      // the previous section.
      current = nullptr;
      const std::size_t close = line.find(']');
      if (close == std::string::npos) {
        KQ_LOG_E_IN("inifile::IniFile::load", KQ_GBK_NO_MATCHING_BRACKET);
        return fail(-1);
      }
      if (close < 2) {
        KQ_LOG_E_IN("inifile::IniFile::load", KQ_GBK_EMPTY_SECTION);
        continue;  // keys up to the next header have no section and are skipped
      }
      const std::string name = line.substr(1, close - 1);
      if (getSection(name) != nullptr) {
        KQ_LOG_E_IN("inifile::IniFile::load", KQ_GBK_SECTION_EXISTS, name.c_str());
        return fail(-1);
      }
      // Comments gathered since the last key or header become the section's comment.
      SectionPtr section = newSection(name, comment);
      if (!section) {
        KQ_LOG_E_IN("inifile::IniFile::load", "Out of memory");
        return fail(-1);
      }
      current = section.get();
      sections_.emplace(name, std::move(section));
      comment.clear();
    } else if (isComment(line)) {
      if (comment.empty()) {
        comment = line;
      } else {
        comment += "\n";
        comment += line;
      }
    } else {
      std::string key;
      std::string value;
      if (parse(line, key, value, '=')) {
        // Each item takes the pending comment. A repeated key becomes another item; getValue
        // returns the first one and getValues returns all of them in file order.
        if (current != nullptr) current->items.push_back(IniItem{key, value, comment});
      } else {
        KQ_LOG_E_IN("inifile::IniFile::load", KQ_GBK_PARSE_FAILED, line.c_str());
      }
      // The pending comment is cleared even when the line fails to parse, so it attaches to
      // nothing.
      comment.clear();
    }
  }
  // The loop ends on 0 at end of file, or on -1 after a memory failure, which is reported as
  // failure.
  return fail(read < 0 ? -1 : 0);
}

int IniFile::save() { return saveas(fileName_); }

// The text is built whole before the file is opened and truncated. Sections come in the iteration
// order of sections_. Stored comments already carry their flags, so they are written as they are.
int IniFile::saveas(const std::string& fileName) {
  std::string text;
  for (const auto& [name, section] : sections_) {
    if (!section->comment.empty()) text += section->comment + "\n";
    if (!name.empty()) text += "[" + name + "]\n";
    for (const IniItem& item : section->items) {
      if (!item.comment.empty()) text += item.comment + "\n";
      text += item.key + "=" + item.value + "\n";
    }
  }

  FILE* file = std::fopen(mapped(fileName).c_str(), "w");
  if (file == nullptr) {
    KQ_LOG_E_IN("inifile::IniFile::saveas", "Open file failed.");
    return -1;
  }
  // A failed write or close returns -1, and the file may then be partly written.
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  const int closed = std::fclose(file);
  if (written != text.size() || closed != 0) {
    KQ_LOG_E_IN("inifile::IniFile::saveas", "fwrite failed");
    return -1;
  }
  return 0;
}

int IniFile::getValue(const std::string& section, const std::string& key, std::string& value) {
  std::string comment;
  return getValue(section, key, value, comment);
}

// The first item with the key wins. When the section or key is missing, -1 is returned and value
// and comment are unchanged.
int IniFile::getValue(const std::string& section, const std::string& key, std::string& value, std::string& comment) {
  IniSection* found = getSection(section);
  if (found == nullptr) return -1;
  for (const IniItem& item : found->items) {
    if (item.key == key) {
      value = item.value;
      comment = item.comment;
      return 0;
    }
  }
  return -1;
}

// A missing key yields an empty string; only *result tells it apart from an empty value.
std::string IniFile::getStringValue(const std::string& section, const std::string& key, int* result) {
  std::string value;
  const int status = getValue(section, key, value);
  if (result != nullptr) *result = status;
  return status == 0 ? value : std::string();
}

int IniFile::getIntValue(const std::string& section, const std::string& key, int* result) {
  std::string value;
  const int status = getValue(section, key, value);
  if (result != nullptr) *result = status;
  // atoi turns non-numeric text into 0, the same as a missing key, so check *result to tell them
  // apart.
  return status == 0 ? std::atoi(value.c_str()) : 0;
}

double IniFile::getDoubleValue(const std::string& section, const std::string& key, int* result) {
  std::string value;
  const int status = getValue(section, key, value);
  if (result != nullptr) *result = status;
  return status == 0 ? std::atof(value.c_str()) : 0.0;
}

int IniFile::getValues(const std::string& section, const std::string& key, std::vector<std::string>& values) {
  std::vector<std::string> comments;
  return getValues(section, key, values, comments);
}

int IniFile::getValues(const std::string& section, const std::string& key, std::vector<std::string>& values,
                       std::vector<std::string>& comments) {
  // Both outputs are cleared first. -1 means the section is missing or no item has the key.
  values.clear();
  comments.clear();
  IniSection* found = getSection(section);
  if (found == nullptr) return -1;
  for (const IniItem& item : found->items) {
    if (item.key == key) {
      values.push_back(item.value);
      comments.push_back(item.comment);
    }
  }
  return values.empty() ? -1 : 0;
}

bool IniFile::hasSection(const std::string& section) { return getSection(section) != nullptr; }

bool IniFile::hasKey(const std::string& section, const std::string& key) {
  std::string value;
  return getValue(section, key, value) == 0;
}

int IniFile::getSectionComment(const std::string& section, std::string& comment) {
  comment.clear();
  IniSection* found = getSection(section);
  if (found == nullptr) return -1;
  comment = found->comment;
  return 0;
}

int IniFile::setSectionComment(const std::string& section, const std::string& comment) {
  IniSection* found = getSection(section);
  if (found == nullptr) return -1;
  found->comment = comment;
  return 0;
}

// A nonempty comment gets the first flag prepended, so "note" is stored as "#note" with the
// defaults. An empty comment clears an updated key's comment. A missing section is created, and
// only the first item with the key is updated.
int IniFile::setValue(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& comment) {
  std::string stored = comment;
  if (!stored.empty() && !flags_.empty()) stored = flags_.front() + stored;

  IniSection* target = getSection(section);
  if (target == nullptr) {
    SectionPtr created = newSection(section, "");
    if (!created) {
      KQ_LOG_E_IN("inifile::IniFile::setValue", "no enough memory!");
      return -1;
    }
    target = created.get();
    sections_.emplace(section, std::move(created));
  }
  for (IniItem& item : target->items) {
    if (item.key == key) {
      item.value = value;
      item.comment = stored;
      return 0;
    }
  }
  target->items.push_back(IniItem{key, value, stored});
  return 0;
}

// Erasing a missing section does nothing; otherwise the section's deleter frees its memory.
void IniFile::deleteSection(const std::string& section) { sections_.erase(section); }

// Removes only the first item with the key; later duplicates stay.
void IniFile::deleteKey(const std::string& section, const std::string& key) {
  IniSection* found = getSection(section);
  if (found == nullptr) return;
  for (auto it = found->items.begin(); it != found->items.end(); ++it) {
    if (it->key == key) {
      found->items.erase(it);
      return;
    }
  }
}

void IniFile::getCommentFlags(std::vector<std::string>& flags) { flags = flags_; }

// New flags affect later loads and the prefix setValue adds. An empty set means no line is a
// comment and no prefix is added.
void IniFile::setCommentFlags(const std::vector<std::string>& flags) { flags_ = flags; }

void IniFile::print() {
  KQ_LOG_I("filename:[%s]\n", fileName_.c_str());
  KQ_LOG_I("flags_:[");
  for (const std::string& flag : flags_) KQ_LOG_I(" %s ", flag.c_str());
  KQ_LOG_I("]\n");
  for (const auto& [name, section] : sections_) {
    KQ_LOG_I("section:[%s]\n", name.c_str());
    KQ_LOG_I("comment:[%s]\n", section->comment.c_str());
    for (const IniItem& item : section->items) {
      KQ_LOG_I("    comment:%s\n", item.comment.c_str());
      KQ_LOG_I("    parm   :%s=%s\n", item.key.c_str(), item.value.c_str());
    }
  }
}

}  // namespace inifile
