/*
 * Compiles a line-based text description of entries and their fields into binary .orv definition
 * files. ParseORVDefinitionFile reads the text and ParseORVDefinitionText feeds its lines, cut
 * into tokens, to one of three handlers, depending on whether a nested field list, an entry or
 * neither is open. The resulting TORVDefFile goes to WriteORVFiles, which lays out the entry
 * bodies first, notes their offsets, and then writes the index that refers to them. The format
 * version in the TORVDefFile decides which parts of the layout exist. Syntax errors are thrown
 * with their line number, so a faulty text yields no TORVDefFile at all.
 */
#include "host/defs/orvDefCompiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "server/common/support/fastlzw.h"

namespace {

// --- text form ----------------------------------------------------------------------

struct TToken {
  // The word with its quotes removed and doubled quotes folded, in CP1252.
  std::string text;
  // Set when any part of the word was quoted. ParseField needs it to tell a quoted "{" from the
  // brace that opens nested fields.
  bool quoted = false;
};

// Being noreturn lets value-returning functions such as ParseNumber end in a call to it without a
// return statement.
[[noreturn]] void Fail(int line, const std::string& what) {
  throw EORVDefSyntaxError("line " + std::to_string(line) + ": " + what);
}

// Splits one line at blanks, tabs and carriage returns; a blank inside quotes stays in the word.
// For example, caption="A ""B"" C" becomes the single token caption=A "B" C. A quoted text must
// close on its own line.
std::vector<TToken> Tokenize(std::string_view line, int n) {
  std::vector<TToken> out;
  size_t p = 0;
  while (p < line.size()) {
    char c = line[p];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
      continue;
    }
    // Starts a comment only where a new word would begin; inside a word, as in A#B, the character
    // is kept.
    if (c == '#') break;
    TToken t;
    // A word, possibly key="quoted value", or a quoted word.
    while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != '\r') {
      if (line[p] == '"') {
        t.quoted = true;
        ++p;
        for (;;) {
          if (p >= line.size()) Fail(n, "unterminated quote");
          if (line[p] == '"') {
            if (p + 1 < line.size() && line[p + 1] == '"') {
              t.text += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          t.text += line[p++];
        }
      } else {
        t.text += line[p++];
      }
    }
    // Converted once the word is complete, since the loop above copies single bytes and a UTF-8
    // character may span several.
    t.text = Utf8ToCp1252(t.text);
    out.push_back(std::move(t));
  }
  return out;
}

// Takes decimal, or hexadecimal after 0x: "0x1F" gives 31. Range is not checked here, and a
// negative decimal is accepted.
int ParseNumber(const std::string& s, int line) {
  try {
    if (s.size() > 2 && (s[0] == '0') && (s[1] == 'x' || s[1] == 'X')) return std::stoi(s.substr(2), nullptr, 16);
    size_t used = 0;
    int v = std::stoi(s, &used, 10);
    // stoi stops quietly at the first character it cannot use, so "12a" would pass as 12 without
    // this comparison.
    if (used != s.size()) Fail(line, "not a number: " + s);
    return v;
  } catch (const std::logic_error&) {
    Fail(line, "not a number: " + s);
  }
}

// Cuts at the first "=", so a value may contain more of them: calc=A=B gives key "calc" and value
// "A=B". Only the key is lowercased. Without a "=", key and value stay untouched.
bool SplitKey(const std::string& word, std::string& key, std::string& value) {
  size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  key = AnsiLowerCase(word.substr(0, eq));
  value = word.substr(eq + 1);
  return true;
}

// Accepts one of the five names in any letter case, or a plain number from 0 to 255 for kinds that
// have no name here.
uint8_t KindOf(const std::string& v, int line) {
  std::string k = AnsiLowerCase(v);
  if (k == "create") return 1;
  if (k == "update") return 2;
  if (k == "delete") return 3;
  if (k == "read") return 6;
  if (k == "descriptor") return 10;
  int n = ParseNumber(v, line);
  if (n < 0 || n > 255) Fail(line, "kind out of range");
  return static_cast<uint8_t>(n);
}

// NAME LETTER [SIZE[.DECIMALS]] [attributes]; returns true when it opens nested fields.
bool ParseField(const std::vector<TToken>& t, size_t at, int line, TORVSymbolDef* d) {
  // The field name sits at index `at`: 1 on an entry line, after "in" or "out", and 0 inside
  // nested fields, where the line starts with the name. The caller has already added the symbol
  // under that name.
  if (t.size() < at + 2) Fail(line, "a field needs a name and a type letter");
  if (t[at + 1].text.size() != 1 || std::string("+NABDTHMIR").find(t[at + 1].text[0]) == std::string::npos)
    Fail(line, "unknown type letter " + t[at + 1].text);
  d->TypeLetter = t[at + 1].text[0];
  // The "+" type implies the same flag as the autoinc attribute, so it need not be given as well.
  if (d->TypeLetter == '+') d->Flags |= SYMBOL_AUTO_INC;
  size_t i = at + 2;
  // The size is optional and known by its leading digit, which no attribute name has: "12.2" sets
  // Size 12 and Decimals 2. The cast matters because isdigit is undefined for negative char
  // values, which CP1252 letters can be.
  if (i < t.size() && !t[i].text.empty() && std::isdigit(static_cast<unsigned char>(t[i].text[0]))) {
    std::string s = t[i].text;
    size_t dot = s.find('.');
    int size = ParseNumber(s.substr(0, dot), line);
    if (size < 0 || size > 65535) Fail(line, "size out of range");
    d->Size = static_cast<uint16_t>(size);
    if (dot != std::string::npos) {
      int dec = ParseNumber(s.substr(dot + 1), line);
      if (dec < 0 || dec > 255) Fail(line, "decimals out of range");
      d->Decimals = static_cast<uint8_t>(dec);
    }
    ++i;
  }
  bool opens = false;
  for (; i < t.size(); ++i) {
    const std::string& w = t[i].text;
    std::string key, value;
    // The brace counts only unquoted and as the last word of the line; anywhere else it ends as an
    // unexpected word. Its fields then follow on lines of their own.
    if (w == "{" && !t[i].quoted && i + 1 == t.size()) {
      if (d->TypeLetter != 'R') Fail(line, "nested fields need type R");
      opens = true;
    } else if (AnsiLowerCase(w) == "notnull") {
      d->Flags |= SYMBOL_NOT_NULL;
    } else if (AnsiLowerCase(w) == "autoinc") {
      d->Flags |= SYMBOL_AUTO_INC;
    } else if (SplitKey(w, key, value)) {
      // For plain assignments a repeated key lets the later value win. The flags value is OR-ed in
      // instead, so it adds to what "+", notnull and autoinc have set.
      if (key == "caption") d->Caption = value;
      else if (key == "group") d->SetGroupName(value);
      else if (key == "lookup") d->Lookup = value;
      else if (key == "record") d->RecordType = value;
      else if (key == "order") d->Order = ParseNumber(value, line);
      else if (key == "calc") d->CalcText = value;
      else if (key == "alias") d->Alias = value;
      else if (key == "origin") d->Origin = value;
      else if (key == "attrn") d->EditCondition = value;
      else if (key == "default") d->DefaultText = value;
      else if (key == "flags") d->Flags |= static_cast<uint16_t>(ParseNumber(value, line));
      else if (key == "options") d->OptionLines = value;
      else if (key == "matrix") {
        int role = ParseNumber(value, line);
        if (role < 0 || role > 5) Fail(line, "matrix role out of range");
        d->MatrixRole = static_cast<uint8_t>(role);
      }
      else if (key == "editor") {
        int kind = ParseNumber(value, line);
        if (kind < 0 || kind > 255) Fail(line, "editor kind out of range");
        d->EditorKind = static_cast<uint8_t>(kind);
      }
      else Fail(line, "unknown field attribute " + key);
    } else {
      Fail(line, "unexpected " + w);
    }
  }
  return opens;
}

// --- writing ---------------------------------------------------------------------------

void WriteText(TStream* s, const std::string& text, int selector) { WriteSizedString(s, text, selector); }

// Builds the fixed part of an entry. The order of the writes is the file layout, and each version
// test adds or leaves out a field, so moving a line changes the format. The name is split at its
// last dot: "A.B.C" gives object "A.B" and method "C".
std::string EntryHeader(const TORVDefEntry& e, int v) {
  TStringStream s;
  size_t dot = e.Name.rfind('.');
  std::string object = e.Name.substr(0, dot), method = e.Name.substr(dot + 1);
  if (v <= 2) {
    WriteDefByte(&s, 0);
    WriteText(&s, e.Name, 2);
  }
  const int sel = v < 8 ? 2 : 0;
  WriteText(&s, object, sel);
  WriteText(&s, method, sel);
  WriteText(&s, "", 2);
  WriteText(&s, "", sel);
  WriteDefWord(&s, static_cast<uint16_t>(e.Params.Count()));
  WriteDefWord(&s, static_cast<uint16_t>(e.Results.Count()));
  // Written as zero below version 9, where EntryDefinitions writes no groups; the two version
  // tests must stay in step.
  WriteDefWord(&s, v >= 9 ? static_cast<uint16_t>(e.Groups.size()) : 0);
  if (v >= 3) WriteDefByte(&s, e.Kind);
  if (v >= 6) WriteDefWord(&s, e.Value);
  if (v >= 7) WriteDefByte(&s, 1);
  if (v >= 10) WriteDefByte(&s, 0);
  if (v >= 11 && v <= 16) WriteDefByte(&s, 0);
  if (v >= 20) WriteText(&s, "", 1);
  if (v >= 21) WriteDefByte(&s, 0);
  if (v >= 30) WriteText(&s, e.Title, 1);
  return s.DataString();
}

// Writes the groups, then the parameters, then the results, the same order in which EntryHeader
// writes their counts.
std::string EntryDefinitions(const TORVDefEntry& e, const std::string& library, int v) {
  TStringStream s;
  std::vector<std::unique_ptr<TORVGroupDef>> groups;
  if (v >= 9) {
    for (const auto& g : e.Groups) {
      g.SaveToStream(&s, v, 2);
      groups.push_back(std::make_unique<TORVGroupDef>(g));
    }
  }
  TSymbolRecordForm form;
  form.Version = v;
  form.DefsVersion = 2;
  form.LibraryName = library;
  // Points at the local vector above, so the form must not be used after this function returns.
  form.Groups = &groups;
  for (const TORVSymbolDefs* side : {&e.Params, &e.Results})
    for (int i = 0; i < side->Count(); ++i) side->GetItem(i)->SaveToStream(&s, form);
  return s.DataString();
}

// Cuts the data into pieces of at most BlockSize bytes, each preceded by its length as two bytes,
// low byte first. With a BlockSize of 32768, 70000 bytes become pieces of 32768, 32768 and 4464.
// Empty data gives just the end mark.
std::string BlockSequence(const std::string& data, const TORVDefFile& f) {
  std::string out;
  std::vector<uint8_t> buf(LZRWCompressBound(static_cast<size_t>(f.BlockSize)));
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(f.BlockSize)) {
    size_t n = std::min(data.size() - at, static_cast<size_t>(f.BlockSize));
    const auto* in = reinterpret_cast<const uint8_t*>(data.data() + at);
    size_t len;
    if (f.Compress) {
      len = LZRWCompressBlock(in, n, buf.data(), buf.size());
    } else {
      // A stored block is a flag byte followed by the raw bytes, and its length counts the flag:
      // 100 bytes of data are written with length 101.
      buf[0] = LZRW_FLAG_STORED;
      std::memcpy(buf.data() + 1, in, n);
      len = n + 1;
    }
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out.append(reinterpret_cast<const char*>(buf.data()), len);
  }
  // A length of zero ends the sequence. No stored block can look like this, as its flag byte makes
  // its length at least 2.
  out += std::string(2, '\0');
  return out;
}

