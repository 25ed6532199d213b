/*
 * Supports the gateway's methods with tracing, masking of credentials, reading of service failures
 * and calls to the UTILS server methods. Text bound for a log can go through MaskAuthorization for
 * request headers and MaskTokenMember for replies, both of which leave the rest of the text as it
 * was. Failures are read in three ways: ReadErrorEnvelope parses the JSON, ApiFailureMessage cuts
 * the message out of raw text, and HttpFailureText shortens an HTML page. Connection data and
 * error logging go through command texts that call server methods by name, so parameter names
 * there must match those methods.
 */
#include "gf_correios_api/gateway_utils.h"

#include "gf_correios_api/HttpService.h"
#include "platform/json/JSON.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvLog.h"

namespace {
// Passed to WriteLog as its level by DebugOutput, where the trace functions pass 0.
constexpr int kDebugOutputLevel = 3;
}  // namespace

void TraceLine(const std::string& label, const std::string& text) {
  WriteLog(0, label + ": " + text, kCorreiosApiTrace);
}

void TraceExceptLine(const std::string& label, const std::string& text) {
  WriteLog(0, label + ": " + text, kCorreiosApiTrace);
}

void DebugOutput(const std::string& text) { WriteLog(kDebugOutputLevel, text, kCorreiosApiTrace); }

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Takes one line without its line break; lines with another header name or no colon come back
// unchanged. "Authorization: Basic abc" keeps everything up to "Basic", then gets a space and the
// mask.
std::string MaskHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !SameText(Trim(line.substr(0, colon)), "Authorization"))
    return std::string(line);
  size_t p = colon + 1;
  while (p < line.size() && IsBlank(line[p])) ++p;
  size_t word_end = p;
  while (word_end < line.size() && !IsBlank(line[word_end])) ++word_end;
  // With a scheme word the credentials follow it; a bare value is masked whole.
  const bool has_scheme = word_end < line.size();
  return std::string(line.substr(0, has_scheme ? word_end : p)) + (has_scheme ? " " : "") + kSecretMask;
}
}  // namespace

std::string MaskAuthorization(std::string_view headers) {
  std::string out;
  size_t start = 0;
  // The bound includes the size itself, so text ending in a line break gets one last pass over an
  // empty line and leaves through the break below.
  while (start <= headers.size()) {
    size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    out += MaskHeaderLine(headers.substr(start, end - start));
    if (end == headers.size()) break;
    size_t next = end + 1;
    if (headers[end] == '\r' && next < headers.size() && headers[next] == '\n') ++next;
    out += headers.substr(end, next - end);
    start = next;
  }
  return out;
}

// Works on the raw text instead of parsing it, so a cut or malformed reply is masked too. Only
// string values are replaced: {"token":"abc","x":1} keeps its quotes and the x member, while abc
// becomes the mask.
std::string MaskTokenMember(std::string_view reply) {
  static constexpr std::string_view kKey = "\"token\"";
  std::string out;
  size_t from = 0;
  while (true) {
    size_t key = reply.find(kKey, from);
    if (key == std::string_view::npos) break;
    size_t p = key + kKey.size();
    while (p < reply.size() && (IsBlank(reply[p]) || reply[p] == '\r' || reply[p] == '\n')) ++p;
    // Here "token" was a value and not a member name, so it is copied and the search goes on
    // behind it.
    if (p >= reply.size() || reply[p] != ':') {
      out += reply.substr(from, p - from);
      from = p;
      continue;
    }
    ++p;
    while (p < reply.size() && (IsBlank(reply[p]) || reply[p] == '\r' || reply[p] == '\n')) ++p;
    // A null, number or other unquoted value is copied as it stands.
    if (p >= reply.size() || reply[p] != '"') {
      out += reply.substr(from, p - from);
      from = p;
      continue;
    }
    // The value runs to the next quote that no backslash escapes (or to the end
    // of a cut reply).
    size_t q = p + 1;
    while (q < reply.size() && reply[q] != '"') q += reply[q] == '\\' ? 2 : 1;
    // Copies up to and including the opening quote. The closing quote is left for the next copy,
    // because from is set to its position.
    out += reply.substr(from, p + 1 - from);
    out += kSecretMask;
    // Skipping an escape can carry q one past the end when the reply is cut right after a
    // backslash; without the limit the next substr would throw.
    from = std::min(q, reply.size());
  }
  out += reply.substr(from);
  return out;
}

