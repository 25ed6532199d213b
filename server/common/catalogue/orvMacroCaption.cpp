/*
 * Turns identifiers into display captions by looking up each word in a dictionary held in a hash
 * list and shared by the whole process. Entries are stored and searched under the same folded,
 * upper-case key, so accents and ASCII case do not affect a match, and a word without an entry
 * passes through as it is. GetMacroCaption creates the shared dictionary on first use, and one
 * lock covers its loading, lookup and release.
 */
#include "server/common/catalogue/orvMacroCaption.h"

#include <mutex>
#include <vector>

#include "platform/rtl/char_table.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"

namespace {
constexpr std::string_view kAccented =
    "\xE0\xE2\xEA\xF4\xFB\xE3\xF5\xE1\xE9\xED\xF3\xFA\xE7\xFC"   // àâêôûãõáéíóúçü
    "\xC0\xC2\xCA\xD4\xDB\xC3\xD5\xC1\xC9\xCD\xD3\xDA\xC7\xDC";  // ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ

const TCharTable& FoldTable() {
  static const TCharTable t = TCharTable().StripAccents(kAccented);
  return t;
}

const TCharTable& KeyTable() {
  // Extends a copy of the fold table, so FoldAccents still keeps case and commas.
  static const TCharTable t = TCharTable(FoldTable()).Map(",", " ").AsciiUpper();
  return t;
}

constinit std::mutex g_lock;  // path mode runs word mode under this one acquisition
constinit TOrvMacroCaption* g_dictionary = nullptr;  // freed by the unload step, not a static destructor
}  // namespace

std::string FoldAccents(std::string_view text) { return FoldTable().Apply(text); }

std::string MacroCaptionKey(std::string_view word) { return KeyTable().Apply(word); }

TOrvMacroCaption::TOrvMacroCaption(std::string_view file_name) {
  std::string name = Trim(file_name);
  if (name.empty()) name = kDefaultFile;
  TStringList lines;
  if (!lines.TryLoadFromFile(name)) return;  // no dictionary: captions are the words themselves
  entries_.SetCapacity(lines.Count());
  entries_.DuplicatePolicy = THashList::hdIgnore;  // the first line of a word wins
  TStringList parts;
  parts.Delimiter = ';';
  parts.StrictDelimiter = true;
  for (int i = 0; i < lines.Count(); ++i) {
    parts.SetDelimitedText(lines[i]);
    // Skips lines that do not split into exactly two parts, such as "a;b;c".
    if (parts.Count() != 2) continue;
    std::string key = MacroCaptionKey(parts[0]);
    if (entries_.Exists(key)) continue;
    entries_.Add(key, new TEntry{parts[0], parts[1]});
  }
}

std::string TOrvMacroCaption::Words(std::string_view text) const {
  std::string out;
  for (const auto& word : SplitNameList(text, ' ')) {
    const TEntry* e = entries_.Find(MacroCaptionKey(word));
    out += e ? e->Caption : word;
    out += ' ';
  }
  out = Trim(out);
  bool has_lower = false;
  // Without an ASCII lower-case letter in the text the result is upper-cased too: given
  // "NOME;Nome", the text "NOME" still yields "NOME". Path mode decides this separately for each
  // part.
  for (char c : text) has_lower = has_lower || (c >= 'a' && c <= 'z');
  if (!has_lower) out = AnsiUpperCase(out);
  return out.empty() ? std::string(text) : out;
}

std::string TOrvMacroCaption::Caption(std::string_view text, int mode) const {
  if (mode != kPathMode) return Words(text);
  std::string out;
  for (const auto& part : SplitNameList(text, '\\')) out += Words(part) + "\\";
  // Each part adds a separator, so "A\B" builds "A\B\" and loses the last one again.
  if (!out.empty() && (text.empty() || text.back() != '\\')) out.pop_back();
  return out;
}

std::string GetMacroCaption(std::string_view text, int mode) {
  std::lock_guard lock(g_lock);
  if (!g_dictionary) g_dictionary = new TOrvMacroCaption;
  return g_dictionary->Caption(text, mode);
}

void InitMacroCaption() {
  std::lock_guard lock(g_lock);
  delete g_dictionary;
  g_dictionary = new TOrvMacroCaption;
}

void DoneMacroCaption() {
  std::lock_guard lock(g_lock);
  delete g_dictionary;
  g_dictionary = nullptr;
}
