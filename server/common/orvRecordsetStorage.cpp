/*
 * Supplies the streams that hold recordset data and lets a reader in the same process open that
 * data by file name. A process-wide registry, guarded by one mutex, records which names may be
 * opened that way. HandOverFileName returns the name of a registered live file, or else writes the
 * stream to a new temporary copy and registers that. OpenHandOverFile accepts only registered
 * names directly inside the temporary folder, and a copy can be opened once.
 */
#include "server/common/orvRecordsetStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/rtl/oserror.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "server/common/substre.h"

namespace {

// Nothing is clamped, so the result may be negative or past the end and callers must cope. With
// Size 100, soEnd and Offset -10 give 90.
int64_t SeekIn(int64_t Pos, int64_t Size, int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: return Offset;
    case soCurrent: return Pos + Offset;
    case soEnd: return Size + Offset;
  }
  throw EStreamError("Invalid seek origin");
}

// A file of a recordset: its data or index, or a hand-over copy opened by a
// reader. Files the recordset created for itself go when it lets them go.
class TorvStorageFile : public TFileStream {
public:
  TorvStorageFile(const std::string& FileName, uint16_t Mode, bool RemoveOnClose, bool ReadOnly)
      : TFileStream(FileName, Mode), remove_(RemoveOnClose), readOnly_(ReadOnly) {}
  ~TorvStorageFile() override;
  bool ReadOnly() const { return readOnly_; }

private:
  bool remove_;
  bool readOnly_;
};

// Files this process created that a recordset stream may name: live storage
// files (opened, never removed by a reader) and hand-over copies (removed once
// a reader has opened them).
struct TFileRegistry {
  std::mutex lock;
  std::map<std::string, bool> files;  // name -> is a hand-over copy
  ~TFileRegistry() {
    for (auto& [name, copy] : files)
      if (copy) ::unlink(SysFileName(name).c_str());
  }
};

TFileRegistry& Registry() {
  static TFileRegistry r;
  return r;
}

TorvStorageFile::~TorvStorageFile() {
  if (!remove_) return;
  {
    // The name leaves the registry before the file is unlinked, so a later lookup cannot return a
    // name whose file is already gone.
    std::lock_guard<std::mutex> g(Registry().lock);
    Registry().files.erase(FileName());
  }
  ::unlink(SysFileName(FileName()).c_str());
}

// The folder text must end in a slash, because the remainder may not contain one. With "/tmp/",
// "/tmp/a.dat" passes and "/tmp/x/a.dat" fails.
bool InsideTempFolder(const std::string& FileName) {
  std::string folder = Utf8ToCp1252(TempFolder(), '\xBF');
  if (FileName.size() <= folder.size() || FileName.compare(0, folder.size(), folder) != 0) return false;
  std::string_view rest(FileName);
  rest.remove_prefix(folder.size());
  return rest.find('/') == std::string_view::npos && rest != "." && rest != "..";
}

TStream* Unwrap(TStream* s) {
  while (auto* t = dynamic_cast<TorvStream*>(s)) s = t->InnerStream();
  return s;
}

}  // namespace

int32_t TorvBytesStream::Read(void* Buffer, int32_t Count) {
  int64_t n = std::min<int64_t>(Count, Size() - pos_);
  // Seek can leave pos_ outside the data. With 10 bytes, position 8 and Count 5 yield 2 bytes, and
  // position 12 makes n negative. A negative position could still give a positive n, hence the
  // second test.
  if (n <= 0 || pos_ < 0) return 0;
  std::memcpy(Buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return static_cast<int32_t>(n);
}

int64_t TorvBytesStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  pos_ = SeekIn(pos_, Size(), Offset, Origin);
  return pos_;
}

TMemoryStream* MemoryOf(TStream* Stream) { return dynamic_cast<TMemoryStream*>(Unwrap(Stream)); }

// Windows recurse into their parent, so nested starts add up. A window of 20 bytes at 10 over a
// 25-byte parent fails, as 30 exceeds 25. The pointer is borrowed from the stream, and the outputs
// are not set on failure.
bool MemoryView(TStream* Stream, const uint8_t*& Data, int64_t& Size) {
  TStream* s = Unwrap(Stream);
  if (auto* m = dynamic_cast<TMemoryStream*>(s)) {
    Data = m->Memory();
    Size = m->Size();
    return true;
  }
  if (auto* b = dynamic_cast<TorvBytesStream*>(s)) {
    Data = b->Data();
    Size = b->Size();
    return true;
  }
  if (auto* w = dynamic_cast<TSubStream*>(s)) {
    const uint8_t* p;
    int64_t n;
    if (!MemoryView(w->Parent(), p, n)) return false;
    if (w->Start() < 0 || w->Start() + w->WindowSize() > n) return false;
    Data = p + w->Start();
    Size = w->WindowSize();
    return true;
  }
  return false;
}

