/*
 * Moves bytes to and from memory blocks and file descriptors behind one read, write and seek
 * interface. Read and Write may move fewer bytes than asked; ReadBuffer and WriteBuffer turn a
 * short count into an exception, and the copying and loading code is built on them. A memory
 * stream keeps its position in pos_, while a descriptor stream leaves it to the kernel, so other
 * users of the same open file move it too. Saving a memory stream under a file name goes round the
 * streams and replaces the file through a temporary one.
 */
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/text.h"
#include "platform/rtl/unique_fd.h"

namespace {

[[noreturn]] void InvalidOrigin() { throw EStreamError("Invalid stream seek origin"); }

// Largest count one system call or one memory copy is asked for.
int32_t ClampCount(int64_t n) {
  // Stream counts are int32_t: 3,000,000,000 becomes 2,147,483,647, and a negative value becomes
  // 0.
  if (n <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// --- TStream -----------------------------------------------------------------

int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  // A zero count passes without a call to Read; a negative one raises, since the Read methods here
  // answer 0 for it.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  const int64_t result = Count;
  // A Count of 100000 moves as 61440 and then 38560 bytes. The lower bound of 1 keeps the buffer
  // from being empty when Source is. A source that runs short raises EReadError after the earlier
  // chunks have already been written.
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(Count, 1, 61440)));
  while (Count > 0) {
    int32_t n = ClampCount(std::min<int64_t>(Count, static_cast<int64_t>(buf.size())));
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return result;
}

// --- TMemoryStream -------------------------------------------------------------

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  const int64_t size = static_cast<int64_t>(data_.size());
  // Seek may have left the position outside the data; both sides read as the end of the stream.
  if (Count <= 0 || pos_ < 0 || pos_ >= size) return 0;
  int32_t n = ClampCount(std::min<int64_t>(Count, size - pos_));
  std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || pos_ < 0) return 0;
  const int64_t end = pos_ + Count;
  if (end > static_cast<int64_t>(data_.size())) {
    // Streams are mostly written a few bytes at a time: the first growth takes
    // a few hundred bytes, instead of doubling up from the first write's size
    // (a new block for every few fields).
    const size_t want = static_cast<size_t>(end);
    // A first write of 10 bytes reserves 256; when 257 are needed, the capacity doubles to 512.
    if (want > data_.capacity()) data_.reserve(std::max({want, data_.capacity() * 2, size_t{256}}));
    // The bytes past the end are appended rather than cleared and then
    // overwritten; only a gap left by a seek past the end reads as zeros.
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    const size_t size = data_.size();
    // head counts the bytes that overlay existing data; the rest are appended. With size 10, pos_
    // 8 and Count 5, head is 2, the other 3 bytes are appended and the size becomes 13.
    size_t head = 0;
    if (static_cast<size_t>(pos_) > size) {
      data_.resize(static_cast<size_t>(pos_));
    } else {
      head = size - static_cast<size_t>(pos_);
      if (head > 0) std::memcpy(data_.data() + pos_, bytes, head);
    }
    data_.insert(data_.end(), bytes + head, bytes + Count);
    pos_ = end;
    return Count;
  }
  std::memcpy(data_.data() + pos_, Buffer, static_cast<size_t>(Count));
  pos_ = end;
  return Count;
}

