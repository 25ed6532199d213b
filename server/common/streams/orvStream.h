#pragma once
// Typed stream primitives of every binary format (int32 little-endian integers,
// length-prefixed strings, sized blocks), the stream copy routines, the field
// type letters, and the stream classes of the framework: windowed buffered
// streams over temporary files, the bridges to and from the standard IStream,
// the remote stream base of the package protocol and the buffer pool.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/streams.h"
#include "server/common/streams/com_istream.h"
#include "server/common/streams/field_type_code.h"

// Progress of a copy: Sender is null for CopyStreams' own reports.
using TorvProgressEvent = std::function<void(void* Sender, int32_t Percent, bool& Abort)>;

// Base of the package reader and writer: CopyStreams calls BeginTransfer and
// EndTransfer around a copy into one, and moves small copies in chunks of
// GetChunkSize bytes so that one package frame carries one chunk.
class TorvRemoteStream : public TStream {
public:
  virtual void BeginTransfer() {}
  virtual void EndTransfer() {}
  virtual int32_t GetChunkSize() { return 4096; }
};

// A read-only stream over bytes owned by someone else.
class TorvBytesStream : public TStream {
public:
  explicit TorvBytesStream(std::string_view Bytes) : bytes_(Bytes) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  int64_t Length() const { return static_cast<int64_t>(bytes_.size()); }

private:
  std::string_view bytes_;
  int64_t pos_ = 0;
};

// --- typed stream ------------------------------------------------------------

class TorvStream : public TStream {
public:
  // A null Stream wraps a new memory stream of the wrapper's own.
  explicit TorvStream(TStream* Stream = nullptr, bool Owns = false);
  ~TorvStream() override;

  // What the stream under all the TorvStream wrappers is (this one's and any
  // it wraps): storage code asks this for every read in place, so it is worked
  // out once, on first ask, and kept; the wrapped stream never changes, so the
  // answer cannot go stale while the wrapper lives.
  enum class TBaseKind : uint8_t {
    Memory,    // a TMemoryStream
    Bytes,     // a TorvBytesStream
    Window,    // a TSubStream
    Buffered,  // a TorvBufferedStream
    Other,
  };
  TStream* BaseStream() {
    if (!base_) ResolveBase();
    return base_;
  }
  TBaseKind BaseKind() {
    if (!base_) ResolveBase();
    return base_kind_;
  }

  int32_t Read(void* Buffer, int32_t Count) override { return inner_->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return inner_->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return inner_->Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override { inner_->SetSize(NewSize); }
  int64_t Size() override { return inner_->Size(); }

  TStream* InnerStream() const { return inner_; }

  void WriteInteger(int32_t Value);
  int32_t ReadInteger();
  // int32 length, then the bytes. The two writers produce the same bytes.
  void WriteString(std::string_view Text);
  void WriteDataString(std::string_view Text);
  // The bytes alone, for values whose length the reader knows.
  void WriteChars(std::string_view Text);
  // Tolerant reader: a negative length gives "", every failure its own message.
  std::string ReadString();
  // Strict reader: failures of the length or the text are stream read errors.
  std::string ReadDataString();
  // int32 Source's size, then Source's content from its current position.
  void WriteStream(TStream* Source);

private:
  void ResolveBase();

  TStream* inner_;
  bool owns_;
  TStream* base_ = nullptr;  // null until first asked
  TBaseKind base_kind_ = TBaseKind::Other;
};

// int32 n, then n bytes of Source into Dest at its position (nothing for n <= 0).
void ReadSizedBlock(TStream* Source, TStream* Dest);
// int32 n, then Source's position moves by n.
void SkipSizedBlock(TStream* Source);
// The string form with one zero byte appended (length n + 1).
std::string ReadStringWithNullTerm(TStream* Stream);
// Copies Count bytes from Source's position to Dest's position; Count 0 copies
// the whole of Source from its start.
void CopyStreams(TStream* Source, TStream* Dest, int64_t Count = 0,
                 const TorvProgressEvent& OnProgress = {});
// Copies Count bytes (0: the whole stream, from its start) from an IStream,
// with an int32 Count first when WriteLength is set. Returns Count as given.
int64_t CopyFromIStream(IStream* Source, TStream* Dest, int64_t Count, bool WriteLength);

// --- field type letters ---------------------------------------------------------


TFieldTypeCode FieldTypeCodeOfLetter(char Letter, int32_t Size, int32_t Decimals);
// Bytes of a non-null value in a row buffer and in sort and search keys; 0 for
// a memo.
int32_t StorageSizeOfLetter(char Letter, int32_t Size, int32_t Decimals);
// A text, blob or nested recordset without a declared size: any length, never a key.
bool IsLongValueLetter(char Letter, int32_t Size);

// --- buffer pool ----------------------------------------------------------------

// One pooled buffer: users get a copy and hand the copy back.
struct TBufferDescriptor {
  uint8_t InUse = 0;
  TBufferDescriptor* Self = nullptr;
  int32_t Size = 0;
  uint8_t* Data = nullptr;
};

class TBufferManager {
public:
  TBufferManager();
  ~TBufferManager();
  TBufferManager(const TBufferManager&) = delete;
  TBufferManager& operator=(const TBufferManager&) = delete;

