#pragma once
// A list of Windows-1252 strings with the platform string list's rules:
// optional sorting (case-insensitive unless CaseSensitive), duplicate handling,
// an untyped object per item, and the comma / delimited / line text forms.
#include <string>
#include <string_view>
#include <vector>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const;
  const std::string& Strings(int index) const { return (*this)[index]; }
  void* Objects(int index) const;
  void SetObject(int index, void* object);

  // Sorted lists insert at the sorted place and honour Duplicates; returns the index
  // (or -1 when a duplicate was ignored).
  int Add(std::string_view s, void* object = nullptr);
  void Insert(int index, std::string_view s, void* object = nullptr);
  void Delete(int index);
  void Clear() { items_.clear(); }
  int IndexOf(std::string_view s) const;
  // Binary search of a sorted list: true when found; index is the match or the insertion place.
  bool Find(std::string_view s, int& index) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool cs);
  TDuplicates Duplicates = TDuplicates::dupIgnore;
  char Delimiter = ',';
  char QuoteChar = '"';
  // Split at the delimiter only; blanks stay inside items.
  bool StrictDelimiter = false;

  // Items separated by the delimiter or (unless StrictDelimiter) by blanks (bytes <= ' ');
  // quoted items may hold both.
  void SetDelimitedText(std::string_view text);
  std::string DelimitedText() const;
  void SetCommaText(std::string_view text);
  std::string CommaText() const;
  // One item per line (CR LF, LF or CR); the text form ends each line with CR LF.
  void SetText(std::string_view text);
  std::string Text() const;
  void LoadFromFile(const std::string& path);  // raises Exception when unreadable
  // False (the list unchanged) when unreadable: for files that may well be
  // missing, where raising and catching would be the common path.
  bool TryLoadFromFile(const std::string& path);

private:
  struct Item {
    std::string s;
    void* object;
  };
  int Compare(std::string_view a, std::string_view b) const;
  void Sort();
  void CheckIndex(int index) const;

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
};

// Double-quoted text with doubled inner quotes; stops at the closing quote (or the end).
// `pos` starts at the opening quote and ends past the closing one.
std::string ExtractQuotedStr(std::string_view text, size_t& pos, char quote = '"');
std::string QuotedStr(std::string_view s, char quote = '"');