// Below version 13 header and definitions are joined as plain bytes. From 13 on each becomes a
// block sequence of its own with its own end mark.
std::string EntryBody(const TORVDefEntry& e, const TORVDefFile& f) {
  std::string header = EntryHeader(e, f.Version);
  std::string defs = EntryDefinitions(e, f.Library, f.Version);
  if (f.Version < 13) return header + defs;
  return BlockSequence(header, f) + BlockSequence(defs, f);
}

// Overwrites four existing bytes, lowest first, so 0x1234 is stored as 34 12 00 00. The string
// must already reach at least to at + 4.
void PutInt(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

void AppendInt(std::string& out, uint32_t v) {
  out.append(4, '\0');
  PutInt(out, out.size() - 4, v);
}

// Written aside in the same folder, flushed, then renamed over the old file.
void ReplaceFile(const std::string& path, const std::string& content) { ReplaceFileContents(path, content, 0640); }

}  // namespace

// Searches the entries in order and answers null when none matches. The entry stays owned by the
// list; since the list holds pointers, adding entries does not move the one returned.
TORVDefEntry* TORVDefFile::Find(std::string_view Name) const {
  for (const auto& e : Entries)
    if (SameText(e->Name, Name)) return e.get();
  return nullptr;
}

namespace {

// "entry OBJECT.METHOD [key=value...]": a new entry of the file.
TORVDefEntry* ParseEntryStart(TORVDefFile& f, const std::vector<TToken>& t, int n) {
  // The caller has made sure there is a second word. The later split into object and method relies
  // on the dot required here, and a name ending in a dot would leave the method empty.
  if (t[1].text.find('.') == std::string::npos || t[1].text.back() == '.') Fail(n, "entry name needs OBJECT.METHOD");
  if (f.Find(t[1].text)) Fail(n, "entry " + t[1].text + " given twice");
  f.Entries.push_back(std::make_unique<TORVDefEntry>());
  TORVDefEntry* entry = f.Entries.back().get();
  entry->Name = t[1].text;
  // Marks the two lists as input (0) and output (1), the same numbers ParseGroup uses for a
  // group's side.
  entry->Params.TypeByte = 0;
  entry->Results.TypeByte = 1;
  for (size_t i = 2; i < t.size(); ++i) {
    std::string key, value;
    if (!SplitKey(t[i].text, key, value)) Fail(n, "unexpected " + t[i].text);
    if (key == "kind") entry->Kind = KindOf(value, n);
    else if (key == "mode") entry->Mode = static_cast<uint8_t>(ParseNumber(value, n));
    else if (key == "flag") entry->Flag = static_cast<uint8_t>(ParseNumber(value, n));
    else if (key == "value") entry->Value = static_cast<uint16_t>(ParseNumber(value, n));
    else if (key == "caption") entry->Caption = value;
    else if (key == "title") entry->Title = value;
    else Fail(n, "unknown entry attribute " + key);
  }
  return entry;
}

// A line outside any entry: a file setting, or the start of an entry (answered).
TORVDefEntry* ParseFileLine(TORVDefFile& f, const std::vector<TToken>& t, const std::string& word, int n) {
  // Settings may also stand between entries: they are stored on the file and used only when it is
  // written, so they apply to all entries wherever they appear. A setting with the wrong number of
  // words is reported as unexpected.
  if (word == "library" && t.size() == 2) {
    f.Library = t[1].text;
  } else if (word == "version" && t.size() == 2) {
    f.Version = ParseNumber(t[1].text, n);
    if (f.Version < 1 || f.Version > ORV_FORMAT_VERSION) Fail(n, "version out of range");
  } else if (word == "split" && t.size() == 1) {
    f.Split = true;
  } else if (word == "blocks" && t.size() == 2) {
    std::string v = AnsiLowerCase(t[1].text);
    if (v != "stored" && v != "compressed") Fail(n, "blocks stored or compressed");
    f.Compress = v == "compressed";
  } else if (word == "blocksize" && t.size() == 2) {
    f.BlockSize = ParseNumber(t[1].text, n);
    // The upper limit keeps a stored block, flag byte included, at 32769 bytes, which fits the
    // two-byte length that BlockSequence writes.
    if (f.BlockSize < 1 || f.BlockSize > 32768) Fail(n, "block size out of range");
  } else if (word == "entry" && t.size() >= 2) {
    return ParseEntryStart(f, t, n);
  } else {
    Fail(n, "unexpected " + t[0].text);
  }
  return nullptr;
}

// "group in|out NAME [key=value...]".
TORVGroupDef ParseGroup(const std::vector<TToken>& t, int n) {
  // Relies on the caller's check that at least three words are present.
  std::string side = AnsiLowerCase(t[1].text);
  if (side != "in" && side != "out") Fail(n, "group in or out");
  TORVGroupDef g;
  g.Name = t[2].text;
  g.Side = side == "out" ? 1 : 0;
  for (size_t i = 3; i < t.size(); ++i) {
    std::string key, value;
    if (!SplitKey(t[i].text, key, value)) Fail(n, "unexpected " + t[i].text);
    if (key == "value") g.Value = static_cast<uint16_t>(ParseNumber(value, n));
    else if (key == "option") g.Option = static_cast<uint8_t>(ParseNumber(value, n));
    else Fail(n, "unknown group attribute " + key);
  }
  return g;
}

// A line inside an entry; answers false at its "end". A field of type R that opens
// nested fields pushes their list onto `nested`.
bool ParseEntryLine(TORVDefEntry& entry, const std::vector<TToken>& t, const std::string& word, int n,
                    std::vector<TORVSymbolDefs*>& nested) {
  // Rebuild runs on both lists only here, once all their fields have been added.
  if (word == "end" && t.size() == 1) {
    entry.Params.Rebuild();
    entry.Results.Rebuild();
    return false;
  }
  if (word == "group" && t.size() >= 3) {
    entry.Groups.push_back(ParseGroup(t, n));
  } else if (word == "in" || word == "out") {
    TORVSymbolDefs& side = word == "in" ? entry.Params : entry.Results;
    if (t.size() < 2) Fail(n, "a field needs a name");
    TORVSymbolDef* d = side.AddSymbol(t[1].text);
    // From the next line on, text goes to the nested list until its "}", because the main loop
    // looks at `nested` before the entry.
    if (ParseField(t, 1, n, d)) nested.push_back(d->CreateStoredNested());
  } else {
    Fail(n, "unexpected " + t[0].text);
  }
  return true;
}

// A line inside nested fields: a field, or the "}" that closes the innermost list.
void ParseNestedLine(const std::vector<TToken>& t, const std::string& word, int n,
                     std::vector<TORVSymbolDefs*>& nested) {
  // Closes just the innermost list, so each opened level needs its own "}".
  if (word == "}") {
    nested.back()->Rebuild();
    nested.pop_back();
    return;
  }
  // Only a lone "end" is an error here; with a type letter after it, "end" is an ordinary field
  // name.
  if (word == "end" && t.size() == 1) Fail(n, "missing }");
  TORVSymbolDef* d = nested.back()->AddSymbol(t[0].text);
  if (ParseField(t, 0, n, d)) nested.push_back(d->CreateStoredNested());
}

}  // namespace

