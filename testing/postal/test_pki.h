#pragma once
// Certificates made at test time: a certificate authority and one server
// certificate it signed, for the TLS mode of the fake postal service.
#include <memory>
#include <string>
#include <vector>

class TestPki {
public:
  // `server_names`: the DNS names and IP addresses the server certificate is for.
  explicit TestPki(std::vector<std::string> server_names = {"127.0.0.1", "localhost"});
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The authority's certificate as a PEM file (in a private folder that lives
  // as long as this object): what a client is told to trust.
  const std::string& CAFile() const;

  struct Impl;
  const Impl& Material() const { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};