  void Acquire(TBufferDescriptor& Descriptor);
  void Release(const TBufferDescriptor& Descriptor);
  // Affects buffers allocated afterwards.
  void SetBufferSize(int32_t Size);
  // Frees every free buffer; raises when a listed one is marked in use.
  void Clear();
  // The manager frees itself once no acquired buffer is out (now when none is).
  void FreeWhenUnused();

  // The values of the "ORVSTREAM.USEDBUFFERS" and "ORVSTREAM.TOTALBUFFERS" counters.
  int32_t UsedBuffers() const { return used_.load(); }
  int32_t TotalBuffers() const { return total_.load(); }

private:
  std::mutex lock_;
  std::vector<TBufferDescriptor*> free_;
  int32_t buffer_size_ = 8192;
  int32_t max_kept_ = 1024;
  int32_t out_ = 0;  // acquired and not yet released
  bool closing_ = false;
  std::atomic<int32_t> used_{0};
  std::atomic<int32_t> total_{0};
};

// The process-wide pool, created at start-up or on first use.
TBufferManager* BufferManager();
// Module start-up: registers the pool's counters with the shared monitor and
// creates the pool. Shutdown hands the pool FreeWhenUnused.
void InitOrvStreams();
void DoneOrvStreams();
// When set, buffered streams without an explicit buffer size take pooled
// buffers. Nothing sets it.
extern std::atomic<bool> UseBufferPool;

// --- buffered streams -----------------------------------------------------------

// A read and write window over an inner stream. Seek only moves the position;
// bytes reach the inner stream when the window moves, on SetSize and on free.
class TorvBufferedStream : public TStream {
public:
  using TCreateStreamEvent = std::function<TStream*()>;

  // BufferSize 0: unbuffered unless the inner stream calls for a window.
  TorvBufferedStream(TStream* Inner, bool Owns, int32_t BufferSize);
  ~TorvBufferedStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return size_; }

  // Flushes, then asks for a window of Size bytes (at most 3 MiB).
  void SetBufferSize(int32_t Size);
  int32_t BufferSize() const { return capacity_; }
  // The inner stream, created on demand; null when none can be created.
  TStream* InnerStream();
  // All the stream's bytes as one block of memory, so that readers need no
  // call per read: the window while the bytes never left it, else a read-only
  // mapping of the file under the window (the window's unwritten bytes are
  // written out first). Valid until the stream is next written, resized or
  // freed. False when the inner stream is no file that can be mapped.
  bool View(const uint8_t*& Data, int64_t& Size) {
    if (!inner_ && window_start_ == 0 && window_len_ == size_) {
      Data = buffer_;
      Size = size_;
      return true;
    }
    if (!dirty_ && map_ && size_ <= map_len_) {
      Data = map_;
      Size = size_;
      return true;
    }
    return ViewSlow(Data, Size);
  }

  // Asked for the inner stream when there is none.
  TCreateStreamEvent OnCreateStream;

protected:
  // Writes all Count bytes at the inner stream's position or raises.
  virtual void WriteInner(const void* Buffer, int32_t Count);
  virtual int32_t ReadInner(void* Buffer, int32_t Count);
  virtual TStream* CreateInner();

