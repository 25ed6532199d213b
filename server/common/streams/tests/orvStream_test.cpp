// Typed stream primitives, CopyStreams, CopyFromIStream and the type letters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/error_message.h"
#include "server/common/streams/orvStream.h"
#include "server/common/streams/tests/stream_test_support.h"
#include "server/common/support/substre.h"

namespace {

// Copies the bytes in the machine's own order, so on a little-endian machine 2 becomes 02 00 00
// 00, the layout of a length in the stream.
std::string Int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// A memory stream pre-filled with bytes, positioned at 0.
struct Bytes : TStringStream {
  explicit Bytes(const std::string& s) : TStringStream(s) {}
};

// A remote stream over memory that records its transfer calls.
struct RecordingRemote : RecordingStream<TorvRemoteStream> {
  // Counted apart so that a test can see a transfer that was begun and never ended.
  int begins = 0, ends = 0;
  // The most a small copy should send in one write; tests change it before they copy.
  int32_t chunk = 4096;
  void BeginTransfer() override { ++begins; }
  void EndTransfer() override { ++ends; }
  int32_t GetChunkSize() override { return chunk; }
};

}  // namespace

TEST(TorvStream, WritesLittleEndianIntegersStringsAndChars) {
  TorvStream s;
  s.WriteInteger(0x01020304);
  s.WriteString("");
  s.WriteDataString("AB");
  s.WriteString("C");
  s.WriteChars("xy");
  s.WriteChars("");
  // The default constructor makes its own memory stream, which is what allows this cast.
  auto* mem = static_cast<TMemoryStream*>(s.InnerStream());
  std::string got(reinterpret_cast<const char*>(mem->Memory()), static_cast<size_t>(mem->Size()));
  // The stream holds 21 bytes: 4 for the integer, 4 for the empty string, 6 for AB, 5 for C and 2
  // for xy. WriteChars puts no length in front, and its empty call adds nothing.
  EXPECT_EQ(got, std::string("\x04\x03\x02\x01", 4) + Int32Bytes(0) + Int32Bytes(2) + "AB" +
                     Int32Bytes(1) + "C" + "xy");
  s.SetPosition(0);
  EXPECT_EQ(s.ReadInteger(), 0x01020304);
  EXPECT_EQ(s.ReadString(), "");
  EXPECT_EQ(s.ReadDataString(), "AB");
  EXPECT_EQ(s.ReadString(), "C");
}

TEST(TorvStream, EmptyStringReadsBackEmptyWithBothReaders) {
  TStringStream mem;
  TorvStream s(&mem, false);
  s.WriteString("");
  EXPECT_EQ(mem.DataString(), Int32Bytes(0));
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(), "");
  // The same four zero bytes are read again, since both readers share one layout.
  s.SetPosition(0);
  EXPECT_EQ(s.ReadDataString(), "");
}

TEST(TorvStream, ReaderFailures) {
  const std::string body100(100, 'x');
  struct Case {
    const char* name;
    // The short length rows come from plain literals, which end at the first zero byte, so the
    // input is one byte where four are needed.
    std::string input;
    bool dataString;  // ReadDataString, else ReadString
    // ReadString puts its own message on a failed read, while ReadDataString lets the stream's
    // message through. The length 60000 passes the limit and fails for want of bytes; 70000 is
    // refused before the body is read.
    std::string message;
  } cases[] = {
      {"70000 checked before reading", Int32Bytes(70000) + body100, true,
       "Invalid string size reading string in TorvStream.ReadDataString"},
      {"70000 checked before reading", Int32Bytes(70000) + body100, false,
       "Invalid string size reading string in TorvStream.ReadString"},
      {"60000 fails on the short read", Int32Bytes(60000) + body100, true, "Stream read error"},
      {"60000 fails on the short read", Int32Bytes(60000) + body100, false,
       "Invalid string size reading string in TorvStream.ReadString"},
      {"short length", "\x01\x00", true, "Stream read error"},
      {"short length", "\x01\x00", false, "Invalid string size reading string in TorvStream.ReadString"},
      {"negative length", Int32Bytes(-5), true, "Stream read error"},
  };
  for (const auto& c : cases) {
    Bytes mem(c.input);
    TorvStream s(&mem, false);
    EXPECT_EQ(MessageOf([&] { c.dataString ? s.ReadDataString() : s.ReadString(); }), c.message)
        << c.name << (c.dataString ? " (ReadDataString)" : " (ReadString)");
  }
}