// Joins the pair with a colon before encoding: user "ab" and password "c" give "ab:c", encoded as
// YWI6Yw==. The line carries no line break.
std::string BasicAuthorizationLine(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Authorization: Basic " + Base64Encode(pair);
}

// Drops tabs and line breaks as well, without putting a space in their place. The cast matters
// where char is signed: accented bytes would be negative and be dropped too.
std::string RemoveControlChars(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out += c;
  return out;
}

// Redirects count as errors: 299 is false, 300 and 599 are true. A status of 0 is false, so it has
// to be checked separately.
bool IsHttpErrorStatus(int status) { return status >= 300 && status <= 599; }

std::string TApiErrorEnvelope::MessagesText() const {
  std::string out;
  // The separator depends on the text so far, so empty leading messages leave no blank line: ""
  // and "b" give just "b".
  for (const auto& m : Msgs) out += (out.empty() ? "" : "\n") + m;
  return out;
}

namespace {
std::string ScalarText(const TJSONbase* node) {
  if (!node) return {};
  switch (node->GetKind()) {
    case jkNull: return {};
    case jkList:
    case jkObject: return node->GetText();
    default: return VarToStr(node->GetValue());
  }
}
}  // namespace

// Returns nothing for text that doesn't parse, a root that is no object, or a missing msgs member.
// A null msgs still gives an envelope, with an empty list, and a single value becomes a list of
// one.
std::optional<TApiErrorEnvelope> ReadErrorEnvelope(std::string_view reply) {
  try {
    std::unique_ptr<TJSONarray> root = ParseJSON(Utf8ToSingleByte(reply));
    if (!root || root->GetKind() != jkObject) return std::nullopt;
    const TJSONbase* msgs = root->GetField("msgs");
    if (!msgs) return std::nullopt;
    TApiErrorEnvelope e;
    if (msgs->GetKind() == jkList) {
      for (int i = 0; i < msgs->GetCount(); ++i) e.Msgs.push_back(ScalarText(msgs->GetItem(i)));
    } else if (msgs->GetKind() != jkNull) {
      e.Msgs.push_back(ScalarText(msgs));
    }
    e.Date = ScalarText(root->GetField("date"));
    e.Path = ScalarText(root->GetField("path"));
    e.Method = ScalarText(root->GetField("method"));
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

// The card is sent as a JSON string and not as a number, which keeps leading zeros: 0012 gives
// {"numero": "0012"}.
std::string PostingCardBody(std::string_view card) {
  TJsonTextBuffer text;
  text.Put("{\"numero\": ");
  WriteJSONString(text, card);
  text.Put('}');
  return text.Take();
}

std::optional<TApiConnectionData> ReadConnectionData(IorvContext* context, const Variant& carrier,
                                                     const Variant& branch) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("TRANSPORTADORA", carrier);
  // Bound null, the optional clause drops out (an unbound name would take the
  // calling method's own FILIAL).
  cmd->SetParam("FILIAL", VarHasValue(branch) ? branch : Variant::Null());
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.OBTERDADOSCONEXAOAPI(TRANSPORTADORA=:TRANSPORTADORA "
           "[,FILIAL=:FILIAL])");
  cmd->First();
  if (cmd->Eof()) return std::nullopt;
  // Filled by position, so the order here must follow the members of TApiConnectionData. Only the
  // first row is read.
  return TApiConnectionData{cmd->GetText("URL_BASE"), cmd->GetText("USUARIO"), cmd->GetText("SENHA"),
                            cmd->GetText("CARTAO_POSTAGEM"), cmd->GetText("NUM_CONTRATO")};
}

// Accepts a plain field or a nested data set with one ITEM per row. A missing field, or a nested
// set without ITEM, gives empty text.
std::string FieldTextOrItems(IorvData* data, const std::string& field, std::string_view separator) {
  const int index = data->FieldIndex(field);
  if (index < 0) return {};
  if (!data->IsDataField(index)) return data->GetText(field);
  ComPtr<IorvData> items = data->GetDataField(field);
  std::string out;
  if (!items || items->FieldIndex("ITEM") < 0) return out;
  // A flag instead of a test for empty output, so an empty first item still gets its separator: ""
  // and "b" with ";" give ";b".
  bool first = true;
  for (items->First(); !items->Eof(); items->Next()) {
    if (!first) out += separator;
    out += items->GetText("ITEM");
    first = false;
  }
  return out;
}

int32_t IntegerParamOr(const Variant& value, int32_t fallback) {
  if (value.Type() == VarType::Integer || value.Type() == VarType::Int64) return static_cast<int32_t>(value.AsInt64());
  // Callers that pass every value as text (the command line, text macros) mean
  // the same carrier by "10" as by 10.
  if (value.IsString()) return StrToIntDef(Trim(value.AsString()), fallback);
  return fallback;
}

// The opening marker must match exactly, without spaces. {"msgs":["CEP invalido"]} has it at 1, so
// the text starts at 10 and gives CEP invalido. Without the marker the input is returned
// unconverted.
std::string ApiFailureMessage(const std::string& failure) {
  static const std::string kOpen = "\"msgs\":[\"";
  const size_t open = failure.find(kOpen);
  if (open == std::string::npos) return failure;
  const size_t start = open + kOpen.size();
  // The closing text is searched from the start of the whole text, as the
  // envelope's producers have always been read.
  const size_t close = failure.find("\"]");
  const size_t end = close == std::string::npos || close < start ? failure.size() : close;
  return Utf8ToSingleByte(failure.substr(start, end - start));
}

std::string HttpFailureText(int status, std::string_view body) {
  const std::string trimmed = Trim(body);
  if (!trimmed.empty() && trimmed.front() != '<') return std::string(body);
  // The title when the page has one, else the text between its tags.
  std::string text;
  // Used only for searching. Positions found in it are applied to trimmed, so lower-casing must
  // not change the length.
  const std::string lower = LowerCase(trimmed);
  const size_t title = lower.find("<title>");
  const size_t title_end = title == std::string::npos ? std::string::npos : lower.find("</title>", title);
  const std::string_view source =
      title_end != std::string::npos ? std::string_view(trimmed).substr(title + 7, title_end - title - 7) : trimmed;
  bool in_tag = false, blank = false;
  for (char c : source) {
    if (c == '<') in_tag = true;
    if (in_tag) {
      if (c == '>') in_tag = false, blank = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    // Blanks and tags are only noted and written before the next visible character, so runs shrink
    // to one space and none is left at either end.
    if (blank && !text.empty()) text += ' ';
    blank = false;
    text += c;
  }
  // "503 Service Unavailable" is read once, not as "HTTP 503: 503 ...".
  const std::string code = std::to_string(status);
  if (text.compare(0, code.size() + 1, code + " ") == 0) text.erase(0, code.size() + 1);
  constexpr size_t kLongest = 120;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return "HTTP " + code + (text.empty() ? std::string() : ": " + Utf8ToSingleByte(text));
}

void SaveGatewayErrorLog(IorvContext* context, const std::string& message, const std::string& origin,
                         const std::string& document) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("MENSAGEM", message);
  cmd->SetParam("PROCESSO_ORIGEM", origin);
  // Without a document the parameter is left out of the call text altogether, not passed as empty.
  if (document.empty()) {
    cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.SALVARLOGERRO(MENSAGEM=:MENSAGEM, "
             "PROCESSO_ORIGEM=:PROCESSO_ORIGEM) AUTO;");
    return;
  }
  cmd->SetParam("DOCUMENTO", document);
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.SALVARLOGERRO(MENSAGEM=:MENSAGEM, "
           "PROCESSO_ORIGEM=:PROCESSO_ORIGEM, DOCUMENTO=:DOCUMENTO) AUTO;");
}

// Prepares the service for a bearer call but sends nothing. With kNoBranch, Filial keeps the value
// it had.
void UseCardBearer(THttpService& service, int32_t carrier, int32_t branch) {
  service.Transportadora = carrier;
  if (branch != kNoBranch) service.Filial = branch;
  service.AuthKind = THttpService::kBearer;
  service.TokenType = 1;
  service.Headers.Add("Accept: application/json");
  service.Headers.Add("Content-Type: application/json");
}
