// Typed stream primitives, stream copies and field type letters.
#include "server/common/streams/orvStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/support/substre.h"

static_assert(std::endian::native == std::endian::little, "stream formats are little-endian");

namespace {

constexpr int32_t kCopyBufferSize = 61440;
// Longer strings and copies are checked against what is left in the stream
// first; shorter ones skip the (possibly expensive) size query.
constexpr int64_t kCheckedLength = 65535;

const char kReadStringError[] = "Invalid string size reading string in TorvStream.ReadString";
const char kReadDataStringError[] = "Invalid string size reading string in TorvStream.ReadDataString";
const char kNullTermError[] = "Invalid string size reading string in TorvStream.ReadStringWithNullTerm";
const char kCopyError[] = "Stream copy error at orvStreams.CopyStreams";

bool RunsPastEnd(TStream* s, int32_t n) { return s->Position() + n > s->Size(); }

// An empty text is just its four zero length bytes; "abc" becomes 03 00 00 00 61 62 63.
void WriteLengthPrefixed(TStream* s, std::string_view text) {
  int32_t n = static_cast<int32_t>(text.size());
  s->WriteBuffer(&n, 4);
  if (n != 0) s->WriteBuffer(text.data(), n);
}

}  // namespace

// --- TorvBytesStream -----------------------------------------------------------

int32_t TorvBytesStream::Read(void* Buffer, int32_t Count) {
  // Clips the request to what is left: with 10 bytes and position 8, a request for 5 gives 2. A
  // position of 12 makes n negative, and the read returns 0.
  int64_t n = std::min<int64_t>(Count, Size() - pos_);
  if (n <= 0 || pos_ < 0) return 0;
  std::memcpy(Buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return static_cast<int32_t>(n);
}

// The position is not held to the range of the bytes; Read copes with one before the start or past
// the end.
int64_t TorvBytesStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: pos_ = Offset; break;
    case soCurrent: pos_ += Offset; break;
    case soEnd: pos_ = Size() + Offset; break;
    default: throw EStreamError("Invalid seek origin");
  }
  return pos_;
}

// --- TorvStream ----------------------------------------------------------------

TorvStream::TorvStream(TStream* Stream, bool Owns) : inner_(Stream), owns_(Owns) {
  if (!inner_) {
    // Nobody else can reach a stream made here, so it always goes with the wrapper.
    inner_ = new TMemoryStream;
    owns_ = true;
  }
}

TorvStream::~TorvStream() {
  if (owns_) delete inner_;
}

// Walks the wrappers through their fixed inner pointers alone, so that asking
// one wrapper never writes another's note.
void TorvStream::ResolveBase() {
  TStream* s = inner_;
  // Every recordset's storage asks this of fresh wrappers, mostly over the
  // same two kinds: their exact types are told apart first, as a failed
  // dynamic_cast walks the whole hierarchy.
  while (s && typeid(*s) == typeid(TorvStream)) s = static_cast<TorvStream*>(s)->inner_;
  if (s && (typeid(*s) == typeid(TMemoryStream) || typeid(*s) == typeid(TorvBufferedTempStream))) {
    base_kind_ = typeid(*s) == typeid(TMemoryStream) ? TBaseKind::Memory : TBaseKind::Buffered;
    base_ = s;
    return;
  }
  while (auto* t = dynamic_cast<TorvStream*>(s)) s = t->inner_;
  // Unlike the exact type tests above, these casts also recognize classes derived from each kind.
  if (dynamic_cast<TMemoryStream*>(s))
    base_kind_ = TBaseKind::Memory;
  else if (dynamic_cast<TorvBytesStream*>(s))
    base_kind_ = TBaseKind::Bytes;
  else if (dynamic_cast<TSubStream*>(s))
    base_kind_ = TBaseKind::Window;
  else if (dynamic_cast<TorvBufferedStream*>(s))
    base_kind_ = TBaseKind::Buffered;
  else
    base_kind_ = TBaseKind::Other;
  // A non-null base_ is what tells BaseStream and BaseKind that the answer is known, so it is set
  // together with the kind.
  base_ = s;
}

void TorvStream::WriteInteger(int32_t Value) { WriteBuffer(&Value, 4); }

int32_t TorvStream::ReadInteger() {
  int32_t v;
  ReadBuffer(&v, 4);
  return v;
}

void TorvStream::WriteString(std::string_view Text) { WriteLengthPrefixed(this, Text); }

void TorvStream::WriteDataString(std::string_view Text) { WriteLengthPrefixed(this, Text); }

void TorvStream::WriteChars(std::string_view Text) {
  if (!Text.empty()) WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
}

