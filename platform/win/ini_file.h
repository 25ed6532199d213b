#pragma once
// Reading settings files of the "[section]" / "key=value" form. Section and key
// names match without regard to case; values are trimmed, and one pair of
// enclosing double or single quotes is removed; lines starting with ";" are comments.
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
public:
  explicit TIniFile(std::string file_name) : file_name_(std::move(file_name)) {}
  // The value, or `def` when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // "1"/"0" and "true"/"false" (any case); `def` for anything else.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // The section's keys in file order (empty when the file or the section is missing).
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Sets a key (adding the section at the end when missing) or, with EraseKey,
  // removes it. The file is written whole beside itself and renamed over the
  // old one (mode 0600 when new), so a reader never sees half a file. Raises
  // when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteBool(std::string_view section, std::string_view key, bool value) { WriteString(section, key, value ? "1" : "0"); }
  void EraseKey(std::string_view section, std::string_view key);
  const std::string& FileName() const { return file_name_; }

private:
  void Change(std::string_view section, std::string_view key, const std::string_view* value);
  std::string file_name_;
};