TEST(TorvStream, ReadStringTakesNegativeLengthAsEmpty) {
  Bytes mem(Int32Bytes(-5) + "rest");
  TorvStream s(&mem, false);
  EXPECT_EQ(s.ReadString(), "");
  // The four length bytes are consumed and nothing after them, so the next read would start at
  // rest. ReadDataString fails on the same length.
  EXPECT_EQ(s.Position(), 4);
}

// An inner stream whose reads fail after the first four bytes.
struct FailingAfterLength : TMemoryStream {
  int32_t Read(void* b, int32_t n) override {
    // Tested before the read, so the four length bytes at position 0 still come through and the
    // failure hits the body. Writes are not affected.
    if (Position() >= 4) throw EStreamError("disk gone");
    return TMemoryStream::Read(b, n);
  }
};

TEST(TorvStream, ReadStringReplacesInnerErrorMessages) {
  FailingAfterLength mem;
  TorvStream w(&mem, false);
  w.WriteString("hello");
  w.SetPosition(0);
  try {
    w.ReadString();
    FAIL();
  } catch (const EStreamError& e) {  // the error keeps its class
    EXPECT_EQ(e.Message(), "Invalid string size reading string in TorvStream.ReadString");
  }
}

TEST(TorvStream, OwnsOnlyWhenAsked) {
  struct Counted : TMemoryStream {
    // Points to a counter outside the object, so the test can still look at it after the stream is
    // gone.
    int* alive;
    explicit Counted(int* a) : alive(a) { ++*alive; }
    ~Counted() override { --*alive; }
  };
  int alive = 0;
  // One object serves both wrappers: the first must leave it alive, or the second would be given a
  // stream already freed.
  auto* kept = new Counted(&alive);
  { TorvStream s(kept, false); }
  EXPECT_EQ(alive, 1);
  { TorvStream s(kept, true); }
  EXPECT_EQ(alive, 0);
}

// The stream under any depth of wrappers, told by what it is (subclasses
// included), and a wrapper over a stream that is none of the known kinds.
TEST(TorvStream, BaseStreamIsTheStreamUnderAllTheWrappers) {
  using K = TorvStream::TBaseKind;
  TStringStream text("abc");  // a memory stream by inheritance
  TMemoryStream memory;
  TorvBytesStream bytes("xyz");
  // A window lies over another stream, yet the search stops at it: the expected base is the
  // window, not the memory below.
  TSubStream window(&memory, false, 0, 0);
  TorvBufferedTempStream buffered(64);
  Bytes derived("d");
  struct TCase {
    TStream* stream;
    K kind;
  };
  const TCase cases[] = {{&text, K::Memory},   {&memory, K::Memory},       {&bytes, K::Bytes},
                         {&window, K::Window}, {&buffered, K::Buffered},   {&derived, K::Memory}};
  for (const TCase& c : cases) {
    // None of the wrappers owns what it wraps, so the streams declared above survive each round.
    TorvStream one(c.stream, false);
    TorvStream two(&one, false);
    TorvStream three(&two, false);
    // Depths one and three must agree, which shows that the search passes through wrappers until
    // it meets something else.
    for (TorvStream* w : {&one, &three}) {
      EXPECT_EQ(w->BaseStream(), c.stream);
      EXPECT_EQ(w->BaseKind(), c.kind);
    }
  }
  RecordingRemote remote;
  TorvStream other(&remote, false);
  EXPECT_EQ(other.BaseStream(), &remote);
  EXPECT_EQ(other.BaseKind(), K::Other);
  // A wrapper of its own memory stream.
  TorvStream own;
  EXPECT_EQ(own.BaseStream(), own.InnerStream());
  EXPECT_EQ(own.BaseKind(), K::Memory);
}

