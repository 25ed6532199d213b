#include "platform/win/ini_file.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  TStringList lines;
  try {
    lines.LoadFromFile(file_name_);
  } catch (const Exception&) {
    return std::string(def);
  }
  bool in_section = false;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      in_section = close != std::string::npos && SameText(Trim(std::string_view(line).substr(1, close - 1)), section);
      continue;
    }
    size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos || !SameText(Trim(std::string_view(line).substr(0, eq)), key)) continue;
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string(def);
}