TORVDefFile ParseORVDefinitionText(std::string_view Text, const std::string& Library) {
  TORVDefFile f;
  f.Library = Library;
  // The entry being filled, or null between entries. It points into f.Entries, which owns it.
  TORVDefEntry* entry = nullptr;
  // Open nested lists of "R" fields, innermost last.
  std::vector<TORVSymbolDefs*> nested;
  int n = 0;
  size_t p = 0;
  // The "<=" allows one more, empty line after a final newline; a last line without a newline is
  // handled as well, since its end is taken as the text's end.
  while (p <= Text.size()) {
    size_t e = Text.find('\n', p);
    if (e == std::string_view::npos) e = Text.size();
    std::string_view raw = Text.substr(p, e - p);
    p = e + 1;
    // Counted before blank and comment lines are skipped, so reported numbers match the text.
    ++n;
    std::vector<TToken> t = Tokenize(raw, n);
    if (t.empty()) {
      if (e == Text.size()) break;
      continue;
    }
    const std::string word = AnsiLowerCase(t[0].text);
    // The order of these tests matters: while a nested list is open its entry is open too, so the
    // entry test alone would send nested lines to the wrong handler.
    if (!nested.empty())
      ParseNestedLine(t, word, n, nested);
    else if (!entry)
      entry = ParseFileLine(f, t, word, n);
    else if (!ParseEntryLine(*entry, t, word, n, nested))
      entry = nullptr;
  }
  // Tested before the entry, because an open nested list also leaves its entry open and the
  // missing brace is the nearer cause.
  if (!nested.empty()) Fail(n, "missing }");
  if (entry) Fail(n, "missing end of entry " + entry->Name);
  return f;
}