TEST(ReadStringWithNullTerm, AppendsZeroAndRejectsImpossibleLengths) {
  {
    // The literal is split because the hex escape would otherwise take ABC as further digits. The
    // explicit 7 is needed as the bytes contain zeros.
    Bytes mem(std::string("\x03\x00\x00\x00" "ABC", 7));
    EXPECT_EQ(ReadStringWithNullTerm(&mem), std::string("ABC\0", 4));
  }
  {
    Bytes mem(Int32Bytes(0));
    // Length 0 still gives one character, the closing zero.
    EXPECT_EQ(ReadStringWithNullTerm(&mem), std::string(1, '\0'));
  }
  const std::string msg = "Invalid string size reading string in TorvStream.ReadStringWithNullTerm";
  // A negative length and one above the limit raise the assertion class, unlike ReadString, which
  // takes a negative length as empty.
  for (const std::string& input : {Int32Bytes(-5), Int32Bytes(70000) + "abc"}) {
    Bytes mem(input);
    EXPECT_THROW(ReadStringWithNullTerm(&mem), EAssertionFailed);
    // The first call has consumed the length, so the second needs a rewind to meet the same input.
    mem.SetPosition(0);
    // Compares the start of the message, as the assertion may add text after it.
    EXPECT_EQ(MessageOf([&] { ReadStringWithNullTerm(&mem); }).substr(0, msg.size()), msg);
  }
  // One input stops inside the length and the other promises 5 bytes and has 2; both give the bare
  // message.
  for (const std::string& input : {std::string("\x01", 1), Int32Bytes(5) + "ab"}) {
    Bytes mem(input);
    EXPECT_EQ(MessageOf([&] { ReadStringWithNullTerm(&mem); }), msg);
  }
}

TEST(SizedBlocks, WriteStreamReadAndSkip) {
  TorvStream s;
  TStringStream src("payload");
  s.WriteStream(&src);
  TStringStream empty;
  s.WriteStream(&empty);
  // A marker after the two blocks: reading 7 back proves that each block was consumed to its last
  // byte.
  s.WriteInteger(7);
  s.SetPosition(0);
  TStringStream dest;
  ReadSizedBlock(&s, &dest);
  EXPECT_EQ(dest.DataString(), "payload");
  ReadSizedBlock(&s, &dest);  // size 0: nothing
  EXPECT_EQ(dest.DataString(), "payload");
  EXPECT_EQ(s.ReadInteger(), 7);

  s.SetPosition(0);
  SkipSizedBlock(&s);
  // The skip passes the 4 length bytes and the 7 of payload.
  EXPECT_EQ(s.Position(), 11);
}

TEST(CopyStreams, CountZeroCopiesWholeSourceFromItsStart) {
  TStringStream src("0123456789");
  // Count 0 makes the copy ignore this position, while the destination's position below is
  // respected, so the digits follow ab.
  src.SetPosition(5);
  TStringStream dest("ab");
  dest.SetPosition(2);
  CopyStreams(&src, &dest, 0);
  EXPECT_EQ(dest.DataString(), "ab0123456789");
}

TEST(CopyStreams, ShortSourceCopiesWhatThereIsThenFails) {
  TStringStream src("abcd");
  TStringStream dest;
  EXPECT_EQ(MessageOf([&] { CopyStreams(&src, &dest, 10); }), "Stream copy error at orvStreams.CopyStreams");
  EXPECT_EQ(dest.DataString(), "abcd");
}

TEST(CopyStreams, LargeCopyBeyondSourceFailsBeforeCopying) {
  TStringStream src(std::string(70000, 'z'));
  // Leaves 69990 bytes, five fewer than asked. A large copy checks this first and writes nothing,
  // while the small one above wrote what it had before it failed.
  src.SetPosition(10);
  TStringStream dest;
  EXPECT_EQ(MessageOf([&] { CopyStreams(&src, &dest, 69995); }), "Stream copy error at orvStreams.CopyStreams");
  EXPECT_EQ(dest.DataString(), "");
}