  bool flush_on_free_ = true;
  bool forward_window_ = true;
  // While there is no inner stream the bytes may stay in memory, the window
  // growing to hold them, up to this many bytes (0: the window's size).
  int64_t resident_limit_ = 0;

private:
  bool EnsureInner();
  void AllocateBuffer();
  void ReplaceBuffer(uint8_t* Data, int32_t Size, TBufferManager* Pool, const TBufferDescriptor* Pooled);
  void ReleaseBuffer();
  void FlushTo(int64_t NewStart);
  void LoadWindow(int64_t P);
  template <typename F>
  bool MovedForRead(int64_t P, F Move);
  int32_t ReadAroundWindow(void* Buffer, int32_t Count);
  bool ViewSlow(const uint8_t*& Data, int64_t& Size);
  void Unmap();
  // Grows the window of a stream whose bytes are all in it to Needed bytes or
  // more; false when they are to go to the inner stream instead.
  bool GrowResident(int64_t Needed);
  bool Resident() const { return !inner_ && window_start_ == 0 && window_len_ == size_; }

  TStream* inner_;
  bool owns_;
  uint8_t buffering_ = 3;  // bit 0 reads, bit 1 writes
  uint8_t* buffer_ = nullptr;
  int32_t buffer_len_ = 0;
  TBufferManager* pool_ = nullptr;  // where a pooled buffer goes back to
  TBufferDescriptor descriptor_{};
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t window_start_ = 0;
  int32_t capacity_ = 0;
  int32_t window_len_ = 0;
  bool dirty_ = false;
  int32_t requested_ = 0;
  // The mapping View hands out: map_len_ bytes from the file's start (it may
  // reach past the file's end, never read there); mappable_ -1 until asked.
  uint8_t* map_ = nullptr;
  int64_t map_len_ = 0;
  int8_t mappable_ = -1;
  // The window grown for resident bytes is a mapped block; the window's size
  // before it grew comes back once the bytes went to the inner stream.
  bool resident_mapped_ = false;
  int32_t base_capacity_ = 0;
};

// A buffered stream over a temporary file created on first need; its content
// goes with the file, so nothing is flushed on free.
class TorvBufferedTempStream : public TorvBufferedStream {
public:
  // ResidentLimit: bytes kept in memory (within the process's share) before
  // the file is created; 0 keeps no more than the window.
  explicit TorvBufferedTempStream(int32_t BufferSize, int64_t ResidentLimit = 0);

protected:
  TStream* CreateInner() override;
};

// A temporary file. Unless kept, the file is gone from the folder as soon as it
// is open and disappears with its last descriptor.
class TTempStream : public THandleStream {
public:
  // Mode: access in bits 0-1 (0 read, 1 write, 2 both); sharing bits ignored.
  explicit TTempStream(uint16_t Mode);
  TTempStream(const std::string& FileName, bool DeleteOnClose, uint16_t Mode);
  ~TTempStream() override;
  const std::string& FileName() const { return file_name_; }

private:
  void Open(uint16_t Mode);
  std::string file_name_;
  bool keep_;
};

// The next temporary file name: the process's private temporary folder, then
// "orvSTR", the process id, ".", the module handle, "%", a counter and a
// random tail.
std::string TempFileName();

// --- IStream bridges ---------------------------------------------------------------

// The standard IStream over a TStream.
class TorvStreamAdapter : public IStream, public TInterfacedObject {
public:
  TorvStreamAdapter(TStream* Stream, bool Owns);
  ~TorvStreamAdapter() override;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IStream)
  ORV_IMPLEMENT_IUNKNOWN_END(IStream)

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  HRESULT Clone(IStream** ppstm) override;

  TStream* Stream() const { return stream_; }

private:
  TStream* stream_;
  bool owns_;
};

// A TStream over a standard IStream; the interface's error results are not examined.
class TorvIStream : public TStream {
public:
  explicit TorvIStream(IStream* Source) : source_(Source) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
  ComPtr<IStream> source_;
};

// The whole content of Source read as an IStream; "" for none or an empty
// stream. Raises EIntfCastError when Source offers no IStream.
std::string ReadIStreamText(IInterface* Source);
