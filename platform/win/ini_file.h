#pragma once
// Reading settings files of the "[section]" / "key=value" form. Section and key
// names match without regard to case; values are trimmed, and one pair of
// enclosing double or single quotes is removed; lines starting with ";" are comments.
#include <string>
#include <string_view>

class TIniFile {
public:
  explicit TIniFile(std::string file_name) : file_name_(std::move(file_name)) {}
  // The value, or `def` when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  const std::string& FileName() const { return file_name_; }

private:
  std::string file_name_;
};