TEST(CopyStreams, ProgressReportsEachWholePercentChange) {
  struct Case {
    int64_t size;
    // A small copy reports once. In the larger one, equal pieces of 61440 bytes, for instance,
    // would reach 30.72, 61.44 and 92.16 percent, cut to whole numbers, and then 100.
    std::vector<int32_t> want;
  } cases[] = {{1000, {100}}, {200000, {30, 61, 92, 100}}};
  for (const auto& c : cases) {
    TStringStream src(std::string(static_cast<size_t>(c.size), 'q'));
    TStringStream dest;
    std::vector<int32_t> got;
    CopyStreams(&src, &dest, c.size, [&](void* sender, int32_t p, bool& abort) {
      // CopyStreams has no object to name as sender, and abort comes in false, so a handler that
      // ignores it lets the copy go on.
      EXPECT_EQ(sender, nullptr);
      EXPECT_FALSE(abort);
      got.push_back(p);
    });
    EXPECT_EQ(got, c.want) << c.size;
    EXPECT_EQ(dest.Size(), c.size);
  }
}

TEST(CopyStreams, RemoteDestinationGetsChunksAndTransferBrackets) {
  {
    RecordingRemote remote;
    remote.chunk = 100;
    TStringStream src(std::string(250, 'a'));
    CopyStreams(&src, &remote, 250);
    // With a chunk of 100 the 250 bytes go as 100, 100 and 50, inside a single pair of begin and
    // end calls.
    EXPECT_EQ(remote.writes, (std::vector<int32_t>{100, 100, 50}));
    EXPECT_EQ(remote.begins, 1);
    EXPECT_EQ(remote.ends, 1);
  }
  {
    RecordingRemote remote;  // large copies use the full buffer
    TStringStream src(std::string(5000, 'a'));
    CopyStreams(&src, &remote, 5000);
    // One write of 5000 although the chunk is still 4096.
    EXPECT_EQ(remote.writes, (std::vector<int32_t>{5000}));
  }
  {
    RecordingRemote remote;  // EndTransfer also after a failure
    TStringStream src("abc");
    // The source is 7 bytes short. Without the end call on this path the remote side would be left
    // with a transfer open.
    EXPECT_THROW(CopyStreams(&src, &remote, 10), Exception);
    EXPECT_EQ(remote.begins, 1);
    EXPECT_EQ(remote.ends, 1);
  }
}

TEST(TypeLetters, CodesAndStorageSizes) {
  struct Case {
    char letter;
    // The declared size and decimals. For N and + more than zero decimals make a Float; zero or -1
    // leaves an Integer.
    int32_t size, decimals;
    TFieldTypeCode code;
    // Bytes the value takes in storage. A string needs one more than declared, so 10 gives 11, and
    // an unknown letter keeps its declared size.
    int32_t storage;
    bool isLong;
  } cases[] = {
      {'+', 0, 0, TFieldTypeCode::Integer, 4, false},
      {'N', 10, 0, TFieldTypeCode::Integer, 4, false},
      {'N', 10, 2, TFieldTypeCode::Float, 8, false},
      {'N', 10, -1, TFieldTypeCode::Integer, 4, false},
      {'+', 0, 3, TFieldTypeCode::Float, 8, false},
      {'A', 0, 0, TFieldTypeCode::Memo, 0, true},
      {'A', 10, 0, TFieldTypeCode::String, 11, false},
      {'B', 0, 0, TFieldTypeCode::Boolean, 2, false},
      {'D', 0, 0, TFieldTypeCode::Date, 8, false},
      {'T', 0, 0, TFieldTypeCode::Time, 8, false},
      {'H', 0, 0, TFieldTypeCode::DateTime, 8, false},
      {'M', 0, 4, TFieldTypeCode::Currency, 8, false},
      {'I', 0, 0, TFieldTypeCode::Blob, 0, true},
      {'I', 16, 0, TFieldTypeCode::Blob, 16, false},
      {'R', 0, 0, TFieldTypeCode::Blob, 0, true},
      {'X', 7, 0, TFieldTypeCode::Unknown, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " size " + std::to_string(c.size) + " dec " + std::to_string(c.decimals));
    EXPECT_EQ(FieldTypeCodeOfLetter(c.letter, c.size, c.decimals), c.code);
    EXPECT_EQ(StorageSizeOfLetter(c.letter, c.size, c.decimals), c.storage);
    EXPECT_EQ(IsLongValueLetter(c.letter, c.size), c.isLong);
  }
}
