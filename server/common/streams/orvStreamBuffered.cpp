// Windowed buffered streams and temporary files.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/rtl/oserror.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/streams/orvStream.h"

namespace {

constexpr int32_t kMaxRequestedBuffer = 3145728;
// Smallest window over inner streams that are neither files nor memory.
constexpr int32_t kDefaultBufferSize = 8192;

// Default window for file-backed streams: physical memory / 8000, at least 1024.
int32_t MemoryThreshold() {
  static const int32_t threshold = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    int64_t bytes = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(bytes / 8000, 1024, INT32_MAX));
  }();
  return threshold;
}

bool IsFileBacked(TStream* s) { return dynamic_cast<THandleStream*>(s) != nullptr; }
bool IsInMemory(TStream* s) { return dynamic_cast<TMemoryStream*>(s) != nullptr; }

// "<pid>.<module handle>": fixed for the process.
const std::string& TempNamePrefix() {
  static const std::string prefix = IntToStr(::getpid()) + "." + std::to_string(LibraryModuleHandle());
  return prefix;
}

std::atomic<int32_t> g_tempCounter{0};

// Bytes of temporary streams kept in memory by the whole process: at most an
// eighth of the physical memory.
std::atomic<int64_t> g_residentBytes{0};

int64_t ResidentBudget() {
  static const int64_t budget = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize / 8 : int64_t(0);
  }();
  return budget;
}

// Resident blocks grow in whole large pages.
constexpr int64_t kResidentStep = int64_t(2) << 20;

int64_t RoundUpToStep(int64_t n) { return (n + kResidentStep - 1) / kResidentStep * kResidentStep; }

// Blocks of resident bytes that streams let go of, kept for the next stream
// that grows: its bytes then go to pages the process already holds instead of
// new ones, which the system must first clear (page by page, and on a virtual
// machine its host must back them too). At most two, none above this size;
// they count in the resident budget while kept. Their old bytes are never
// shown: a stream reads only what it wrote and zeroes what it grows by.
constexpr int64_t kKeptBlockLimit = int64_t(256) << 20;

struct TKeptBlock {
  uint8_t* Block = nullptr;
  int64_t Mapped = 0;
  int64_t Ready = 0;  // bytes from the start whose pages are present
};

std::mutex g_keptLock;
TKeptBlock g_kept[2];

// The smallest kept block of at least Bytes and at most MaxBytes, if any.
TKeptBlock TakeKeptBlock(int64_t Bytes, int64_t MaxBytes) {
  std::lock_guard<std::mutex> guard(g_keptLock);
  TKeptBlock* best = nullptr;
  for (auto& k : g_kept)
    if (k.Block && k.Mapped >= Bytes && k.Mapped <= MaxBytes && (!best || k.Mapped < best->Mapped)) best = &k;
  return best ? std::exchange(*best, TKeptBlock{}) : TKeptBlock{};
}

void UnmapResident(uint8_t* Block, int64_t Mapped) {
  ::munmap(Block, static_cast<size_t>(Mapped));
  g_residentBytes -= Mapped;
}

// Keeps the block in place of a smaller kept one, or unmaps it.
void KeepBlock(uint8_t* Block, int64_t Mapped, int64_t Ready) {
  if (Mapped <= kKeptBlockLimit) {
    std::unique_lock<std::mutex> guard(g_keptLock);
    TKeptBlock* slot = &g_kept[0];
    for (auto& k : g_kept)
      if (!k.Block || (slot->Block && k.Mapped < slot->Mapped)) slot = &k;
    if (!slot->Block || slot->Mapped < Mapped) {
      TKeptBlock out = std::exchange(*slot, TKeptBlock{Block, Mapped, Ready});
      guard.unlock();
      if (out.Block) UnmapResident(out.Block, out.Mapped);
      return;
    }
  }
  UnmapResident(Block, Mapped);
}

// Unmaps every kept block: their bytes are wanted for a stream that grows.
bool DropKeptBlocks() {
  TKeptBlock out[2];
  {
    std::lock_guard<std::mutex> guard(g_keptLock);
    for (int i = 0; i < 2; ++i) out[i] = std::exchange(g_kept[i], TKeptBlock{});
  }
  bool any = false;
  for (auto& k : out)
    if (k.Block) {
      UnmapResident(k.Block, k.Mapped);
      any = true;
    }
  return any;
}

// Reserves More bytes of the resident budget, giving up the kept blocks when
// they stand in the way.
bool ReserveResident(int64_t More) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (g_residentBytes.fetch_add(More) + More <= ResidentBudget()) return true;
    g_residentBytes -= More;
    if (attempt == 0 && !DropKeptBlocks()) return false;
  }
  return false;
}

}  // namespace

