#include "server/common/protocol/serve_credential.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "server/common/recordset/orvRecordset.h"

const char* const SCredentialTag = "ORVCREDENTIAL";

namespace {
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxFileBytes = 4096;

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// Reads the whole (small) file behind fd when it is a private regular file of
// this user; false otherwise.
bool ReadPrivate(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0 ||
      st.st_size > off_t(kMaxFileBytes))
    return false;
  char buf[kMaxFileBytes];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return false;
  out = FirstLine(std::string(buf, size_t(n)));
  return true;
}

std::string NewSecret() {
  unsigned char bytes[kSecretBytes];
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) RaiseLastOSError();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

int32_t LittleInt(const char* p) {
  return int32_t(uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
                 uint32_t(uint8_t(p[3])) << 24);
}

// Whether the text has the tag bag's shape: a count, then that many pairs of
// length-prefixed strings, ending exactly at the end. A text context (the usual
// "NAME=value" form) is told apart here without raising an exception.
bool ShapedAsTagBag(const std::string& context) {
  if (context.size() < 4) return false;
  const int32_t count = LittleInt(context.data());
  if (count < 0 || uint64_t(count) * 8 > context.size() - 4) return false;  // each pair takes 8 bytes at least
  size_t at = 4;
  for (int64_t i = 0; i < int64_t(count) * 2; ++i) {
    if (context.size() - at < 4) return false;
    const int32_t n = LittleInt(context.data() + at);
    at += 4;
    if (n > 0) {
      if (size_t(n) > context.size() - at) return false;
      at += size_t(n);
    }
  }
  return at == context.size();
}

// The tags of a context text written as a tag bag; false when it is not one.
bool ParseTagBag(const std::string& context, TorvTagBag& tags) {
  if (!ShapedAsTagBag(context)) return false;
  TMemoryStream s;
  s.WriteBuffer(context.data(), int32_t(context.size()));
  s.SetPosition(0);
  try {
    tags.LoadFromStream(&s);
  } catch (const Exception&) {
    return false;
  }
  return s.Position() == s.Size();
}
}  // namespace

std::string DefaultCredentialFile() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/orv-appserver/credential";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/orv-appserver/credential";
}

std::string ReadCredentialFile(const std::string& File) {
  int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string secret;
  if (!ReadPrivate(fd, secret)) secret.clear();
  ::close(fd);
  return secret;
}

std::string EnsureCredentialFile(const std::string& File) {
  size_t slash = File.rfind('/');
  // An account may have no ~/.config yet: every missing level is made, private.
  if (slash != std::string::npos && slash > 0) CreateFolders(File.substr(0, slash), 0700);
  int fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    std::string secret = NewSecret();
    std::string line = secret + "\n";
    bool ok = WriteAll(fd, line) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlink(File.c_str());
      throw Exception("Cannot write the credential file " + File);
    }
    return secret;
  }
  std::string secret = ReadCredentialFile(File);
  if (secret.empty())
    throw Exception("The credential file " + File + " must be a non-empty file of this user, private to it (mode 0600)");
  return secret;
}

std::string ContextWithCredential(const TorvTagBag* Tags, const std::string& ProcessInfo,
                                  const std::string& Credential) {
  if (Tags) {
    TorvTagBag bag;
    bag.Assign(*Tags);
    if (!Credential.empty()) bag.SetTagValue(SCredentialTag, Credential);
    TMemoryStream s;
    bag.SaveToStream(&s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  }
  if (Credential.empty()) return ProcessInfo;
  // The process information keeps its entries; the credential is one more.
  std::string text = ProcessInfo;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r' && text.back() != ';') text += "\r\n";
  return text + SCredentialTag + "=" + Credential;
}

std::string CredentialOfContext(const std::string& Context) { return ContextEntry(Context, SCredentialTag); }

std::string ContextEntry(const std::string& Context, const std::string& Name) {
  TorvTagBag tags;
  if (ParseTagBag(Context, tags)) return tags.TagValue(Name);
  // Text: entries "NAME=value" separated by ";" or line breaks. Scanned by
  // hand: the server reads two entries of every call's context.
  const size_t size = Context.size();
  const auto separator = [](char c) { return c == ';' || c == '\r' || c == '\n'; };
  for (size_t pos = 0; pos <= size;) {
    size_t end = pos;
    while (end < size && !separator(Context[end])) ++end;
    const size_t value = pos + Name.size() + 1;
    if (value <= end && Context.compare(pos, Name.size(), Name) == 0 && Context[pos + Name.size()] == '=')
      return Context.substr(value, end - value);
    pos = end + 1;
  }
  return {};
}

bool SameCredential(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
