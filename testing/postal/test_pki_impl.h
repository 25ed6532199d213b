#pragma once
// The key material behind TestPki, for the fake's TLS server.
#include <openssl/types.h>

#include <string>

#include "testing/postal/test_pki.h"

struct TestPki::Impl {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;
  std::string dir;
  std::string ca_file;
  ~Impl();
};