// --- temporary files ---------------------------------------------------------------

std::string TempFileName() {
  int32_t n = g_tempCounter.fetch_add(1);
  return Utf8ToCp1252(TempFolder(), '\xBF') + "orvSTR" + TempNamePrefix() + "%" + IntToStr(n) + "_" +
         RandomNameSuffix(8);
}

TTempStream::TTempStream(uint16_t Mode) : keep_(false) { Open(Mode); }

TTempStream::TTempStream(const std::string& FileName, bool DeleteOnClose, uint16_t Mode)
    : file_name_(FileName), keep_(!DeleteOnClose) {
  Open(Mode);
}

void TTempStream::Open(uint16_t Mode) {
  int access = O_RDWR;
  if ((Mode & 3) == 0) access = O_RDONLY;
  else if ((Mode & 3) == 1) access = O_WRONLY;
  std::string path;
  if (file_name_.empty()) {
    file_name_ = TempFileName();
    path = SysFileName(file_name_);
    handle_ = CreateNewPrivateFile(path, access);
  } else {
    // A named file is opened when it exists and created when it does not.
    path = SysFileName(file_name_);
    handle_ = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (handle_ < 0) RaiseLastOSError();
  if (!keep_) ::unlink(path.c_str());
}

TTempStream::~TTempStream() {
  if (handle_ >= 0) ::close(handle_);
}

// --- TorvBufferedStream ----------------------------------------------------------

TorvBufferedStream::TorvBufferedStream(TStream* Inner, bool Owns, int32_t BufferSize)
    : inner_(Inner), owns_(Owns), capacity_(std::max(BufferSize, 0)) {
  if (inner_) {
    size_ = inner_->Size();
    position_ = inner_->Position();
  }
  AllocateBuffer();
}

TorvBufferedStream::~TorvBufferedStream() {
  if (flush_on_free_) {
    try {
      FlushTo(window_start_);
    } catch (...) {
      // A destructor cannot report it; the bytes of the window are lost.
    }
  }
  Unmap();
  ReleaseBuffer();
  if (owns_) delete inner_;
}

TStream* TorvBufferedStream::CreateInner() { return OnCreateStream ? OnCreateStream() : nullptr; }

void TorvBufferedStream::WriteInner(const void* Buffer, int32_t Count) { inner_->WriteBuffer(Buffer, Count); }

int32_t TorvBufferedStream::ReadInner(void* Buffer, int32_t Count) { return inner_->Read(Buffer, Count); }

bool TorvBufferedStream::EnsureInner() {
  if (inner_) return true;
  TStream* s = CreateInner();
  if (!s) return false;
  inner_ = s;
  if (size_ == 0) size_ = inner_->Size();
  AllocateBuffer();
  return true;
}

TStream* TorvBufferedStream::InnerStream() {
  EnsureInner();
  return inner_;
}

void TorvBufferedStream::AllocateBuffer() {
  // Without a size only a file-backed inner stream gets a window (the memory threshold).
  if (capacity_ == 0 && requested_ == 0 && !(inner_ && IsFileBacked(inner_))) return;
  if (!UseBufferPool.load() || requested_ > 0) {
    int32_t wanted = requested_ > 0 ? requested_ : capacity_;
    if (inner_) {
      if (IsFileBacked(inner_)) {
        if (wanted == 0) wanted = MemoryThreshold();
      } else if (IsInMemory(inner_)) {
        wanted = 0;  // no window over memory
      } else {
        wanted = std::max(wanted, kDefaultBufferSize);
      }
    }
    if (buffer_ && buffer_len_ >= wanted && requested_ == 0) return;
    // Not cleared: only the window's bytes (written or read in) are ever read
    // back, and a grown size clears its own bytes; every recordset makes two.
    ReplaceBuffer(wanted > 0 ? new uint8_t[static_cast<size_t>(wanted)] : nullptr, wanted, nullptr, nullptr);
    capacity_ = wanted;
  } else {
    if (buffer_ && !pool_) ReplaceBuffer(nullptr, 0, nullptr, nullptr);
    if (!buffer_) {
      TBufferDescriptor d;
      TBufferManager* pool = BufferManager();
      pool->Acquire(d);
      ReplaceBuffer(d.Data, d.Size, pool, &d);
      capacity_ = d.Size;
    }
  }
}

// Moves the window's bytes into the new block; when they do not fit they are
// written out first, so a reallocation never loses written bytes.
void TorvBufferedStream::ReplaceBuffer(uint8_t* Data, int32_t Size, TBufferManager* Pool,
                                       const TBufferDescriptor* Pooled) {
  if (window_len_ > Size) {
    if (dirty_) {
      if (!inner_) throw EWriteError();
      inner_->SetPosition(window_start_);
      WriteInner(buffer_, window_len_);
      dirty_ = false;
    }
    window_len_ = 0;
  } else if (window_len_ > 0) {
    std::memcpy(Data, buffer_, static_cast<size_t>(window_len_));
  }
  ReleaseBuffer();
  buffer_ = Data;
  buffer_len_ = Size;
  pool_ = Pool;
  if (Pooled) descriptor_ = *Pooled;
}

void TorvBufferedStream::ReleaseBuffer() {
  if (resident_mapped_) {
    KeepBlock(buffer_, buffer_len_, capacity_);
    resident_mapped_ = false;
  } else if (pool_) {
    pool_->Release(descriptor_);
  } else {
    delete[] buffer_;
  }
  buffer_ = nullptr;
  buffer_len_ = 0;
  pool_ = nullptr;
}

void TorvBufferedStream::FlushTo(int64_t NewStart) {
  if (window_len_ > 0 && dirty_) {
    if (!EnsureInner()) throw EWriteError();
    inner_->SetPosition(window_start_);
    WriteInner(buffer_, window_len_);
  }
  dirty_ = false;
  window_len_ = 0;
  window_start_ = NewStart;
  // Resident bytes gone to the inner stream: back to a window of the usual size.
  if (resident_mapped_ && inner_) {
    int32_t size = std::max(base_capacity_, requested_);
    ReplaceBuffer(size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr, size, nullptr, nullptr);
    capacity_ = size;
  }
}

bool TorvBufferedStream::GrowResident(int64_t Needed) {
  if (resident_limit_ <= 0 || !Resident() || Needed > resident_limit_ || capacity_ <= 0) return false;
  if (Needed <= capacity_) return true;
  // The window's sizes are 32-bit.
  const int64_t limit = std::min(RoundUpToStep(resident_limit_), int64_t(INT32_MAX) / kResidentStep * kResidentStep);
  if (Needed > limit) return false;
  if (!resident_mapped_ || Needed > buffer_len_) {
    // Doubling, so that the bytes move seldom.
    const int64_t want = std::min(RoundUpToStep(std::max<int64_t>(Needed, int64_t(buffer_len_) * 2)), limit);
    // A stream starting out takes a small kept block, one that outgrows its
    // block the smallest that holds its bytes: the large blocks go to the
    // streams that grow large, whatever the order in which streams start.
    TKeptBlock block = TakeKeptBlock(Needed, resident_mapped_ ? INT64_MAX : 4 * want);
    const bool kept = block.Block != nullptr;
    if (kept) {
      // A kept block, at least as large as the bytes need, takes them over.
      if (window_len_ > 0) std::memcpy(block.Block, buffer_, static_cast<size_t>(window_len_));
    } else {
      const int64_t more = want - (resident_mapped_ ? buffer_len_ : 0);
      if (!ReserveResident(more)) return false;
      void* p =
          resident_mapped_
              ? ::mremap(buffer_, static_cast<size_t>(buffer_len_), static_cast<size_t>(want), MREMAP_MAYMOVE)
              : ::mmap(nullptr, static_cast<size_t>(want), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        g_residentBytes -= more;
        return false;
      }
#ifdef MADV_HUGEPAGE
      ::madvise(p, static_cast<size_t>(want), MADV_HUGEPAGE);
#endif
      if (!resident_mapped_ && window_len_ > 0) std::memcpy(p, buffer_, static_cast<size_t>(window_len_));
      // The pages of the block's new part are not there yet.
      block = {static_cast<uint8_t*>(p), want, resident_mapped_ ? capacity_ : 0};
    }
    if (!resident_mapped_) {
      base_capacity_ = capacity_;
      ReleaseBuffer();
    } else if (kept) {
      // The smaller block the bytes left is kept in turn.
      KeepBlock(buffer_, buffer_len_, capacity_);
    }
    resident_mapped_ = true;
    buffer_ = block.Block;
    buffer_len_ = static_cast<int32_t>(block.Mapped);
    capacity_ = static_cast<int32_t>(std::min(block.Ready, limit));
    if (Needed <= capacity_) return true;
  }
  // The pages about to be written are made present in one call instead of a
  // fault per page, a large page at a time: a stream's pages then end at most
  // one large page past its bytes (a step ahead in proportion to the size left
  // up to an eighth of the bytes resident and unused, for no measured gain).
  const int64_t ready = capacity_ / kResidentStep * kResidentStep;
  const int64_t upto =
      std::min({RoundUpToStep(std::max<int64_t>(Needed, ready + kResidentStep)), int64_t(buffer_len_), limit});
#ifdef MADV_POPULATE_WRITE
  ::madvise(buffer_ + ready, static_cast<size_t>(upto - ready), MADV_POPULATE_WRITE);
#endif
  capacity_ = static_cast<int32_t>(upto);
  return true;
}

void TorvBufferedStream::Unmap() {
  if (map_) ::munmap(map_, static_cast<size_t>(map_len_));
  map_ = nullptr;
  map_len_ = 0;
}

bool TorvBufferedStream::ViewSlow(const uint8_t*& Data, int64_t& Size) {
  if (!inner_) return false;
  if (mappable_ < 0) mappable_ = dynamic_cast<THandleStream*>(inner_) ? 1 : 0;
  if (!mappable_) return false;
  if (dirty_) {
    // Written out but kept: the window still serves its reads. When it cannot
    // be written (a full disk) there is no view; reads take the bytes from
    // where they are.
    try {
      inner_->SetPosition(window_start_);
      WriteInner(buffer_, window_len_);
    } catch (const Exception&) {
      return false;
    }
    dirty_ = false;
  }
  if (size_ > map_len_) {
    // Grown by at least half again, so that a stream read while it grows is
    // mapped again only now and then.
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    int64_t want = std::max(size_, map_len_ + map_len_ / 2);
    want = (want + page - 1) / page * page;
    void* p = map_ ? ::mremap(map_, static_cast<size_t>(map_len_), static_cast<size_t>(want), MREMAP_MAYMOVE)
                   : ::mmap(nullptr, static_cast<size_t>(want), PROT_READ, MAP_SHARED,
                            static_cast<THandleStream*>(inner_)->Handle(), 0);
    if (p == MAP_FAILED) {
      Unmap();
      mappable_ = 0;
      return false;
    }
    const int64_t mapped = map_ ? map_len_ : 0;
    map_ = static_cast<uint8_t*>(p);
    map_len_ = want;
#ifdef MADV_POPULATE_READ
    // The bytes are about to be read through: one call maps the pages that
    // lie in memory instead of a fault per page. Nothing past the end.
    const int64_t end = (size_ + page - 1) / page * page;
    if (end > mapped) ::madvise(map_ + mapped, static_cast<size_t>(end - mapped), MADV_POPULATE_READ);
#endif
  }
  Data = map_;
  Size = size_;
  return true;
}

void TorvBufferedStream::SetBufferSize(int32_t Size) {
  if (resident_mapped_ && Resident()) {
    // Bytes kept in memory stay there; the size counts once they go out.
    requested_ = std::clamp(Size, 0, kMaxRequestedBuffer);
    return;
  }
  FlushTo(window_start_);
  requested_ = std::clamp(Size, 0, kMaxRequestedBuffer);
  AllocateBuffer();
}

void TorvBufferedStream::LoadWindow(int64_t P) {
  FlushTo(forward_window_ ? P : std::max<int64_t>(0, P - capacity_ / 3));
  if (!EnsureInner() || capacity_ == 0) return;
  // The window was just written out, so the inner stream holds every byte: a
  // read of the whole window returns what lies before its end, without asking
  // the inner stream for its size (three system calls on a file).
  inner_->SetPosition(window_start_);
  window_len_ = std::max(0, ReadInner(buffer_, capacity_));
}

int32_t TorvBufferedStream::Read(void* Buffer, int32_t Count) {
  const int64_t P = position_;
  if (Count <= 0 || P < 0) return 0;
  if (resident_mapped_ && Resident()) {
    // Every byte is in the window: nothing to load, even past the end.
    int64_t n = std::min<int64_t>(Count, size_ - P);
    if (n <= 0) return 0;
    std::memcpy(Buffer, buffer_ + P, static_cast<size_t>(n));
    position_ = P + n;
    return static_cast<int32_t>(n);
  }
  if (capacity_ > 0 && (buffering_ & 1)) {
    if (!(P >= window_start_ && P + Count <= window_start_ + window_len_)) {
      if (!MovedForRead(P, [&] { LoadWindow(P); })) return ReadAroundWindow(Buffer, Count);
    }
    if (capacity_ > 0 && P >= window_start_ && P + Count - window_start_ <= capacity_) {
      // Only bytes before the end and inside the window; the position moves
      // by what was returned, as it does on the unbuffered path.
      int64_t n = std::min<int64_t>({Count, size_ - P, window_start_ + window_len_ - P});
      if (n <= 0) return 0;
      std::memcpy(Buffer, buffer_ + (P - window_start_), static_cast<size_t>(n));
      position_ = P + n;
      return static_cast<int32_t>(n);
    }
  }
  if (!MovedForRead(P, [&] { FlushTo(P); })) return ReadAroundWindow(Buffer, Count);
  if (!EnsureInner()) return 0;
  inner_->SetPosition(P);
  int32_t n = std::max(0, ReadInner(Buffer, Count));
  position_ = P + n;
  return n;
}

// Moving the window for a read writes it out first. When that fails (a full
// disk) the written bytes are still all here, in the window and in the inner
// stream: false, and the read takes them from where they are.
template <typename F>
bool TorvBufferedStream::MovedForRead(int64_t P, F Move) {
  if (!dirty_) {
    Move();
    return true;
  }
  try {
    Move();
    return true;
  } catch (const Exception&) {
    if (!dirty_) throw;
    return false;
  }
}

// A read that leaves the unwritten window where it is: the bytes inside it
// from the window, those before it from the inner stream.
int32_t TorvBufferedStream::ReadAroundWindow(void* Buffer, int32_t Count) {
  const int64_t P = position_;
  const int64_t end = window_start_ + window_len_;
  if (P >= size_) return 0;
  int64_t n;
  if (P >= window_start_ && P < end) {
    n = std::min<int64_t>({Count, end - P, size_ - P});
    std::memcpy(Buffer, buffer_ + (P - window_start_), static_cast<size_t>(n));
  } else {
    if (!inner_) return 0;
    int32_t want = P < window_start_ ? static_cast<int32_t>(std::min<int64_t>(Count, window_start_ - P)) : Count;
    inner_->SetPosition(P);
    n = std::max(0, ReadInner(Buffer, want));
  }
  if (n <= 0) return 0;
  position_ = P + n;
  return static_cast<int32_t>(n);
}

int32_t TorvBufferedStream::Write(const void* Buffer, int32_t Count) {
  const int64_t P = position_;
  if (Count <= 0) return 0;
  if (P < 0) throw EWriteError();
  if (capacity_ > 0 && (buffering_ & 2)) {
    if (P <= window_len_ && std::max(P, int64_t(window_len_)) + Count > capacity_)
      GrowResident(std::max(P, int64_t(window_len_)) + Count);
    if (P < window_start_ || P > window_start_ + window_len_ || P + Count - window_start_ > capacity_ ||
        Count + window_len_ > capacity_)
      FlushTo(P);
    if (capacity_ > 0 && P + Count - window_start_ <= capacity_) {
      std::memcpy(buffer_ + (P - window_start_), Buffer, static_cast<size_t>(Count));
      dirty_ = true;
      window_len_ = static_cast<int32_t>(std::max<int64_t>(window_len_, P + Count - window_start_));
      size_ = std::max(size_, P + Count);
      position_ = P + Count;
      return Count;
    }
  }
  FlushTo(P);
  if (!EnsureInner()) throw EWriteError();
  inner_->SetPosition(P);
  WriteInner(Buffer, Count);
  position_ = P + Count;
  size_ = std::max(size_, inner_->Size());
  return Count;
}

int64_t TorvBufferedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: position_ = Offset; break;
    case soCurrent: position_ += Offset; break;
    case soEnd: position_ = size_ + Offset; break;
    default: throw EStreamError("Invalid stream seek origin");
  }
  return position_;
}

void TorvBufferedStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  if (NewSize > capacity_) GrowResident(NewSize);
  if (inner_ || NewSize > capacity_ || window_start_ != 0) {
    if (NewSize < size_) FlushTo(window_start_);
    if (!EnsureInner()) throw EWriteError();
    inner_->SetSize(NewSize);
    size_ = inner_->Size();
  } else {
    // Everything is still in the window. Grown bytes are zero and, like the
    // rest of the window, still to be written.
    if (NewSize > window_len_) {
      std::memset(buffer_ + window_len_, 0, static_cast<size_t>(NewSize - window_len_));
      dirty_ = true;
    }
    size_ = NewSize;
    window_len_ = static_cast<int32_t>(NewSize);
  }
  position_ = std::min(position_, size_);
}

// --- TorvBufferedTempStream ----------------------------------------------------------

TorvBufferedTempStream::TorvBufferedTempStream(int32_t BufferSize, int64_t ResidentLimit)
    : TorvBufferedStream(nullptr, true, BufferSize) {
  flush_on_free_ = false;
  resident_limit_ = ResidentLimit;
}

TStream* TorvBufferedTempStream::CreateInner() { return new TTempStream(fmOpenReadWrite | fmShareDenyNone); }