// The position is not checked against the data. Past the end it is legal, and the data grows only
// at the next write; below zero it is kept, and Read and Write then answer 0.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: pos_ = Offset; break;
    case soCurrent: pos_ += Offset; break;
    case soEnd: pos_ = static_cast<int64_t>(data_.size()) + Offset; break;
    default: InvalidOrigin();
  }
  return pos_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  data_.resize(static_cast<size_t>(NewSize));
  // Pulling the position back to the new end keeps the next write from leaving a gap of zeros.
  if (pos_ > NewSize) pos_ = NewSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear() alone keeps the capacity; this asks for the block to be given back as well.
  data_.shrink_to_fit();
  pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream* Source) {
  // Source is read from its start wherever it stood, and the old content here is replaced.
  Source->SetPosition(0);
  int64_t size = Source->Size();
  SetSize(size);
  if (size > 0) Source->ReadBuffer(data_.data(), ClampCount(size));
  pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream* Dest) {
  // The content goes out from its first byte, whatever pos_ is, to Dest's current position.
  if (!data_.empty()) Dest->WriteBuffer(data_.data(), ClampCount(static_cast<int64_t>(data_.size())));
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  ReplaceFileContents(SysFileName(FileName),
                      std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
}

void ReplaceFileContents(const std::string& SysPath, std::string_view Content, std::optional<unsigned> Mode) {
  // The temporary file lies in the same folder because rename replaces a file atomically only
  // within one file system. mkostemp writes the name it chose over the X's in tmp.
  std::string tmp = SysPath + ".XXXXXX";
  TUniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // created 0600
  if (!fd) throw EFCreateError("Cannot create file \"" + SysPath + "\". " + SysErrorMessage(errno));
  try {
    struct stat old {};
    // Permissions are set before the rename, so the file never appears under its final name with
    // the temporary's mode.
    if (Mode) {
      if (::fchmod(fd.Get(), *Mode) != 0) RaiseLastOSError();
    } else if (::stat(SysPath.c_str(), &old) == 0 && ::fchmod(fd.Get(), old.st_mode & 07777) != 0) {
      RaiseLastOSError();
    }
    if (!WriteAll(fd.Get(), Content)) RaiseLastOSError();
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(fd.Get()) != 0) RaiseLastOSError();
    // Some file systems report a delayed write error only at close, so this too is checked while
    // the old file still stands.
    if (fd.Close() != 0) RaiseLastOSError();
    if (::rename(tmp.c_str(), SysPath.c_str()) != 0) RaiseLastOSError();
  } catch (...) {
    // The rename is the last step that can fail, so the old file is still in place here and only
    // the temporary has to go.
    fd.Reset();
    ::unlink(tmp.c_str());
    throw;
  }
}

// --- TStringStream ---------------------------------------------------------------

TStringStream::TStringStream(std::string_view Text) {
  // Filling data_ directly leaves the position at 0: the text can be read at once, and a first
  // WriteString overwrites it instead of appending.
  data_.assign(Text.begin(), Text.end());
}

std::string TStringStream::DataString() const {
  return std::string(data_.begin(), data_.end());
}

void TStringStream::WriteString(std::string_view Text) {
  WriteBuffer(Text.data(), ClampCount(static_cast<int64_t>(Text.size())));
}

std::string TStringStream::ReadString(int32_t Count) {
  std::string s(static_cast<size_t>(std::max(0, Count)), '\0');
  // The string is cut to what Read delivered: asking for 5 with 3 bytes left gives 3 characters.
  s.resize(static_cast<size_t>(Read(s.data(), static_cast<int32_t>(s.size()))));
  return s;
}

// --- THandleStream / TFileStream -------------------------------------------------

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // A signal can interrupt the call before any byte has moved, so EINTR is retried. Other errors
  // answer 0, which ReadBuffer turns into EReadError.
  for (;;) {
    ssize_t n = ::read(handle_, Buffer, static_cast<size_t>(Count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return 0;
  }
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // Retries as Read does. A partial write is answered as it is, and WriteBuffer raises on it.
  for (;;) {
    ssize_t n = ::write(handle_, Buffer, static_cast<size_t>(Count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return 0;
  }
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = SEEK_SET;
  switch (Origin) {
    case soBeginning: whence = SEEK_SET; break;
    case soCurrent: whence = SEEK_CUR; break;
    case soEnd: whence = SEEK_END; break;
    default: InvalidOrigin();
  }
  // A failed lseek, on a pipe for example, is answered as -1 and not raised.
  off_t r = ::lseek(handle_, static_cast<off_t>(Offset), whence);
  return static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize) {
  int64_t pos = Position();
  if (::ftruncate(handle_, static_cast<off_t>(NewSize)) != 0) RaiseLastOSError();
  // ftruncate leaves the file offset alone, so a position beyond the new end is moved back here,
  // as in TMemoryStream::SetSize.
  if (pos > NewSize) Seek(NewSize, soBeginning);
}

std::string SysFileName(const std::string& FileName) { return Cp1252ToUtf8(FileName); }

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : file_name_(FileName) {
  const std::string path = SysFileName(FileName);
  int flags = O_CLOEXEC;
  // fmCreate is compared as a whole value: its two low bits are 0, so the switch below would take
  // it for fmOpenRead.
  if (Mode == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (Mode & 3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  handle_ = ::open(path.c_str(), flags, 0600);
  if (handle_ < 0) {
    // Saved first, because building the message strings may change errno.
    int err = errno;
    if (Mode == fmCreate)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + SysErrorMessage(err));
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + SysErrorMessage(err));
  }
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(handle_);
}
