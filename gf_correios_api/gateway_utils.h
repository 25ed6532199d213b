#pragma once
// Small pieces every handler of the REST gateway shares: the "CORREIOS_API"
// trace with its masking, authorization lines, the one percent-encoder for
// values that enter an address, the API's error envelope, the card body and the
// carrier's connection data (branch settings first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"

class THttpService;

// Trace category of the gateway's requests and replies.
inline constexpr const char* kCorreiosApiTrace = "CORREIOS_API";
// What traces and reports show in place of a secret.
inline constexpr const char* kSecretMask = "********";

// One trace line "label: text", always written (level 0).
void TraceLine(const std::string& label, const std::string& text);
// The same, for lines written while an exception is handled.
void TraceExceptLine(const std::string& label, const std::string& text);

// A debugger-output line: a verbose line of the same trace, written only when
// the call's log level admits it.
void DebugOutput(const std::string& text);

// Header text with the value of every "Authorization" line masked; the scheme
// word ("Basic", "Bearer") and all other lines stay.
std::string MaskAuthorization(std::string_view headers);
// A reply (JSON or not) with the value of every "token" member masked.
std::string MaskTokenMember(std::string_view reply);

// "Authorization: Basic " and the Base64 of user, ":" and password, byte for byte.
std::string BasicAuthorizationLine(std::string_view user, std::string_view password);
// Drops every character below 32 (a stored user name may end in a line break).
std::string RemoveControlChars(std::string_view text);

// True for 300 up to and including 599.
bool IsHttpErrorStatus(int status);

// The postal API's error envelope {"msgs": [...], "date": ..., "path": ...,
// "method": ...}; texts in the single-byte code page.
struct TApiErrorEnvelope {
  std::vector<std::string> Msgs;
  std::string Date;
  std::string Path;
  std::string Method;
  // The messages, one per line.
  std::string MessagesText() const;
};
// The envelope of a reply (UTF-8), or nothing when the reply is not a JSON
// object with a "msgs" member. Never raises.
std::optional<TApiErrorEnvelope> ReadErrorEnvelope(std::string_view reply);

// The body that binds a token to a posting card: {"numero": "<card>"}, the card
// written as a JSON string.
std::string PostingCardBody(std::string_view card);

// A carrier's API settings as UTILS.OBTERDADOSCONEXAOAPI answers them: the
// branch's row when the branch has one, else the carrier's.
struct TApiConnectionData {
  std::string BaseURL;
  std::string User;
  std::string Password;
  std::string PostingCard;
  std::string ContractNumber;
};
// Asks UTILS.OBTERDADOSCONEXAOAPI through the host; `branch` is sent only when
// it has a value. Nothing when the carrier has no settings row.
std::optional<TApiConnectionData> ReadConnectionData(IorvContext* context, const Variant& carrier,
                                                     const Variant& branch);

// A field's text; a nested list of values (the internal array types) as its
// items joined by `separator`.
std::string FieldTextOrItems(IorvData* data, const std::string& field, std::string_view separator);

// A carrier or branch code that is not given.
inline constexpr int32_t kNoBranch = -2147483647;

// A parameter as an integer: an integer value or the text of one; `fallback` otherwise.
int32_t IntegerParamOr(const Variant& value, int32_t fallback);

// The first message of the API's error list inside a failure text, converted to
// the single-byte code page; the whole text when it holds no such list.
std::string ApiFailureMessage(const std::string& failure);

// What an error status with a web page (or no body) says, readable in a log:
// "HTTP <status>: <page title or its first words>" in the single-byte code
// page; any other body (the API's JSON, plain text) is returned unchanged.
std::string HttpFailureText(int status, std::string_view body);

// Stores a failure through UTILS.SALVARLOGERRO (committed on its own, so it
// survives the failed call); `document` is sent only when not empty.
void SaveGatewayErrorLog(IorvContext* context, const std::string& message, const std::string& origin,
                         const std::string& document = "");

// A request with the posting card's bearer token and the JSON header lines
// "Accept: application/json" and "Content-Type: application/json", for
// `carrier` and, unless it is kNoBranch, `branch`.
void UseCardBearer(THttpService& service, int32_t carrier, int32_t branch);
