#pragma once
// Table-driven tokenizer of the expression language. A token is a kind, an
// offset and a length into the scanner's copy of the text; bookmarks let the
// parser look ahead and come back.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIntegerHashList;

// Token kinds. The numbers travel to the client, which reads them too.
enum TScanTokenKind : uint8_t {
  stComment = 1,
  stEnd = 2,
  stInvalid = 3,
  stHexNumber = 4,
  stIdentifier = 5,
  stInteger = 6,
  stKeyword = 7,
  stFloat = 8,
  stSymbol = 9,
  stString = 10,
  stOperator = 11,
  stLineComment = 12,
};

struct TScanToken {
  TScanTokenKind Kind = stEnd;
  int16_t KeywordIndex = -1;
  int32_t Start = 0;   // 0-based offset into the loaded text
  int32_t Length = 0;
};

using TScanCharSet = std::bitset<256>;

// A saved scanning state; the taker owns it.
class TScannerBookmark {
public:
  int32_t CommentDepth = 0;
  bool AtEof = false;
  bool SignAllowed = false;
  bool InComment = false;
  int32_t Position = 0;
  int32_t TokenStart = 0;
  size_t Current = 0;  // index of the current character
  size_t Last = 0;     // index one past the last character
};

class TCustomScanner {
public:
  TCustomScanner();
  virtual ~TCustomScanner();
  TCustomScanner(const TCustomScanner&) = delete;
  TCustomScanner& operator=(const TCustomScanner&) = delete;

  virtual void ResetToken();
  virtual bool TokenIs(const TScanToken& token, std::string_view word) const;
  virtual bool TokenMatches(const TScanToken& token, std::string_view word, int count) const;
  virtual std::string GetTokenText(const TScanToken& token) const;

  // Identifier characters become A-Z, a-z and every character of `extra`.
  void SetIdentChars(std::string_view extra);
  // The symbol characters become exactly `chars`.
  void SetSymbolChars(std::string_view chars);
  const TScanCharSet& IdentChars() const { return ident_; }
  const TScanCharSet& SymbolChars() const { return symbols_; }

  // Loads a copy of `text` and starts scanning at its first character. The
  // prefixes and the operator text are read from the settings here.
  void SetSource(std::string_view text);
  const std::string& Source() const { return text_; }

  // False, with kind stEnd and an empty span, when no token remains.
  bool NextToken(TScanToken& token);

  std::unique_ptr<TScannerBookmark> GetBookmark() const;
  void GotoBookmark(const TScannerBookmark& bookmark);

  // Identifiers spelled like one of these (any ASCII case) scan as stKeyword.
  const std::vector<std::string>& Keywords() const { return keywords_; }
  void SetKeywords(std::vector<std::string> words);

  bool SignAllowed() const { return sign_allowed_; }
  int32_t Position() const { return pos_; }

  // Settings; changed before SetSource.
  bool DigitsInIdentifiers = true;
  std::string LineCommentMarker = "//";
  std::string CommentOpen = "{";
  std::string CommentClose = "}";
  std::string HexPrefix = "$";
  std::string IdentPrefix = "#";
  std::string OperatorText = "+<>-*/\\><=andornot";

private:
  int Step(int state, unsigned char c);
  void Advance(size_t n = 1);
  bool At(std::string_view marker) const;
  unsigned char Peek(size_t ahead) const;
  void RebuildKeywordIndex();
  void AfterToken(TScanToken& token);

  TScanCharSet ident_;
  TScanCharSet symbols_;
  std::vector<std::string> keywords_;
  bool keywords_stale_ = false;
  // Keyword text (any ASCII case) to its index; none while there are no keywords.
  std::unique_ptr<TIntegerHashList> keyword_index_;

  std::string text_;
  size_t cur_ = 0;
  int32_t pos_ = 0;
  int32_t token_start_ = 0;
  int32_t depth_ = 0;
  bool eof_ = false;
  bool sign_allowed_ = false;
  bool in_comment_ = false;
  int hex_prefix_ = '$';
  int ident_prefix_ = -1;  // none
  std::string sign_text_;  // operator text followed by ",("
};

// The scanner the expression parser creates; no behaviour of its own.
class TSequentialScanner : public TCustomScanner {};
