#include "server/common/protocol/serve_credential.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "server/common/recordset/orvRecordset.h"

const char* const SCredentialTag = "ORVCREDENTIAL";

namespace {
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxFileBytes = 4096;

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The credential's folder and name; an unnamed one says why it has none.
bool SplitCredentialPath(const std::string& file, std::string& folder, std::string& name, std::string& why) {
  if (file.empty()) {
    why = "no credential file is named (and this account has no home folder to keep one in)";
    return false;
  }
  return SplitUserFile(file, folder, name, why);
}

// The credential in `name` of the folder `dir` when it is a private regular
// file of this user's (opening it never waits); empty with `why` otherwise.
std::string ReadInFolder(int dir, const std::string& name, std::string& why) {
  struct stat st {};
  TUniqueFd fd = OpenUserFile(dir, name, TUserFileKind::Secret, why, nullptr, &st);
  if (!fd) return {};
  if (st.st_size > off_t(kMaxFileBytes)) {
    why = "it is larger than a credential";
    return {};
  }
  char buf[kMaxFileBytes];
  ssize_t n = ::read(fd.Get(), buf, sizeof buf);
  if (n < 0) {
    why = std::strerror(errno);
    return {};
  }
  std::string secret = FirstLine(std::string(buf, size_t(n)));
  if (secret.empty()) why = "it is empty";
  return secret;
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
  const std::string config = UserConfigFolder();
  return config.empty() ? config : config + "/orv-appserver/credential";
}

std::string ReadCredentialFile(const std::string& File, std::string* Why) {
  std::string folder, name, why;
  std::string secret;
  if (SplitCredentialPath(File, folder, name, why)) {
    TUniqueFd dir = OpenUserFolder(folder, 0, why);
    if (dir) secret = ReadInFolder(dir.Get(), name, why);
  }
  if (Why) *Why = secret.empty() ? why : std::string();
  return secret;
}

std::string EnsureCredentialFile(const std::string& File) {
  std::string folder, name, why;
  auto refuse = [&] { throw Exception("The credential file " + File + " cannot be used: " + why); };
  if (!SplitCredentialPath(File, folder, name, why)) refuse();
  // An account may have no ~/.config yet: every missing level is made, private.
  TUniqueFd dir = OpenUserFolder(folder, kMakeFolders, why);
  if (!dir) refuse();
  int fd = ::openat(dir.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    std::string secret = NewSecret();
    std::string line = secret + "\n";
    bool ok = WriteAll(fd, line) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlinkat(dir.Get(), name.c_str(), 0);
      throw Exception("Cannot write the credential file " + File);
    }
    return secret;
  }
  std::string secret = ReadInFolder(dir.Get(), name, why);
  if (secret.empty()) refuse();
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
