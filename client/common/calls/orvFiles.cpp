/*
 * Fetches a server file by repeated synchronous calls, each asking for the bytes that follow those
 * already written, and gathers them in a temporary file. The number of bytes written doubles as
 * the next read position, so chunks must be appended in order and whole. A chunk shorter than
 * asked for ends the loop, after which the temporary file takes the local name.
 */
#include "client/common/calls/orvFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>

#include "client/common/calls/orvclient.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/unique_fd.h"

namespace {
std::string BadChunk(const std::string& Server) {
  return "Resposta inv\xE1lida do servidor " + Server + " ao receber arquivo";
}

// The copy in progress: a new private file beside the local one, removed
// unless Commit renamed it over the local name.
class TPartialFile {
public:
  explicit TPartialFile(const std::string& LocalFileName) : local_(SysFileName(LocalFileName)) {
    // Only a name already taken is worth another try, up to 16 names; other errors raise at once.
    for (int attempt = 0; !fd_ && attempt < 16; ++attempt) {
      temp_ = local_ + "." + RandomNameSuffix(10) + ".part";
      fd_.Reset(CreateNewPrivateFile(temp_, O_WRONLY));
      if (!fd_ && errno != EEXIST) RaiseLastOSError();
    }
    if (!fd_) RaiseLastOSError(EEXIST);
  }
  ~TPartialFile() {
    fd_.Reset();
    if (!committed_) ::unlink(temp_.c_str());
  }
  void Append(const char* Data, size_t Size) {
    if (!WriteAll(fd_.Get(), std::string_view(Data, Size))) RaiseLastOSError();
    size_ += int64_t(Size);
  }
  int64_t Size() const { return size_; }
  void Commit() {
    // The data must reach the disk before the rename, or a crash could leave the local name on
    // incomplete contents. Close is checked too, as it can report a late write error.
    if (::fsync(fd_.Get()) != 0 || fd_.Close() != 0) RaiseLastOSError();
    if (::rename(temp_.c_str(), local_.c_str()) != 0) RaiseLastOSError();
    committed_ = true;
  }
  // The local file the copy was to replace goes too, as a copy begun anew
  // would have replaced it.
  void Discard() { ::unlink(local_.c_str()); }

private:
  std::string local_, temp_;
  TUniqueFd fd_;
  int64_t size_ = 0;
  bool committed_ = false;
};
}  // namespace

void TorvFiles::ReadFile(const std::string& ServerFileName, const std::string& LocalFileName) {
  TorvClientRecordset chunk;
  chunk.SetStructureName(Server + ":orvsystem.files.readfile");
  chunk.SetKeepLongValues(true);
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName("orvsystem.files.readfile");

  Variant info;
  // Feeds the percentage alone: when it stays 0 the copy still runs, with progress reported as 0.
  int64_t size = 0;
  if (CallMethodToRow(Server + ":orvsystem.files.fileinfo", {}, {ServerFileName, false}, info))
    size = info.AsArray().at(1).AsInt64();

  TPartialFile file(LocalFileName);
  std::string plain(size_t(kChunkSize), '\0');
  bool cancelled = false;
  try {
    int32_t n = 0;
    do {
      if (OnCheckCancel) {
        OnCheckCancel(this, cancelled);
        if (cancelled) break;
      }
      params->Clear();
      params->Append();
      params->SetFieldValue("FILENAME", ServerFileName);
      params->SetFieldValue("POSITION", Variant(file.Size()));
      params->SetFieldValue("NBYTES", kChunkSize);
      params->SetFieldValue("COMPRESS", true);
      params->PostAppended();
      // The row is read right after Refresh, so the call must not be queued.
      chunk.SetAsync(false);
      chunk.Refresh(params.get());
      chunk.First();
      // A failed call leaves no row: its NBYTES is null, which does not
      // convert (never taken as the end of the file).
      n = chunk.RecordCount() == 0 ? Variant::Null().AsInteger() : chunk.FieldValue("NBYTES").AsInteger();
      // No bytes after earlier ones is a normal end: a file of 256000 bytes gives two full chunks,
      // then a third call at position 256000 gives none.
      if (n < 1) {
        if (file.Size() == 0)
          throw Exception("Arquivo " + ServerFileName + " n\xE3o encontrado no servidor " + Server);
        break;
      }
      // The work buffer holds one chunk: a longer one is not taken.
      if (n > kChunkSize) throw Exception(BadChunk(Server));
      std::string buffer = chunk.FieldValue("BUFFER").AsString();
      if (chunk.FieldValue("COMPRESS").AsBoolean()) {
        int32_t packed = chunk.FieldValue("COMPBYTES").AsInteger();
        // The sign is tested first, as a negative count cast to size_t would become huge.
        if (packed < 0 || size_t(packed) > buffer.size()) throw Exception(BadChunk(Server));
        // Goes in as the room in the work buffer and comes back as the inflated length, which must
        // equal NBYTES.
        uLongf len = uLongf(kChunkSize);
        int rc = uncompress(reinterpret_cast<Bytef*>(plain.data()), &len,
                            reinterpret_cast<const Bytef*>(buffer.data()), uLong(packed));
        if (rc != Z_OK) throw Exception(std::string("zlib: ") + zError(rc));
        if (len != uLongf(n)) throw Exception(BadChunk(Server));
        file.Append(plain.data(), size_t(n));
      } else {
        if (buffer.size() < size_t(n)) throw Exception(BadChunk(Server));
        file.Append(buffer.data(), size_t(n));
      }
      // With a size of 300000, the first chunk gives 128000 / 300000, reported as 43.
      int32_t percent = size > 0 ? int32_t(std::lround(double(file.Size()) / double(size) * 100)) : 0;
      if (OnProgress) OnProgress(this, "Recebendo " + ServerFileName + " do servidor " + Server, percent);
    } while (n == kChunkSize);
  } catch (...) {
    file.Discard();
    throw;
  }
  if (cancelled) {
    file.Discard();
    return;
  }
  file.Commit();
}
