#pragma once
// The platform's stream classes: the abstract TStream (read, write, seek, size),
// the in-memory streams and the streams over file descriptors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"

class EStreamError : public Exception {
public:
  using Exception::Exception;
};
// Raised by ReadBuffer when fewer bytes than asked for are available.
class EReadError : public EStreamError {
public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};
// Raised by WriteBuffer when not every byte could be written.
class EWriteError : public EStreamError {
public:
  EWriteError() : EStreamError("Stream write error") {}
  using EStreamError::EStreamError;
};
// A file that cannot be opened or created.
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to Count bytes; returns how many were read (0 at the end).
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Writes up to Count bytes; returns how many were written.
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Returns the new position. Origins outside the three raise EStreamError.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // Streams that cannot change their size ignore the call.
  virtual void SetSize(int64_t NewSize) {}
  // Size as seen through Seek (end), position restored.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

  // Exactly Count bytes or EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source's position (Count 0: the whole of Source,
  // from its start); returns the count copied.
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

// Growable block of memory. Bytes exposed by growing are zero.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  void Clear();
  // Room for Bytes in all without moving the content again; the size and the bytes stay as they are.
  void Reserve(int64_t Bytes) {
    if (Bytes > 0 && static_cast<size_t>(Bytes) > data_.capacity()) data_.reserve(static_cast<size_t>(Bytes));
  }
  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  // File names are Windows-1252 text, converted at the call to the system.
  void LoadFromStream(TStream* Source);
  void SaveToStream(TStream* Dest);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

protected:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A memory stream whose content is available as text.
class TStringStream : public TMemoryStream {
public:
  explicit TStringStream(std::string_view Text = {});
  std::string DataString() const;
  void WriteString(std::string_view Text);
  // Up to Count bytes from the position as text.
  std::string ReadString(int32_t Count);
};

// A stream over an open file descriptor, which it does not close.
class THandleStream : public TStream {
public:
  explicit THandleStream(int Handle) : handle_(Handle) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int Handle() const { return handle_; }

protected:
  THandleStream() = default;
  int handle_ = -1;
};

// File open modes: access in bits 0-1, sharing in bits 4-7 (kept for the
// callers' values; there are no share modes here), fmCreate creates or truncates.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// A file opened by name; closed when the stream is freed. Files it creates get
// mode 0600.
class TFileStream : public THandleStream {
public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  const std::string& FileName() const { return file_name_; }

private:
  std::string file_name_;
};

// Windows-1252 file name to the form the system calls take.
std::string SysFileName(const std::string& FileName);

// Replaces the file SysPath (a name in the system's form) with Content: written
// to a new file beside it, flushed to disk, closed and renamed over it, each
// step checked, so that a failed write (a full disk) or a crash leaves the old
// file whole. Mode gives the new file's permissions; without it the file takes
// the old one's (0600 when there was none).
void ReplaceFileContents(const std::string& SysPath, std::string_view Content, std::optional<unsigned> Mode = {});
