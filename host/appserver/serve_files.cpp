/*
 * Reads a block of request records from a package and answers them in the same order, each with a
 * file's bytes, a list of names or an error text. ReadFileRequests must take the whole block in
 * before AnswerFileRequests writes, which leaves its caller a point at which to decide on a
 * refusal. Names pass through AppsRelativePath before the disk is touched. A successful reply
 * states its size ahead of its bytes, so both senders settle the size first. Nothing is kept
 * between calls.
 */
#include "host/appserver/serve_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/updater/update_files.h"
#include "platform/rtl/unique_fd.h"

namespace {

constexpr int32_t kFileCode = 1008;
constexpr int32_t kTextCode = 1000;
constexpr int32_t kPiece = 65536;

// Low byte first: 00 00 01 00 gives 65536. FF FF FF FF gives -1, so callers must expect negative
// values.
int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The name's length is one byte, so the name ends at byte 256 at the latest and never runs into
// the numbers at 260 and 264.
TFileRequest ParseRecord(const uint8_t (&r)[TFileRequest::SIZE]) {
  TFileRequest request;
  request.Command = r[0];
  request.Name.assign(reinterpret_cast<const char*>(r + 2), r[1]);
  request.Value = Le32(r + 260);
  request.Limit = Le32(r + 264);
  return request;
}

void ErrorReply(TorvPackage& Package, const std::string& Text) {
  Package.WriteInt(kTextCode);
  Package.WriteData(Text.data(), int32_t(Text.size()));
}

// 1008, then the value, the size and the bytes as compressed blocks.
class TFileReply {
public:
  // The value field stays zero and the size follows low byte first: 300 is sent as 2C 01 00 00.
  // Compression is switched on before the first write, so it covers this head too.
  TFileReply(TorvPackage& Package, int32_t Size) : writer_(&Package) {
    Package.WriteInt(kFileCode);
    writer_.CompressRequests = true;
    uint8_t head[8] = {};
    for (int i = 0; i < 4; ++i) head[4 + i] = uint8_t(uint32_t(Size) >> (8 * i));
    writer_.Write(head, 8);
  }
  void Write(const void* Data, int32_t Count) { writer_.Write(Data, Count); }

private:
  TorvPackageWriter writer_;
};

// Sends the file from offset Value to its end. With 100000 bytes and Value 30000, the size is
// 70000, sent as pieces of 65536 and 4464.
void SendFile(TorvPackage& Package, const TFileRequest& Request, const std::string& AppsFolder) {
  const std::string rel = AppsRelativePath(Request.Name);
  if (rel.empty() || AppsFolder.empty()) return ErrorReply(Package, "Invalid file name: " + Request.Name);
  TUniqueFd file;
  struct stat st{};
  try {
    TFilePlace place(AppsFolder, AppsFolder + rel, false);
    // Without waiting: opening a named pipe would wait for a writer for ever.
    file.Reset(place.Open(O_RDONLY | O_NONBLOCK));
  } catch (const Exception&) {
    // A missing folder is a missing file.
  }
  const int fd = file.Get();
  // Missing, not a plain file, or beyond the offset: nothing to send.
  int64_t size = 0;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Request.Value >= 0 && st.st_size > Request.Value)
    size = st.st_size - Request.Value;
  // The limit is on what remains after the offset, not on the whole file. It must be tested before
  // the reply object exists, because its constructor already writes the file code and size.
  if (size > INT32_MAX) return ErrorReply(Package, "File too large: " + Request.Name);
  TFileReply reply(Package, int32_t(size));
  std::vector<uint8_t> piece(kPiece);
  for (int64_t at = Request.Value, left = size; left > 0;) {
    ssize_t n = ::pread(fd, piece.data(), size_t(std::min<int64_t>(left, kPiece)), at);
    // A file that shrank meanwhile is padded: the size is already on its way.
    if (n <= 0) {
      // End of file and a read error are both filled with zeros, so the loop always advances and
      // exactly the announced size is sent.
      n = ssize_t(std::min<int64_t>(left, kPiece));
      std::memset(piece.data(), 0, size_t(n));
    }
    reply.Write(piece.data(), int32_t(n));
    at += n;
    left -= n;
  }
}

