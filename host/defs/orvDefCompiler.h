#pragma once
// The definition compiler's library: the readable text form of interface
// definitions (described at the top of orvdefc.cpp) to the definition files the
// catalogue reads ("<library>.orv", and "<library>.<object>.orvo" parts for a
// split library).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/catalogue/orvSymbolDefs.h"

// A mistake in the text form; the message starts with "line N: ".
class EORVDefSyntaxError : public Exception {
public:
  using Exception::Exception;
};

struct TORVDefEntry {
  std::string Name;  // OBJECT.METHOD
  uint8_t Kind = 6;
  uint8_t Mode = 0;
  uint8_t Flag = 0;
  uint16_t Value = 0;
  std::string Caption;  // index caption: the entry this one extends or merges
  std::string Title;    // caption text of the entry header
  std::vector<TORVGroupDef> Groups;
  TORVSymbolDefs Params, Results;
};

struct TORVDefFile {
  std::string Library;
  int Version = ORV_FORMAT_VERSION;
  bool Split = false;
  bool Compress = true;
  int BlockSize = 16384;  // bytes of a body per block, before compression
  std::vector<std::unique_ptr<TORVDefEntry>> Entries;

  TORVDefEntry* Find(std::string_view Name) const;
};

// Text (UTF-8) to definitions; Library names the file when the text has no
// "library" line.
TORVDefFile ParseORVDefinitionText(std::string_view Text, const std::string& Library);
TORVDefFile ParseORVDefinitionFile(const std::string& Path);

// Writes "<Folder>/<Library>.orv" and, for a split library, one part file per
// object; each file is replaced in one step (written aside, then renamed).
void WriteORVFiles(const TORVDefFile& File, const std::string& Folder);