std::string TorvStream::ReadString() {
  int32_t n = 0;
  if (Read(&n, 4) < 4) throw Exception(kReadStringError);
  if (n > kCheckedLength && RunsPastEnd(this, n)) throw Exception(kReadStringError);
  std::string text;
  if (n <= 0) return text;
  try {
    text.resize(static_cast<size_t>(n));
    if (Read(text.data(), n) < n) throw Exception(kReadStringError);
  } catch (Exception& e) {
    // Covers errors the wrapped stream raises itself: the exception keeps its type, and only its
    // message is replaced.
    e.SetMessage(kReadStringError);
    throw;
  }
  return text;
}

std::string TorvStream::ReadDataString() {
  int32_t n;
  ReadBuffer(&n, 4);
  // As unsigned, a negative length counts as huge and takes the size query too: -1 compares as
  // 4294967295. It normally does not run past the end, and so reaches the EReadError below.
  if (static_cast<uint32_t>(n) > kCheckedLength && RunsPastEnd(this, n))
    throw Exception(kReadDataStringError);
  if (n < 0) throw EReadError();
  std::string text(static_cast<size_t>(n), '\0');
  if (n != 0) ReadBuffer(text.data(), n);
  return text;
}

// The length written is Source's whole size while the copy starts at its current position, so
// Source must stand at its start. From position 10 of a 100-byte stream the copy finds only 90
// bytes and raises.
void TorvStream::WriteStream(TStream* Source) {
  int64_t size = Source->Size();
  WriteInteger(static_cast<int32_t>(size));
  if (size > 0) CopyStreams(Source, this, size);
}

// --- free routines ----------------------------------------------------------------

void ReadSizedBlock(TStream* Source, TStream* Dest) {
  int32_t n;
  Source->ReadBuffer(&n, 4);
  // The test matters for 0, which CopyStreams takes to mean all of Source from its start.
  if (n > 0) CopyStreams(Source, Dest, n);
}

void SkipSizedBlock(TStream* Source) {
  int32_t n;
  Source->ReadBuffer(&n, 4);
  Source->Seek(n, soCurrent);
}

std::string ReadStringWithNullTerm(TStream* Stream) {
  int32_t n = 0;
  if (Stream->Read(&n, 4) < 4) throw Exception(kNullTermError);
  if (n < 0 || (n > kCheckedLength && RunsPastEnd(Stream, n)))
    throw EAssertionFailed(std::string(kNullTermError) + " (orvStream.cpp, line " +
                           IntToStr(__LINE__) + ")");
  // The sum is made in size_t, so the largest int32 length does not overflow. The read fills only
  // the first n bytes, which leaves the last one zero: a length of 3 gives 4 characters.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  if (n > 0 && Stream->Read(text.data(), n) < n) throw Exception(kNullTermError);
  return text;
}

namespace {
// The package streams a copy must tell, or null; the wrappers and memory
// streams most copies go between are known by their exact type without a
// cast that fails through the whole hierarchy.
TorvRemoteStream* RemoteStreamOf(TStream* Stream) {
  // Null is tested first because typeid on a dereferenced null pointer throws.
  if (!Stream || typeid(*Stream) == typeid(TorvStream) || typeid(*Stream) == typeid(TMemoryStream)) return nullptr;
  return dynamic_cast<TorvRemoteStream*>(Stream);
}
}  // namespace