void SendList(TorvPackage& Package, const TFileRequest& Request, const std::string& AppsFolder) {
  const std::string rel = AppsRelativePath(Request.Name);
  if (rel.empty() || AppsFolder.empty()) return ErrorReply(Package, "Invalid file name: " + Request.Name);
  const size_t cut = rel.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : rel.substr(0, cut + 1);
  std::string mask = rel.substr(cut == std::string::npos ? 0 : cut + 1);
  if (mask == "*.*") mask = "*";  // every name, with or without a point
  std::vector<std::string> names;
  try {
    TFilePlace place(AppsFolder, AppsFolder + folder + "_", false);
    // closedir closes the descriptor it was given, so the listing gets a copy; the original is
    // still needed for fstatat below.
    TUniqueFd dir_fd(::dup(place.Dir()));
    // The listing takes the descriptor over when it opens.
    DIR* dir = dir_fd ? ::fdopendir(dir_fd.Get()) : nullptr;
    if (dir) dir_fd.Release();
    if (dir) {
      TScopeExit close_dir([&] { ::closedir(dir); });
      const std::string sys_mask = SysFileName(mask);
      while (dirent* e = ::readdir(dir)) {
        struct stat st{};
        // FNM_PERIOD keeps a wildcard from matching a leading point, so "*" skips ".", ".." and
        // hidden names.
        if (::fnmatch(sys_mask.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        // Links are examined themselves, not their targets, and so drop out along with folders.
        if (::fstatat(place.Dir(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(Utf8ToCp1252(e->d_name));
      }
    }
  } catch (const Exception&) {
    // No such folder: an empty list.
  }
  // readdir promises no order; sorting makes the reply repeatable.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += n + "\r\n";
  TFileReply reply(Package, int32_t(text.size()));
  reply.Write(text.data(), int32_t(text.size()));
}

}  // namespace

// "\apps\sub\x" passes on "sub\x"; "apps\" alone and "appsx\y" give an empty result.
std::string AppsRelativePath(const std::string& Name) {
  std::string_view name = Name;
  if (!name.empty() && name[0] == '\\') name.remove_prefix(1);
  if (name.size() <= 5 || !SameText(name.substr(0, 4), "apps") || (name[4] != '\\' && name[4] != '/')) return {};
  return LocalRelativePath(name.substr(5));
}

std::vector<TFileRequest> ReadFileRequests(TorvPackage& Package) {
  std::vector<TFileRequest> requests;
  for (;;) {
    uint8_t record[TFileRequest::SIZE];
    Package.ReadBuffer(record, TFileRequest::SIZE);
    requests.push_back(ParseRecord(record));
    const uint8_t command = requests.back().Command;
    if (command == frFetch || command == frList || command == frBatchEnd) return requests;
    const bool credential = requests.front().Command == frCredential;
    // A credential is accepted only as the first record and does not use up a batch place. The end
    // record returns above, so 4096 fetches plus their end still pass.
    if ((command != frBatchFetch && !(command == frCredential && requests.size() == 1)) ||
        requests.size() > kMaxBatchFiles + (credential ? 1 : 0))
      throw EPackageError(SInconsistentPackage);
  }
}

void AnswerFileRequests(TorvPackage& Package, const std::vector<TFileRequest>& Requests, const std::string& AppsFolder,
                        const std::string& Refusal) {
  for (const auto& r : Requests) {
    if (r.Command == frBatchEnd || r.Command == frCredential) continue;
    if (!Refusal.empty()) ErrorReply(Package, Refusal);
    else if (r.Command == frList) SendList(Package, r, AppsFolder);
    else SendFile(Package, r, AppsFolder);
  }
  Package.Flush(0);
}
