#include "server/common/recordset/orvRecordsetStorage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <typeinfo>

#include "platform/rtl/oserror.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "server/common/support/substre.h"

namespace {

// The data or index file of a named recordset; it goes when the recordset
// lets it go.
class TorvStorageFile : public TFileStream {
public:
  TorvStorageFile(const std::string& FileName, uint16_t Mode) : TFileStream(FileName, Mode) {}
  ~TorvStorageFile() override;
};

// Storage files of live recordsets of this process in the temporary folder: a
// reader in this process opens them without removing them. Any other file a
// stream names there is a hand-over copy, which stays on disk (its writer may
// have ended) until a reader takes it.
struct TFileRegistry {
  std::mutex lock;
  std::set<std::string> files;
};

TFileRegistry& Registry() {
  static TFileRegistry r;
  return r;
}

TorvStorageFile::~TorvStorageFile() {
  {
    std::lock_guard<std::mutex> g(Registry().lock);
    Registry().files.erase(FileName());
  }
  ::unlink(SysFileName(FileName()).c_str());
}

bool InsideTempFolder(const std::string& FileName) {
  std::string folder = Utf8ToCp1252(TempFolder(), '\xBF');
  if (FileName.size() <= folder.size() || FileName.compare(0, folder.size(), folder) != 0) return false;
  std::string_view rest(FileName);
  rest.remove_prefix(folder.size());
  return rest.find('/') == std::string_view::npos && rest != "." && rest != "..";
}

// A file handed over by name, opened for reading only when it is a regular
// file of this user lying directly in the user's private temporary folder:
// a stream can then never make a reader open (or remove) anything else.
class TorvHandOverFile : public THandleStream {
public:
  explicit TorvHandOverFile(const std::string& FileName) {
    auto refuse = [&](const std::string& why) {
      return EFOpenError("Cannot open file \"" + FileName + "\". " + why);
    };
    if (!InsideTempFolder(FileName)) throw refuse("Not a temporary file of this user");
    // No link is followed and a pipe or device cannot block the open.
    TUniqueFd fd(::open(SysFileName(FileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw refuse(SysErrorMessage(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw refuse(SysErrorMessage(errno));
    // A file of the user's others may read is taken too, as a plain program of
    // the user writes it: the folder is private anyway.
    if (const std::string why = UserFileProblem(st, TUserFileKind::Settings); !why.empty())
      throw refuse("Not a temporary file of this user: " + Utf8ToCp1252(why));
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    handle_ = fd.Get();
    owned_ = std::move(fd);
  }

private:
  TUniqueFd owned_;  // the stream's handle
};

TStream* Unwrap(TStream* s) {
  if (auto* t = dynamic_cast<TorvStream*>(s)) return t->BaseStream();
  return s;
}

}  // namespace

// The kinds are told apart as the wrappers note them, or by the casts for a
// stream that is no wrapper.
TorvMemoryView TorvMemoryView::Resolve(TStream* Stream) {
  TorvMemoryView v;
  TStream* s = Stream;
  TorvStream::TBaseKind kind;
  // Storage is nearly always a TorvStream: its exact type spares the casts.
  if (auto* t = s && typeid(*s) == typeid(TorvStream) ? static_cast<TorvStream*>(s) : dynamic_cast<TorvStream*>(s)) {
    s = t->BaseStream();
    kind = t->BaseKind();
  } else if (dynamic_cast<TMemoryStream*>(s)) {
    kind = TorvStream::TBaseKind::Memory;
  } else if (dynamic_cast<TorvBytesStream*>(s)) {
    kind = TorvStream::TBaseKind::Bytes;
  } else if (dynamic_cast<TSubStream*>(s)) {
    kind = TorvStream::TBaseKind::Window;
  } else {
    return v;
  }
  switch (kind) {
    case TorvStream::TBaseKind::Memory: v.memory_ = static_cast<TMemoryStream*>(s); break;
    case TorvStream::TBaseKind::Bytes: v.bytes_ = static_cast<TorvBytesStream*>(s); break;
    case TorvStream::TBaseKind::Window: {
      auto* w = static_cast<TSubStream*>(s);
      TorvMemoryView under = Resolve(w->Parent());
      if (!under.memory_ && !under.bytes_) return v;
      // Within a window the bounds are fixed: only the holder's size can
      // change, which View checks against end_.
      if (w->Start() < 0) return v;
      if (under.window_ >= 0) {
        if (w->Start() + w->WindowSize() > under.window_) return v;
        v.start_ = under.start_ + w->Start();
        v.end_ = under.end_;
      } else {
        v.start_ = w->Start();
        v.end_ = w->Start() + w->WindowSize();
      }
      v.memory_ = under.memory_;
      v.bytes_ = under.bytes_;
      v.window_ = w->WindowSize();
      break;
    }
    default: break;
  }
  return v;
}

TorvMemoryView::TorvMemoryView(TStream* Stream) { *this = Resolve(Stream); }

TMemoryStream* MemoryOf(TStream* Stream) { return dynamic_cast<TMemoryStream*>(Unwrap(Stream)); }

TMemoryStream* MemoryOf(TorvStream* Stream) {
  if (!Stream || Stream->BaseKind() != TorvStream::TBaseKind::Memory) return nullptr;
  return static_cast<TMemoryStream*>(Stream->BaseStream());
}

void ReserveFilled(TMemoryStream* Stream, int64_t Bytes, int64_t Filled) {
  const int64_t size = Stream->Size();
  Stream->Reserve(Bytes);
  // Below a large page the faults cost little.
  constexpr uintptr_t kPage = 4096, kLargePage = uintptr_t(2) << 20;
  Filled = std::min(Filled, Bytes);
  if (Filled - size < int64_t(kLargePage)) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(Stream->Memory());
  const uintptr_t from = (base + uintptr_t(size) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (base + uintptr_t(Filled)) & ~(kPage - 1);
  if (to <= from) return;
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

bool OwnsWritableStorage(TStream* Stream) {
  if (auto* t = dynamic_cast<TorvStream*>(Stream)) return OwnsWritableStorage(t);
  if (dynamic_cast<TSubStream*>(Stream) || dynamic_cast<TorvBytesStream*>(Stream)) return false;
  return !dynamic_cast<TorvHandOverFile*>(Stream);
}

bool OwnsWritableStorage(TorvStream* Stream) {
  if (!Stream) return true;
  switch (Stream->BaseKind()) {
    case TorvStream::TBaseKind::Memory:
    case TorvStream::TBaseKind::Buffered: return true;
    case TorvStream::TBaseKind::Bytes:
    case TorvStream::TBaseKind::Window: return false;
    case TorvStream::TBaseKind::Other: break;
  }
  return !dynamic_cast<TorvHandOverFile*>(Stream->BaseStream());
}

// Rows stay in memory up to a size, read in place; beyond it they go to a
// temporary file of the process, so that large results do not live in memory.
std::unique_ptr<TorvStream> NewPrivateStorage() {
  constexpr int64_t kResidentRows = int64_t(256) << 20;
  return std::make_unique<TorvStream>(new TorvBufferedTempStream(8192, kResidentRows), true);
}

std::unique_ptr<TorvStream> OpenStorageFile(const std::string& FileName) {
  TorvStorageFile* f;
  try {
    f = new TorvStorageFile(FileName, fmOpenReadWrite | fmShareDenyNone);
  } catch (const EFOpenError&) {
    f = new TorvStorageFile(FileName, fmCreate);
  }
  if (InsideTempFolder(FileName)) {
    std::lock_guard<std::mutex> g(Registry().lock);
    Registry().files.insert(FileName);
  }
  return std::make_unique<TorvStream>(new TorvBufferedStream(f, true, 8192), true);
}

std::string HandOverFileName(TStream* Stream) {
  TStream* s = Unwrap(Stream);
  // A storage file is named through its buffer, once the buffer is on disk.
  if (auto* b = dynamic_cast<TorvBufferedStream*>(s); b && !dynamic_cast<TorvBufferedTempStream*>(b)) {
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
    if (fd < 0 && (errno != EEXIST || attempt > 16)) RaiseLastOSError();
  }
  TUniqueFd owned(fd);
  TScopeExit discard([&name] { ::unlink(SysFileName(name).c_str()); });  // on failure only
  THandleStream out(fd);
  CopyStreams(Stream, &out, 0);
  discard.Release();
  return name;
}

std::pair<std::unique_ptr<TorvStream>, std::unique_ptr<TorvStream>> OpenHandOverFiles(const std::string& DataName,
                                                                                      const std::string& IndexName) {
  // Both are opened before either leaves the folder.
  auto data = std::make_unique<TorvHandOverFile>(DataName);
  auto index = std::make_unique<TorvHandOverFile>(IndexName);
  for (const std::string* name : {&DataName, &IndexName}) {
    {
      std::lock_guard<std::mutex> g(Registry().lock);
      if (Registry().files.count(*name)) continue;
    }
    // A copy, made here or by another process of the user: it goes with its
    // last handle, which the reader now holds.
    ::unlink(SysFileName(*name).c_str());
  }
  return {std::make_unique<TorvStream>(data.release(), true), std::make_unique<TorvStream>(index.release(), true)};
}
