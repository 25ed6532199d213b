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
#include "server/common/com_istream.h"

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

// --- typed stream ------------------------------------------------------------

class TorvStream : public TStream {
public:
  // A null Stream wraps a new memory stream of the wrapper's own.
  explicit TorvStream(TStream* Stream = nullptr, bool Owns = false);
  ~TorvStream() override;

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
  TStream* inner_;
  bool owns_;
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

// The field type codes the host data interfaces report for a field.
enum class TFieldTypeCode : int32_t {
  Unknown = 0,
  String = 1,
  Integer = 3,
  Boolean = 5,
  Float = 6,
  Currency = 7,
  Date = 9,
  Time = 10,
  DateTime = 11,
  Blob = 15,
  Memo = 16,
};

TFieldTypeCode FieldTypeCodeOfLetter(char Letter, int32_t Size, int32_t Decimals);
// Bytes of a non-null value in a row buffer and in sort and search keys; 0 for
// a memo.
int32_t StorageSizeOfLetter(char Letter, int32_t Size, int32_t Decimals);
// A text, blob or nested recordset without a declared size: any length, never a key.
bool IsLongValueLetter(char Letter, int32_t Size);
