#pragma once
// Display captions for identifiers, word by word, from a dictionary file of
// "word;caption" lines; and the folding of Portuguese accented letters.
#include <memory>
#include <string>
#include <string_view>

#include "server/common/support/GHash.h"

class TOrvMacroCaption {
public:
  static constexpr const char* kDefaultFile = "orvMacroCaption.bin";
  static constexpr int kPathMode = 1;

  // A file name without a folder is relative to the current folder; a missing or
  // unreadable file gives an empty dictionary.
  explicit TOrvMacroCaption(std::string_view file_name = "");
  // Mode 1 translates a "\"-separated path part by part; any other mode word by word.
  std::string Caption(std::string_view text, int mode) const;
  int Count() const { return entries_.Count(); }

private:
  struct TEntry {
    std::string Word, Caption;
  };
  std::string Words(std::string_view text) const;
  TObjectHashList<TEntry> entries_;
};

// Dictionary key of a word: accents folded, commas made blanks, ASCII upper case.
std::string MacroCaptionKey(std::string_view word);
// Portuguese accented letters to plain ones, case kept (Ação -> Acao).
std::string FoldAccents(std::string_view text);

// The process-wide dictionary ("orvMacroCaption.bin"), under its lock (path mode
// translates its parts within the same lookup).
std::string GetMacroCaption(std::string_view text, int mode);
void InitMacroCaption();
void DoneMacroCaption();
