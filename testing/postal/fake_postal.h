#pragma once
// The fake postal service: an HTTP server on 127.0.0.1 (ephemeral port) that
// answers from per-test scripts and records every request it receives.
//
//   FakePostal fp;
//   fp.On("GET", "/srorastro/v1/objetos/XX", FakeReply::Json(200, R"({"objetos":[]})"));
//   ... call the client with fp.BaseUrl() ...
//   EXPECT_EQ(fp.Requests().at(0).Header("Authorization"), "Bearer t0k3n");
//
// Requests nobody scripted are answered 404 with the body
// "no script for <METHOD> <path>".
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TestPki;

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
  FakeReply() = default;
  FakeReply(int status_code, std::string body_text = "", FakeHeaders header_lines = {})
      : status(status_code), body(std::move(body_text)), headers(std::move(header_lines)) {}

  int status = 200;
  std::string body;
  FakeHeaders headers;  // sent as given; Content-Type defaults to application/json
  bool gzip = false;    // send the body gzip-encoded with "Content-Encoding: gzip"
  // Announce this Content-Length but close the connection after the body
  // (set it above the body's size to send a short body).
  std::optional<size_t> content_length;
  bool chunked = false;  // no Content-Length: chunked transfer encoding
  std::chrono::milliseconds delay{0};  // wait before answering

  static FakeReply Json(int status, std::string body) { return FakeReply{status, std::move(body)}; }
  // A 302 pointing at `location`.
  static FakeReply Redirect(std::string location) {
    FakeReply r{302, ""};
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

struct FakeRequest {
  std::string method;
  std::string path;    // decoded path, with its leading "/"
  std::string query;   // raw text after "?", empty when none
  std::string target;  // the request target exactly as sent
  FakeHeaders headers;
  std::string body;    // a gzip-encoded request body arrives here decoded
  int remote_port = 0;  // the client's port: equal ports mean one reused connection

  // First value of a header (names compared ignoring case); empty when absent.
  std::string Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

class FakePostal {
public:
  FakePostal();                         // plain HTTP
  explicit FakePostal(const TestPki& pki);  // HTTPS with pki's server certificate
  ~FakePostal();
  FakePostal(const FakePostal&) = delete;
  FakePostal& operator=(const FakePostal&) = delete;

  // Scripts `method` `path` (a leading "/" is optional). A path with a "?"
  // matches path and query exactly, otherwise the path alone; a path ending in
  // "/*" answers every path below that folder that has no script of its own. A later script
  // for the same method and path replaces the earlier one.
  void On(const std::string& method, const std::string& path, FakeReply reply);
  // Replies in turn; the last one repeats.
  void On(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
  void On(const std::string& method, const std::string& path,
          std::function<FakeReply(const FakeRequest&)> handler);

  // "http://127.0.0.1:<port>/" ("https://..." in TLS mode).
  std::string BaseUrl() const;
  int Port() const;

  std::vector<FakeRequest> Requests() const;
  size_t RequestCount() const;
  // Forgets the scripts and the recorded requests.
  void Reset();

  // A loopback port nothing listens on.
  static int ClosedPort();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
