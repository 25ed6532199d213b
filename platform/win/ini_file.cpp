/*
 * Looks up and edits settings held as section and key lines in a text file. Nothing is cached:
 * each lookup or change loads the file again, so it sees what others wrote meanwhile. Lookups walk
 * the lines through EachKey, which hands key lines to a callback, while WriteString and EraseKey
 * both go through Change, which rebuilds the whole text and replaces the file.
 */
#include "platform/win/ini_file.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"

namespace {

TStringList LinesOf(const std::string& file_name, bool& read) {
  TStringList lines;
  read = lines.TryLoadFromFile(file_name);
  return lines;
}

// One line's reading: a section header (name set, true) or a key line (key
// and value set); both empty for comments and others.
bool SectionLine(const std::string& raw, std::string& name) {
  std::string line = Trim(raw);
  if (line.empty() || line.front() != '[') return false;
  // Text after the first "]" is ignored: "[ Main ] x" names "Main". Without a "]" the name is
  // empty, but the line still counts as a header and so ends the section before it.
  size_t close = line.find(']');
  name = close == std::string::npos ? std::string() : Trim(std::string_view(line).substr(1, close - 1));
  return true;
}

bool KeyLine(const std::string& raw, std::string& key, std::string& value) {
  std::string line = Trim(raw);
  if (line.empty() || line[0] == ';' || line[0] == '[') return false;
  // Only the first "=" splits, so "path=a=b" gives the key "path" and the value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(std::string_view(line).substr(0, eq));
  value = Trim(std::string_view(line).substr(eq + 1));
  // The size test keeps a lone quote from being taken for both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return true;
}

// Calls f(key, value) for each key line of the section, in file order.
template <typename F>
void EachKey(const TStringList& lines, std::string_view section, F f) {
  bool in_section = false;
  std::string name, key, value;
  for (int i = 0; i < lines.Count(); ++i) {
    // Set anew at each header, so a section that appears twice is read as one.
    if (SectionLine(lines[i], name)) in_section = SameText(name, section);
    else if (in_section && KeyLine(lines[i], key, value) && !f(key, value)) return;
  }
}

}  // namespace

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  bool read = false;
  TStringList lines = LinesOf(file_name_, read);
  std::string found(def);
  EachKey(lines, section, [&](const std::string& k, const std::string& v) {
    if (!SameText(k, key)) return true;
    found = v;
    // Stops the walk: of several lines with the same key, the first wins.
    return false;
  });
  return found;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  std::string v = ReadString(section, key, "");
  if (v == "1" || SameText(v, "true")) return true;
  if (v == "0" || SameText(v, "false")) return false;
  return def;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  bool read = false;
  TStringList lines = LinesOf(file_name_, read);
  std::vector<std::string> keys;
  EachKey(lines, section, [&](const std::string& k, const std::string&) {
    keys.push_back(k);
    return true;
  });
  return keys;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Change(section, key, &value);
}

void TIniFile::EraseKey(std::string_view section, std::string_view key) { Change(section, key, nullptr); }

void TIniFile::Change(std::string_view section, std::string_view key, const std::string_view* value) {
  bool read = false;
  TStringList lines = LinesOf(file_name_, read);
  std::string out, name, k, v;
  bool in_section = false, seen_section = false, done = false;
  // Empty when erasing, so the steps below that add this line then add nothing and one loop serves
  // both uses.
  const std::string line_of_key = value ? std::string(key) + "=" + std::string(*value) + "\r\n" : std::string();
  for (int i = 0; i < lines.Count(); ++i) {
    if (SectionLine(lines[i], name)) {
      // Leaving the section without the key: it goes at the section's end.
      if (in_section && !done) {
        out += line_of_key;
        done = true;
      }
      in_section = SameText(name, section);
      seen_section = seen_section || in_section;
    } else if (in_section && !done && KeyLine(lines[i], k, v) && SameText(k, key)) {
      // The new line takes the old one's place, keeping the order of keys; the old one is skipped,
      // not copied.
      out += line_of_key;
      done = true;
      continue;
    } else if (in_section && done && KeyLine(lines[i], k, v) && SameText(k, key)) {
      continue;  // a second line of the same key would shadow nothing; drop it
    }
    out += lines[i] + "\r\n";
  }
  // Still not done means the section is missing or is the last in the file, since leaving it sets
  // done. Either way the end of the text is the right place.
  if (!done && value) {
    if (!seen_section) out += "[" + std::string(section) + "]\r\n";
    out += line_of_key;
  }
  ReplaceFileContents(SysFileName(file_name_), out);
}