// OpenHandOverFile puts its file directly under the TorvStream, without a buffer, so the read-only
// flag is visible here.
bool OwnsWritableStorage(TStream* Stream) {
  TStream* s = Unwrap(Stream);
  if (dynamic_cast<TSubStream*>(s) || dynamic_cast<TorvBytesStream*>(s)) return false;
  if (auto* f = dynamic_cast<TorvStorageFile*>(s)) return !f->ReadOnly();
  return true;
}

// Rows beyond the buffer go to a temporary file of the process, so that large
// results do not live in memory.
std::unique_ptr<TorvStream> NewPrivateStorage() {
  return std::make_unique<TorvStream>(new TorvBufferedTempStream(8192), true);
}

std::unique_ptr<TorvStream> OpenStorageFile(const std::string& FileName) {
  TorvStorageFile* f;
  try {
    // Opening comes first to keep existing contents, since fmCreate would empty the file.
    f = new TorvStorageFile(FileName, fmOpenReadWrite | fmShareDenyNone, true, false);
  } catch (const EFOpenError&) {
    f = new TorvStorageFile(FileName, fmCreate, true, false);
  }
  // Files elsewhere stay unregistered, so HandOverFileName copies them instead of naming them.
  if (InsideTempFolder(FileName)) {
    std::lock_guard<std::mutex> g(Registry().lock);
    Registry().files[FileName] = false;
  }
  return std::make_unique<TorvStream>(new TorvBufferedStream(f, true, 8192), true);
}

std::string HandOverFileName(TStream* Stream) {
  TStream* s = Unwrap(Stream);
  // A storage file is named through its buffer, once the buffer is on disk.
  if (auto* b = dynamic_cast<TorvBufferedStream*>(s); b && !dynamic_cast<TorvBufferedTempStream*>(b)) {
    // Setting the unchanged size serves to write the buffer out; a reader opening the file by name
    // sees just what is on disk.
    b->SetBufferSize(b->BufferSize());
    s = Unwrap(b->InnerStream());
  }
  if (auto* f = dynamic_cast<TorvStorageFile*>(s)) {
    std::lock_guard<std::mutex> g(Registry().lock);
    if (Registry().files.count(f->FileName())) return f->FileName();
  }
  std::string name;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    name = TempFileName();
    fd = CreateNewPrivateFile(SysFileName(name), O_RDWR);
    // Only a name collision is retried; the eighteenth failure in a row raises, any other error at
    // once.
    if (fd < 0 && (errno != EEXIST || attempt > 16)) RaiseLastOSError();
  }
  {
    // Registering before the copy is written means a copy that fails midway is still unlinked when
    // the registry is destroyed.
    std::lock_guard<std::mutex> g(Registry().lock);
    Registry().files[name] = true;
  }
  TScopeExit close([fd] { ::close(fd); });
  THandleStream out(fd);
  CopyStreams(Stream, &out, 0);
  return name;
}

bool IsHandOverFile(const std::string& FileName) {
  if (!InsideTempFolder(FileName)) return false;
  std::lock_guard<std::mutex> g(Registry().lock);
  return Registry().files.count(FileName) != 0;
}

std::unique_ptr<TorvStream> OpenHandOverFile(const std::string& FileName) {
  bool copy;
  {
    std::lock_guard<std::mutex> g(Registry().lock);
    auto it = Registry().files.find(FileName);
    if (it == Registry().files.end() || !InsideTempFolder(FileName))
      throw EFOpenError("Cannot open file \"" + FileName + "\". Not a temporary file of this process");
    copy = it->second;
  }
  // Not removed on close, because a live file still belongs to the recordset that opened it.
  auto* f = new TorvStorageFile(FileName, fmOpenRead | fmShareDenyNone, false, true);
  if (copy) {
    // The copy goes with its last handle.
    std::lock_guard<std::mutex> g(Registry().lock);
    // A second open of the same copy now throws EFOpenError, while the open handle keeps the data
    // readable after the unlink.
    Registry().files.erase(FileName);
    ::unlink(SysFileName(FileName).c_str());
  }
  return std::make_unique<TorvStream>(f, true);
}