// Moves the bytes in chunks through one buffer, and raises if Source ends before Count bytes were
// copied. Chunks written before a failure stay in Dest.
void CopyStreams(TStream* Source, TStream* Dest, int64_t Count, const TorvProgressEvent& OnProgress) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  auto* remoteSource = RemoteStreamOf(Source);
  auto* remoteDest = RemoteStreamOf(Dest);
  int32_t bufSize = kCopyBufferSize;
  if (Count <= 4096) {
    // When both ends are package streams, the source's chunk size wins.
    if (remoteSource) bufSize = remoteSource->GetChunkSize();
    else if (remoteDest) bufSize = remoteDest->GetChunkSize();
  }
  // GetChunkSize can be overridden; a result of 0 would make the loop ask for no bytes and the
  // copy fail.
  bufSize = std::max(bufSize, 1);
  // No read asks for more than Count: a short copy (a small reply) takes a
  // buffer of its own size, left unfilled, instead of clearing 60 KB; one that
  // fits the stack takes no allocation at all.
  const size_t bufBytes = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(bufSize, Count)));
  uint8_t small[1024];
  std::unique_ptr<uint8_t[]> large;
  // A Count of 300 uses the stack array, 5000 allocates 5000 bytes, and 200000 allocates the full
  // 61440.
  if (bufBytes > sizeof small) large = std::make_unique_for_overwrite<uint8_t[]>(bufBytes);
  uint8_t* const buffer = large ? large.get() : small;

  if (remoteDest) remoteDest->BeginTransfer();
  // Runs on every way out, so a raise below still pairs BeginTransfer with EndTransfer.
  TScopeExit endTransfer([remoteDest] {
    if (remoteDest) remoteDest->EndTransfer();
  });
  if (Count > kCheckedLength) {
    int64_t size = Source->Size();
    // A source that reports no size is let through; the loop itself notices when its bytes run
    // out.
    if (size > 0 && Source->Position() + Count > size) throw Exception(kCopyError);
  }
  const int64_t total = Count;
  int32_t lastPercent = 0;
  while (Count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(bufSize, Count));
    int32_t got = Source->Read(buffer, want);
    // A short read is no error, as the next round asks for the rest. A count above the buffer's
    // size must stop here, or the write would read beyond the buffer.
    if (got <= 0 || got > bufSize) break;
    Dest->WriteBuffer(buffer, got);
    Count -= got;
    if (OnProgress) {
      // For 200000 bytes in chunks of 61440 the reports are 30, 61, 92 and 100. A percentage equal
      // to the last one is not reported again.
      int32_t percent = total <= 0 ? 0 : static_cast<int32_t>((total - Count) * 100 / total);
      if (percent != lastPercent) {
        bool abort = false;
        OnProgress(nullptr, percent, abort);
        lastPercent = percent;
      }
    }
  }
  if (Count > 0) throw Exception(kCopyError);
}

int64_t CopyFromIStream(IStream* Source, TStream* Dest, int64_t Count, bool WriteLength) {
  if (Count == 0) {
    uint64_t end = 0;
    // Seeking to the end is how the length is found; the second seek returns to the start for the
    // copy.
    Source->Seek(0, STREAM_SEEK_END, &end);
    Source->Seek(0, STREAM_SEEK_SET, nullptr);
    Count = static_cast<int32_t>(end);
  }
  // Kept apart because the loop counts Count down to 0.
  const int64_t result = Count;
  const int32_t bufSize = static_cast<int32_t>(std::clamp<int64_t>(Count, 1, kCopyBufferSize));
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bufSize));
  if (WriteLength) {
    int32_t n = static_cast<int32_t>(Count);
    Dest->WriteBuffer(&n, 4);
  }
  while (Count > 0) {
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(bufSize, Count));
    uint32_t got = 0;
    // The result code is ignored. Since got starts at 0, a failed read that leaves it untouched
    // counts as no bytes and raises.
    Source->Read(buffer.get(), want, &got);
    if (got == 0 || got > static_cast<uint32_t>(bufSize)) throw Exception("Erro lendo stream em \"CopyStreams\"");
    Dest->WriteBuffer(buffer.get(), static_cast<int32_t>(got));
    Count -= got;
  }
  return result;
}

// --- field type letters ---------------------------------------------------------------

TFieldTypeCode FieldTypeCodeOfLetter(char Letter, int32_t Size, int32_t Decimals) {
  switch (Letter) {
    case '+':
    case 'N': return Decimals > 0 ? TFieldTypeCode::Float : TFieldTypeCode::Integer;
    case 'A': return Size > 0 ? TFieldTypeCode::String : TFieldTypeCode::Memo;
    case 'B': return TFieldTypeCode::Boolean;
    case 'D': return TFieldTypeCode::Date;
    case 'T': return TFieldTypeCode::Time;
    case 'H': return TFieldTypeCode::DateTime;
    case 'M': return TFieldTypeCode::Currency;
    case 'I':
    case 'R': return TFieldTypeCode::Blob;
    default: return TFieldTypeCode::Unknown;
  }
}

// Has to agree with FieldTypeCodeOfLetter on which numbers are floating: 'N' takes 8 bytes with
// decimals and 4 without. An 'A' of size 30 takes 31.
int32_t StorageSizeOfLetter(char Letter, int32_t Size, int32_t Decimals) {
  switch (Letter) {
    case '+':
    case 'N': return Decimals > 0 ? 8 : 4;
    case 'A': return Size > 0 ? Size + 1 : 0;
    case 'B': return 2;
    case 'D':
    case 'T':
    case 'H':
    case 'M': return 8;
    default: return Size;
  }
}

// 'A' of size 0 is a long value and 'A' of size 20 is not; other letters never are, whatever their
// size, except 'I' and 'R' of size 0.
bool IsLongValueLetter(char Letter, int32_t Size) {
  return Size == 0 && (Letter == 'A' || Letter == 'I' || Letter == 'R');
}
