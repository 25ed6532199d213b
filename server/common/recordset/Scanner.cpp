/*
 * Splits a text into tokens with a state machine that looks at one character at a time. SetSource
 * copies the text and fixes the settings for it; NextToken then calls Step until a final state is
 * reached, trims the delimiters of strings and block comments, and lets AfterToken recognise
 * keywords. AfterToken also decides whether a following plus or minus may begin a number, so the
 * tokens must be read in order. Tokens hold only offsets into the copied text, so their text has
 * to be fetched before the next SetSource.
 */
#include "server/common/recordset/Scanner.h"

#include <array>

#include "platform/rtl/exception.h"
#include "server/common/support/GHash.h"

namespace {

// States of the machine; the final ones map to a token kind.
enum : int {
  sStart = 0,
  sIdent = 1,
  sIdentDone = 2,
  sInteger = 3,
  sIntegerDone = 4,
  sFraction = 5,
  sFloatDone = 6,
  sQuoted = 7,
  sStringDone = 8,
  sDoubleQuoted = 9,
  sSymbolDone = 10,
  sLineComment = 11,
  sCommentDone = 12,
  sAfterZero = 13,
  sHexDigits = 14,
  sHexDone = 15,
  sAfterHexPrefix = 16,
  sLineCommentDone = 17,
  sCommentBody = 18,
  sOperatorDone = 19,
  sOperator = 20,
  sInvalid = 29,
  sEnd = 30,
  sStateCount = 31,
};

// An entry left at 0 marks a state that is still under way, and NextToken keeps stepping on it. A
// new final state therefore needs an entry here, or its token never ends.
constexpr auto kFinalKind = [] {
  std::array<uint8_t, sStateCount> k{};
  k[sIdentDone] = stIdentifier;
  k[sIntegerDone] = stInteger;
  k[sFloatDone] = stFloat;
  k[sStringDone] = stString;
  k[sSymbolDone] = stSymbol;
  k[sCommentDone] = stComment;
  k[sHexDone] = stHexNumber;
  k[sLineCommentDone] = stLineComment;
  k[sOperatorDone] = stOperator;
  k[sInvalid] = stInvalid;
  k[sEnd] = stEnd;
  return k;
}();

// Folds ASCII letters only, whatever the locale; other bytes are compared as they are.
constexpr unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr bool IsBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

TCustomScanner::TCustomScanner() { SetIdentChars(""); }

TCustomScanner::~TCustomScanner() = default;

// Replaces the whole set, with the letters always in it. A digit passed in extra can also begin an
// identifier, since Step tests this set before it tests for numbers.
void TCustomScanner::SetIdentChars(std::string_view extra) {
  ident_.reset();
  for (int c = 'A'; c <= 'Z'; ++c) ident_.set(c);
  for (int c = 'a'; c <= 'z'; ++c) ident_.set(c);
  for (char c : extra) ident_.set(static_cast<unsigned char>(c));
}

void TCustomScanner::SetSymbolChars(std::string_view chars) {
  symbols_.reset();
  for (char c : chars) symbols_.set(static_cast<unsigned char>(c));
}

void TCustomScanner::SetKeywords(std::vector<std::string> words) {
  keywords_ = std::move(words);
  // The index is rebuilt by the next SetSource, so new words do not affect a text already being
  // scanned.
  keywords_stale_ = true;
}

void TCustomScanner::RebuildKeywordIndex() {
  keyword_index_.reset();
  keywords_stale_ = false;
  // With no words the index stays null, which AfterToken takes as having no keywords.
  if (keywords_.empty()) return;
  keyword_index_ = std::make_unique<TIntegerHashList>(static_cast<int>(keywords_.size()));
  keyword_index_->CaseMode = THashList::hlCaseInsensitive;
  keyword_index_->DuplicatePolicy = THashList::hdIgnore;  // the first spelling keeps its index
  for (size_t i = 0; i < keywords_.size(); ++i)
    keyword_index_->Add(keywords_[i], static_cast<int32_t>(i));
}

void TCustomScanner::SetSource(std::string_view text) {
  if (keywords_stale_) RebuildKeywordIndex();
  // The prefixes and OperatorText are read here once, so a change to them waits for the next
  // SetSource. The comment markers are read afresh at each step.
  hex_prefix_ = HexPrefix.empty() ? '$' : static_cast<unsigned char>(HexPrefix[0]);
  ident_prefix_ = IdentPrefix.empty() ? -1 : static_cast<unsigned char>(IdentPrefix[0]);
  sign_text_ = OperatorText + ",(";
  text_.assign(text);
  cur_ = 0;
  // Nothing stands before the first token, so a text starting with "-5" gives one integer.
  sign_allowed_ = true;
  in_comment_ = false;
  ResetToken();
}

void TCustomScanner::ResetToken() {
  depth_ = 0;
  eof_ = false;
  pos_ = 0;
}

void TCustomScanner::Advance(size_t n) {
  cur_ += n;
  pos_ += static_cast<int32_t>(n);
  // Only a move sets eof_, so an empty text starts with it false; Step then returns sInvalid for
  // the zero character and NextToken turns that into stEnd.
  if (cur_ >= text_.size()) eof_ = true;
}

unsigned char TCustomScanner::Peek(size_t ahead) const {
  size_t i = cur_ + ahead;
  return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
}

// An empty marker never matches, so leaving a comment marker empty turns that kind of comment off.
bool TCustomScanner::At(std::string_view marker) const {
  return !marker.empty() && cur_ + marker.size() <= text_.size() && text_.compare(cur_, marker.size(), marker) == 0;
}

// Takes one transition. A branch that returns without Advance leaves the character for the next
// state or the next token.
int TCustomScanner::Step(int state, unsigned char c) {
  switch (state) {
    case sStart:
      // Set again after each blank, so leading blanks stay outside the token.
      token_start_ = pos_;
      if (eof_) return sEnd;
      if (ident_.test(c)) {
        Advance();
        return sIdent;
      }
      if (c == '"') {
        Advance();
        return sDoubleQuoted;
      }
      if (c == '\'') {
        Advance();
        return sQuoted;
      }
      if (c == '0') {
        Advance();
        return sAfterZero;
      }
      if (c >= '1' && c <= '9') {
        Advance();
        return sInteger;
      }
      if (c == '<' || c == '=' || c == '>' || c == '|') {
        // The character is left in place for sOperator to read. Listed as a symbol, it stands
        // alone instead: "<=" then gives two tokens.
        if (!symbols_.test(c)) return sOperator;
        Advance();
        return sSymbolDone;
      }
      if (c == hex_prefix_) {
        Advance();
        return sAfterHexPrefix;
      }
      if (IsBlank(c)) {
        Advance();
        return sStart;
      }
      // Comment markers come before signs and symbols, so "--" as a marker is not split into two
      // minus signs. A marker starting with a character handled above, such as a letter or "<", is
      // not reached.
      if (At(LineCommentMarker)) {
        Advance(LineCommentMarker.size());
        return sLineComment;
      }
      if (At(CommentOpen)) {
        depth_ = 1;
        Advance(CommentOpen.size());
        return sCommentBody;
      }
      // In "(-1" the sign joins the number; in "a-1" it does not, because an identifier normally
      // leaves sign_allowed_ false.
      if ((c == '+' || c == '-') && IsDigit(Peek(1)) && sign_allowed_) {
        Advance();
        return sInteger;
      }
      Advance();
      return symbols_.test(c) ? sSymbolDone : sInvalid;

    case sIdent:
      // The prefix ends a name even when it is an identifier character: with "@" as both, "a@b"
      // gives "a" and "@b".
      if (ident_prefix_ >= 0 && c == ident_prefix_) return sIdentDone;
      if (ident_.test(c) || (DigitsInIdentifiers && IsDigit(c))) {
        Advance();
        return sIdent;
      }
      return sIdentDone;

    case sInteger:
      if (IsDigit(c)) {
        Advance();
        return sInteger;
      }
      // The point is taken only with a digit after it, so "1." gives the integer 1 and leaves the
      // point.
      if (c == '.' && IsDigit(Peek(1))) {
        Advance();
        return sFraction;
      }
      return sIntegerDone;

    case sFraction:
      if (IsDigit(c)) {
        Advance();
        return sFraction;
      }
      return sFloatDone;

    case sQuoted:
      if (c == '\'') {
        Advance();
        return sStringDone;
      }
      // A single-quoted string must close on its own line, while a double-quoted one may span
      // lines. The line break is not consumed.
      if (c == 0 || c == '\n' || c == '\r') return sInvalid;
      Advance();
      return sQuoted;

    case sDoubleQuoted:
      if (c == '"') {
        Advance();
        return sStringDone;
      }
      if (c == 0) return sInvalid;
      Advance();
      return sDoubleQuoted;

    case sLineComment:
      Advance();
      // The line end belongs to the token; of a CR LF pair only the CR does, and the LF is skipped
      // as a blank.
      return c == '\r' || c == '\n' ? sLineCommentDone : sLineComment;

    case sAfterZero:
      if (c == '.') {
        Advance();
        return sFraction;
      }
      if (IsDigit(c)) {
        Advance();
        return sInteger;
      }
      if (c == 'x' || c == 'X') {
        Advance();
        return sHexDigits;
      }
      return sIntegerDone;

    case sHexDigits:
      if (IsHexDigit(c)) {
        Advance();
        return sHexDigits;
      }
      if (symbols_.test(hex_prefix_)) {
        // The token shrinks back to its first character, a symbol.
        size_t back = static_cast<size_t>(pos_ - token_start_ - 1);
        // For "$1F" with "$" also a symbol, pos_ is 3 and back is 2, so "$" is returned and
        // scanning resumes at "1".
        cur_ -= back;
        pos_ = token_start_ + 1;
        // Reading the digits may have reached the end; a stale eof_ would make the next token
        // stEnd.
        eof_ = cur_ >= text_.size();
        return sSymbolDone;
      }
      return sHexDone;

    case sAfterHexPrefix:
      if (IsHexDigit(c)) {
        Advance();
        return sHexDigits;
      }
      if (symbols_.test(hex_prefix_)) return sSymbolDone;
      Advance();
      return sInvalid;

    case sCommentBody:
      if (At(CommentClose)) {
        // Comments nest: with braces as markers, "{a{b}c}" takes depth_ through 1, 2, 1, 0 and is
        // one token.
        if (--depth_ == 0) {
          Advance(CommentClose.size());
          return sCommentDone;
        }
        Advance();
        return sCommentBody;
      }
      if (At(CommentOpen)) ++depth_;
      Advance();
      return sCommentBody;

    case sOperator:
      Advance();
      if (c == '<') {
        // Peek(0) is already the second character, since cur_ has moved on, while c is still the
        // first.
        if (Peek(0) == '=' || Peek(0) == '>') Advance();
      } else if (c == '>') {
        if (Peek(0) == '=') Advance();
      } else if (c == '|') {
        if (Peek(0) == '|') Advance();
      }
      return sOperatorDone;

    default:
      return sInvalid;
  }
}

bool TCustomScanner::NextToken(TScanToken& token) {
  int state = sStart;
  uint8_t kind = 0;
  bool atEnd = false;
  do {
    // At the end of the text one more step runs with a zero character, which closes a name or
    // number touching the end, such as "12".
    atEnd = cur_ >= text_.size();
    unsigned char c = atEnd ? 0 : static_cast<unsigned char>(text_[cur_]);
    state = Step(state, c);
    kind = kFinalKind[state];
  } while (kind == 0 && !atEnd);
  // A token cut off by the end of the text is dropped. A NUL byte inside the
  // text is an ordinary invalid character, so it cannot hide what follows it.
  if (atEnd && (kind == 0 || kind == stInvalid)) kind = stEnd;

  token.KeywordIndex = -1;
  token.Kind = static_cast<TScanTokenKind>(kind);
  if (kind == stEnd) {
    token.Start = 0;
    token.Length = 0;
    return false;
  }
  token.Start = token_start_;
  token.Length = pos_ - token_start_;
  if (kind == stString) {
    // The quotes are cut off: 'abc' at 0 goes from start 0, length 5 to start 1, length 3. An
    // empty string keeps its kind with length 0.
    token.Start += 1;
    token.Length -= 2;
  } else if (kind == stComment) {
    token.Start += static_cast<int32_t>(CommentOpen.size());
    token.Length -= static_cast<int32_t>(CommentOpen.size() + CommentClose.size());
  }
  if (token.Start < 0 || token.Length < 0 || static_cast<size_t>(token.Start) + token.Length > text_.size())
    throw Exception("Inconsistent Parse");
  AfterToken(token);
  return true;
}

void TCustomScanner::AfterToken(TScanToken& token) {
  int32_t index = 0;
  if (token.Kind == stIdentifier && keyword_index_ &&
      keyword_index_->Find(std::string_view(text_).substr(token.Start, token.Length), index)) {
    token.Kind = stKeyword;
    token.KeywordIndex = static_cast<int16_t>(index);
  }
  switch (token.Kind) {
    // A sign after a keyword may begin a number, while after a value it stays apart: "3-1" gives
    // three tokens.
    case stKeyword: sign_allowed_ = true; break;
    case stComment:
    case stInteger:
    case stFloat:
    case stString:
    case stLineComment: sign_allowed_ = false; break;
    default: {
      std::string_view t = std::string_view(text_).substr(token.Start, token.Length);
      // Any token found within sign_text_ counts, so "," and "(" always let a signed number
      // follow.
      sign_allowed_ = !t.empty() && sign_text_.find(t) != std::string::npos;
    }
  }
}

std::string TCustomScanner::GetTokenText(const TScanToken& token) const {
  if (token.Kind == stEnd || token.Start < 0 || token.Length <= 0 || static_cast<size_t>(token.Start) >= text_.size())
    return {};
  return text_.substr(token.Start, token.Length);
}

bool TCustomScanner::TokenIs(const TScanToken& token, std::string_view word) const {
  return static_cast<size_t>(token.Length) == word.size() && TokenMatches(token, word, token.Length);
}

// Compares count characters from the token's start without looking at its length, so it can test a
// beginning; TokenIs checks the length first. A word shorter than count is padded with zeros.
bool TCustomScanner::TokenMatches(const TScanToken& token, std::string_view word, int count) const {
  for (int i = 0; i < count; ++i) {
    size_t at = static_cast<size_t>(token.Start) + i;
    if (token.Start < 0 || at >= text_.size()) break;
    unsigned char w = static_cast<size_t>(i) < word.size() ? static_cast<unsigned char>(word[i]) : 0;
    if (Upper(static_cast<unsigned char>(text_[at])) != Upper(w)) return false;
  }
  return true;
}

// Holds the scanning position and flags but not the text or settings, so it is meaningful only
// until the next SetSource.
std::unique_ptr<TScannerBookmark> TCustomScanner::GetBookmark() const {
  auto b = std::make_unique<TScannerBookmark>();
  b->CommentDepth = depth_;
  b->AtEof = eof_;
  b->SignAllowed = sign_allowed_;
  b->InComment = in_comment_;
  b->Position = pos_;
  b->TokenStart = token_start_;
  b->Current = cur_;
  b->Last = text_.size();
  return b;
}

void TCustomScanner::GotoBookmark(const TScannerBookmark& b) {
  depth_ = b.CommentDepth;
  eof_ = b.AtEof;
  // Restored with the position, because otherwise a "-1" after the bookmark could be split
  // differently the second time.
  sign_allowed_ = b.SignAllowed;
  in_comment_ = b.InComment;
  pos_ = b.Position;
  token_start_ = b.TokenStart;
  cur_ = b.Current;
}
