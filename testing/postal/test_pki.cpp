/*
 * Builds a throwaway certificate chain with OpenSSL: a self-signed authority, then a server
 * certificate signed with the authority's key. The authority comes first because the server
 * certificate takes its issuer name, key identifier and signature from it. Its certificate is then
 * written as PEM into a new folder, which the destructor removes. Keys and certificates are stored
 * in Impl as soon as they are made, so its destructor frees them even when a later step of the
 * constructor throws.
 */
#include "testing/postal/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/postal/test_pki_impl.h"

namespace {

// Shared by authority names and serial numbers: the first TestPki takes 1000 for its name, 1001
// for the authority's serial and 1002 for the server's.
std::atomic<long> g_serial{1000};

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("test PKI: ") + what); }

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) Fail("cannot make a key");
  return key;
}

// The context lets "hash" read the public key of cert and "keyid" read the subject key identifier
// of issuer. So the key must be set before this call, and a self-signed certificate needs its
// subject key identifier added before its authority key identifier.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& common_name) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), g_serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  // The certificate takes its own reference, so the caller still has to free key.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

bool IsIpAddress(const std::string& s) { return s.find_first_not_of("0123456789.") == std::string::npos; }

}  // namespace

TestPki::TestPki(std::vector<std::string> server_names) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  const long id = g_serial++;

  m.ca_key = NewKey();
  m.ca_cert = NewCertificate(m.ca_key, "Fake postal test CA " + std::to_string(id));
  X509_set_issuer_name(m.ca_cert, X509_get_subject_name(m.ca_cert));
  AddExtension(m.ca_cert, m.ca_cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(m.ca_cert, m.ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(m.ca_cert, m.ca_cert, NID_subject_key_identifier, "hash");
  AddExtension(m.ca_cert, m.ca_cert, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the names and extensions set above.
  if (!X509_sign(m.ca_cert, m.ca_key, EVP_sha256())) Fail("cannot sign the CA");

  m.server_key = NewKey();
  m.server_cert = NewCertificate(m.server_key, server_names.empty() ? "server" : server_names.front());
  X509_set_issuer_name(m.server_cert, X509_get_subject_name(m.ca_cert));
  std::string alt;
  for (const auto& n : server_names) alt += (alt.empty() ? "" : ",") + std::string(IsIpAddress(n) ? "IP:" : "DNS:") + n;
  AddExtension(m.server_cert, m.ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(m.server_cert, m.ca_cert, NID_key_usage, "critical,digitalSignature");
  AddExtension(m.server_cert, m.ca_cert, NID_ext_key_usage, "serverAuth");
  AddExtension(m.server_cert, m.ca_cert, NID_subject_key_identifier, "hash");
  AddExtension(m.server_cert, m.ca_cert, NID_authority_key_identifier, "keyid:always");
  if (!alt.empty()) AddExtension(m.server_cert, m.ca_cert, NID_subject_alt_name, alt);
  if (!X509_sign(m.server_cert, m.ca_key, EVP_sha256())) Fail("cannot sign the server certificate");

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv-pki-XXXXXX";
  // Replaces the X's in place, so dir holds the real folder name afterwards.
  if (!mkdtemp(dir.data())) Fail("cannot make a private folder");
  m.dir = dir;
  m.ca_file = dir + "/ca.pem";
  const int fd = ::open(m.ca_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!f) Fail("cannot write the CA file");
  PEM_write_X509(f, m.ca_cert);
  std::fclose(f);
}

TestPki::~TestPki() {
  // The file goes first, as rmdir removes only an empty folder.
  if (!impl_->ca_file.empty()) ::unlink(impl_->ca_file.c_str());
  if (!impl_->dir.empty()) ::rmdir(impl_->dir.c_str());
}

const std::string& TestPki::CAFile() const { return impl_->ca_file; }

// OpenSSL's free functions accept null, so a partly filled Impl can be destroyed too.
TestPki::Impl::~Impl() {
  X509_free(server_cert);
  EVP_PKEY_free(server_key);
  X509_free(ca_cert);
  EVP_PKEY_free(ca_key);
}
