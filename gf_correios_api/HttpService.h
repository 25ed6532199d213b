#pragma once
// THttpService: one request of a handler to the postal REST API, with the
// carrier's connection data, Basic or Bearer authorization, the error status
// as HTTPException and the "CORREIOS_API" trace (secrets masked).
//
//   THttpService s;
//   s.Transportadora = carrier;  s.Filial = branch;       // branch when known
//   s.AuthKind = THttpService::kBearer;  s.TokenType = 1;
//   s.SetServiceURL("cep/v2/enderecos/" + EncodeUrlComponent(cep));
//   s.Headers.Add("Accept: application/json");
//   s.LoadConnectionData();
//   std::string reply;
//   s.Get(reply);        // or SetBody(...) and Post(reply)
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gf_correios_api/RESTClient.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"
#include "server/common/base/orvServerObjs.h"

// A POST answered with 300 to 599: the message is the reply body exactly, so
// callers can read the API's error envelope in it.
class HTTPException : public Exception {
public:
  HTTPException(std::string body, int status) : Exception(std::move(body)), Status(status) {}
  int Status;
};

class THttpService {
public:
  static constexpr int32_t kNotGiven = 2147483647;
  static constexpr uint8_t kBasic = 1;
  static constexpr uint8_t kBearer = 2;

  // `context`: the call's context; the running call's when none is given.
  explicit THttpService(ComPtr<IorvContext> context = {});
  ~THttpService();
  THttpService(const THttpService&) = delete;
  THttpService& operator=(const THttpService&) = delete;

  // Stores the path (relative to the base address) and sets FullURL.
  void SetServiceURL(std::string path);
  const std::string& ServiceURL() const { return ServiceURL_; }
  // Takes single-byte text and keeps its UTF-8 form.
  void SetBody(std::string_view text);
  const std::string& Body() const { return Body_; }

  // User, password, posting card and (when BaseURL is blank) the base address
  // from UTILS.OBTERDADOSCONEXAOAPI.
  void LoadConnectionData();
  // One request each; on failure `reply` holds the error's message and the
  // error is raised (HTTPException for a POST answered 300 to 599).
  void Post(std::string& reply);
  void Get(std::string& reply);
  // The bearer token of TOKEN.OBTERTOKEN.
  std::string GetToken(int32_t carrier, int token_kind, const std::string& posting_card, int32_t branch);

  std::unique_ptr<TRESTClient> Rest;  // exists only while a request runs
  std::string User;
  std::string Password;
  std::string PostingCard;
  int32_t Transportadora = kNotGiven;
  int32_t Filial = kNotGiven;
  std::string FullURL;
  TStringList Headers;  // complete header lines
  uint8_t AuthKind = 0;   // kBasic, kBearer, anything else: none
  uint8_t TokenType = 0;  // 0 user token, 1 posting-card token
  std::string BaseURL;    // ends in "/"

private:
  IorvContext* Context();
  void AddAuthorization();

  ComPtr<IorvContext> context_;
  std::string ServiceURL_;
  std::string Body_;
};
