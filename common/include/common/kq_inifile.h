// Reader and writer of ini files: sections of "key=value" items with comments.
//
// Sections are kept in a map ordered byte-wise by name (the unnamed section, holding the keys
// before the first header, comes first). Keys may repeat inside a section: the lookups take the
// first match, getValues takes all. Comment lines start with one of the comment prefixes ("#" and
// ";" by default); a comment is kept with the section header or item that follows it, and a
// trailing comment after an item ("key = v ; note") becomes that item's comment.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace inifile {

struct IniItem {
  std::string key;
  std::string value;
  std::string comment;
};

struct IniSection {
  std::string name;
  std::string comment;  // possibly several lines joined by line feeds
  std::vector<IniItem> items;
};

// Memory of the reader's line buffers and sections. Replaceable so that exhaustion can be tested.
struct MemoryHooks {
  void* (*reallocate)(void* block, std::size_t size);  // as realloc
  void (*release)(void* block);                        // as free
};
// Installs `hooks` (copied); null restores the C library's.
void setMemoryHooks(const MemoryHooks* hooks);

class IniFile {
 public:
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Replaces the contents with the parsed file. 0, or -1 when the file cannot be opened, a
  // section header has no "]", a section repeats or memory runs out.
  int load(const std::string& fileName);
  // Writes to the file of the last load / to `fileName`. 0 or -1.
  int save();
  int saveas(const std::string& fileName);

  // Lookups: 0, or -1 when the section or key is missing.
  int getValue(const std::string& section, const std::string& key, std::string& value);
  int getValue(const std::string& section, const std::string& key, std::string& value, std::string& comment);
  std::string getStringValue(const std::string& section, const std::string& key, int* result = nullptr);
  int getIntValue(const std::string& section, const std::string& key, int* result = nullptr);
  double getDoubleValue(const std::string& section, const std::string& key, int* result = nullptr);
  int getValues(const std::string& section, const std::string& key, std::vector<std::string>& values);
  int getValues(const std::string& section, const std::string& key, std::vector<std::string>& values,
                std::vector<std::string>& comments);
  bool hasSection(const std::string& section);
  bool hasKey(const std::string& section, const std::string& key);
  int getSectionComment(const std::string& section, std::string& comment);
  int setSectionComment(const std::string& section, const std::string& comment);

  // Sets the first item with `key` (or appends one), creating the section when missing. A
  // non-empty comment is stored behind the first comment prefix. 0, or -1 when memory runs out.
  int setValue(const std::string& section, const std::string& key, const std::string& value,
               const std::string& comment = "");
  void deleteSection(const std::string& section);
  void deleteKey(const std::string& section, const std::string& key);

  void getCommentFlags(std::vector<std::string>& flags);
  void setCommentFlags(const std::vector<std::string>& flags);

  // Debug listing at level 2.
  void print();

  // Helpers.
  IniSection* getSection(const std::string& section = "");
  bool isComment(const std::string& line) const;
  // Splits at the first `separator`: key before, value after, both trimmed. False without one.
  static bool parse(const std::string& content, std::string& key, std::string& value, char separator = '=');
  static void trim(std::string& text);
  static void trimleft(std::string& text, char c = ' ');
  static void trimright(std::string& text, char c = ' ');
  // Reads one line of any length, with its line feed. The length read, 0 at the end of the file,
  // -1 when memory runs out.
  int getline(std::string& line, FILE* file);
  // Frees every section and forgets the file name.
  void release();

 private:
  struct SectionDelete {
    void (*release)(void*);
    void operator()(IniSection* section) const;
  };
  using SectionPtr = std::unique_ptr<IniSection, SectionDelete>;

  static SectionPtr newSection(const std::string& name, const std::string& comment);

  std::map<std::string, SectionPtr> sections_;
  std::string fileName_;
  std::vector<std::string> flags_;
};

}  // namespace inifile