TORVDefFile ParseORVDefinitionFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw Exception("Cannot read " + Path);
  std::stringstream text;
  text << in.rdbuf();
  // The library name defaults to the file name without folder and ".def": "defs/ABC.def" gives
  // "ABC". A library line in the text replaces it.
  std::string name = Path.substr(Path.rfind('/') == std::string::npos ? 0 : Path.rfind('/') + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".def") name.resize(name.size() - 4);
  return ParseORVDefinitionText(text.str(), name);
}

void WriteORVFiles(const TORVDefFile& f, const std::string& Folder) {
  const int v = f.Version;
  const bool index2 = v >= 36;
  std::string folder = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
  // Six bytes such as "BRQ36 ", or "SRQ36 " when split. With the two-byte entry count after it,
  // the first body of an unsplit file starts at offset 8.
  std::string tag = std::string(f.Split ? "S" : "B") + "RQ" + char('0' + v / 10) + char('0' + v % 10) + " ";
  std::string main = tag;
  main += static_cast<char>(f.Entries.size() & 0xFF);
  main += static_cast<char>(f.Entries.size() >> 8);
  std::map<std::string, std::string> parts;  // object -> part file content
  std::vector<uint32_t> positions;
  for (const auto& e : f.Entries) {
    std::string body = EntryBody(*e, f);
    std::string& target = f.Split ? parts[e->Name.substr(0, e->Name.rfind('.'))] : main;
    // Taken before the body is appended, and relative to the file that receives it: in split mode
    // the first entry of each object has position 0 in its part file.
    positions.push_back(static_cast<uint32_t>(target.size()));
    target += body;
  }
  // Index: text table (format 36 on), then the entries.
  std::vector<std::string> texts;
  // Answers the caption's slot in the text table, adding it on first use. Captions "X", empty, "X"
  // give 0, 0xFFFF and 0, so equal captions share a slot and an empty one takes none.
  auto text_index = [&](const std::string& caption) -> uint16_t {
    if (caption.empty()) return 0xFFFF;
    auto it = std::find(texts.begin(), texts.end(), caption);
    if (it != texts.end()) return static_cast<uint16_t>(it - texts.begin());
    texts.push_back(caption);
    return static_cast<uint16_t>(texts.size() - 1);
  };
  std::string entries;
  for (size_t i = 0; i < f.Entries.size(); ++i) {
    const TORVDefEntry& e = *f.Entries[i];
    // The limits follow from the record layout: the name starts at byte 1 and must end before the
    // next field, at byte 128 or byte 59.
    size_t max_name = index2 ? 127 : 58;
    if (e.Name.size() > max_name) throw Exception("Entry name too long: " + e.Name);
    // A table slot is 256 bytes, one for the length and 255 for the text.
    if (e.Caption.size() > 255) throw Exception("Entry caption too long: " + e.Name);
    std::string r(index2 ? 139 : 68, '\0');
    r[0] = static_cast<char>(e.Name.size());
    std::memcpy(r.data() + 1, e.Name.data(), e.Name.size());
    if (index2) {
      r[128] = static_cast<char>(e.Mode);
      r[129] = static_cast<char>(e.Flag);
      r[130] = static_cast<char>(e.Kind);
      PutInt(r, 131, positions[i]);
      uint16_t t = text_index(e.Caption);
      r[135] = static_cast<char>(t & 0xFF);
      r[136] = static_cast<char>(t >> 8);
      r[137] = static_cast<char>(e.Value & 0xFF);
      r[138] = static_cast<char>(e.Value >> 8);
    } else {
      // The older record holds no mode, value or caption; bytes 61 to 63 keep the zero they were
      // created with.
      r[59] = static_cast<char>(e.Flag);
      r[60] = static_cast<char>(e.Kind);
      PutInt(r, 64, positions[i]);
    }
    entries += r;
  }
  if (index2) {
    uint32_t table = static_cast<uint32_t>(main.size());
    for (const auto& t : texts) {
      std::string slot(256, '\0');
      slot[0] = static_cast<char>(t.size());
      std::memcpy(slot.data() + 1, t.data(), t.size());
      main += slot;
    }
    AppendInt(main, table);
  }
  // Taken after the table offset was appended, so from format 36 on that offset lies in the four
  // bytes just before the first record. The file ends with `first`, from which the index can be
  // found. A split format 36 file with two entries and no captions has 8 header bytes, 4 for the
  // table offset, 278 of records and 4 at the end: 294.
  uint32_t first = static_cast<uint32_t>(main.size());
  main += entries;
  AppendInt(main, first);
  // The part files go first and the main file last, so a new index is not put in place before the
  // parts its offsets refer to.
  for (const auto& [object, content] : parts) ReplaceFile(folder + f.Library + "." + object + ".orvo", content);
  ReplaceFile(folder + f.Library + ".orv", main);
}
