// Buffered and temporary streams: edge cases, temporary file handling, and a
// differential run against an in-memory model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/rtl/oserror.h"
#include "platform/rtl/temp_folder.h"
#include "server/common/streams/orvStream.h"
#include "server/common/streams/tests/stream_test_support.h"

namespace {

// An inner stream that is neither a file nor memory.
using OpaqueStream = RecordingStream<>;

// Counts the temporary files the stream creates.
struct CountingTempStream : TorvBufferedTempStream {
  using TorvBufferedTempStream::TorvBufferedTempStream;
  int creates = 0;
  // Counts the request and leaves the creation to the base class, so the stream behaves as it
  // would without the counter.
  TStream* CreateInner() override {
    ++creates;
    return TorvBufferedTempStream::CreateInner();
  }
};

// Moves the position: it starts from 0 and ends at the size. An empty stream skips the read, and
// the int32_t length limits it to contents below 2 GB.
std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

}  // namespace

TEST(TempFileName, KeepsTheNameShapeWithACounterAndARandomTail) {
  const std::string a = TempFileName(), b = TempFileName();
  const std::string folder = TempFolder();
  ASSERT_EQ(a.substr(0, folder.size()), folder);
  // The name is the folder, orvSTR, the process id and a dot, later a percent sign, a decimal
  // counter, an underscore and the random tail.
  const std::string head = folder + "orvSTR" + std::to_string(::getpid()) + ".";
  ASSERT_EQ(a.substr(0, head.size()), head);
  const size_t pa = a.find('%'), pb = b.find('%');
  ASSERT_NE(pa, std::string::npos);
  EXPECT_EQ(a.substr(0, pa), b.substr(0, pb));  // same prefix up to "%"
  const size_t ua = a.find('_', pa), ub = b.find('_', pb);
  ASSERT_NE(ua, std::string::npos);
  // Two calls in a row differ by one in the counter, for example 12 then 13, with the number taken
  // from between the percent sign and the underscore.
  EXPECT_EQ(std::stoi(b.substr(pb + 1, ub - pb - 1)), std::stoi(a.substr(pa + 1, ua - pa - 1)) + 1);
  EXPECT_EQ(a.size() - ua - 1, 8u);
  EXPECT_NE(a.substr(ua), b.substr(ub));
}

TEST(TTempStream, PrivateFileThatGoesWithItsDescriptorUnlessKept) {
  struct stat st {};
  std::string name;
  {
    TTempStream t(fmOpenReadWrite | fmShareDenyNone);
    name = t.FileName();
    // Asked through the handle because the name no longer leads to the file. An unlinked file
    // lives on while a descriptor is open, so the write below still works.
    ASSERT_EQ(::fstat(t.Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::stat(name.c_str(), &st), 0);  // already out of the folder
    t.WriteBuffer("abc", 3);
    EXPECT_EQ(t.Size(), 3);
  }
  const std::string kept = TempFolder() + "kept_" + RandomNameSuffix(6);
  {
    // The second argument decides the file's fate: with false it stays after the stream is gone,
    // and with true, as in the next block, it is removed.
    TTempStream t(kept, false, fmOpenReadWrite);
    t.WriteBuffer("xyz", 3);
  }
  {
    TTempStream t(kept, true, fmOpenRead);  // an existing file is opened
    EXPECT_EQ(t.Size(), 3);
  }
  EXPECT_NE(::stat(kept.c_str(), &st), 0);

  const std::string link = TempFolder() + "link_" + RandomNameSuffix(6);
  // The name exists as a link, and creating the file there must raise instead of opening what the
  // link points to.
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_THROW(TTempStream(link, false, fmOpenReadWrite), EOSError);
  ::unlink(link.c_str());
}

TEST(TorvBufferedTempStream, CreatesNoFileUntilTheWindowOverflows) {
  {
    // Freed without any use, so the destructor must cope with an inner stream that was never made.
    CountingTempStream s(8192);
  }
  CountingTempStream s(8192);
  EXPECT_EQ(s.BufferSize(), 8192);
  s.WriteBuffer("0123456789", 10);
  s.SetPosition(0);
  char buf[10];
  s.ReadBuffer(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // The position was 10 and the cut pulls it back to 5. The next write starts there, so the bytes
  // 56789 do not come back.
  s.SetSize(5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.creates, 0);

  std::string big(9000, 'b');  // beyond the window: the file comes
  s.WriteBuffer(big.data(), 9000);
  EXPECT_EQ(s.creates, 1);
  EXPECT_EQ(ReadAll(s), "01234" + big);
}

TEST(TorvBufferedTempStream, ResidentBlocksPassOnWithoutTheirOldBytes) {
  // Streams kept in memory fill blocks of a few large pages with bytes other
  // than zero and let them go; the next ones, which may be given those blocks,
  // show only what they wrote: grown by writes, by SetSize and past their end.
  constexpr int64_t kLimit = int64_t(16) << 20;
  const std::string junk(size_t(5) << 20, '\xEE');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // Lives in its own block so that its memory is released before the next stream asks for
      // some.
      CountingTempStream old(64, kLimit);
      old.WriteBuffer(junk.data(), static_cast<int32_t>(junk.size()));
      ASSERT_EQ(old.creates, 0);
    }
    CountingTempStream s(64, kLimit);
    std::string want = "abc";
    s.WriteBuffer(want.data(), 3);
    // Grows the stream by about 3 MB that nobody wrote, which must read as zeros and not as 0xEE.
    s.SetSize(int64_t(3) << 20);
    want.resize(size_t(3) << 20, '\0');
    // Growing by SetSize leaves the position at 3, so the tail needs this seek to land at the end.
    s.Seek(0, soEnd);
    const std::string tail(size_t(2) << 20, 't');
    s.WriteBuffer(tail.data(), static_cast<int32_t>(tail.size()));
    want += tail;
    EXPECT_EQ(s.creates, 0);
    const uint8_t* view;
    int64_t size;
    // Asserted before the comparison because view and size are not initialised here. The view and
    // ReadAll are two ways to the same bytes, and both are checked.
    ASSERT_TRUE(s.View(view, size));
    ASSERT_EQ(size, static_cast<int64_t>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), view));
    EXPECT_EQ(ReadAll(s), want);

    // A write past the end leaves a gap of zeros.
    CountingTempStream gap(64, kLimit);
    // Moving past the end does not grow the stream; the one-byte write does, to 1001 bytes.
    gap.SetPosition(1000);
    gap.WriteBuffer("z", 1);
    EXPECT_EQ(ReadAll(gap), std::string(1000, '\0') + "z");
  }
}

TEST(TorvBufferedStream, LargeWriteGoesStraightToTheInnerStream) {
  OpaqueStream inner;
  {
    TorvBufferedStream s(&inner, false, 8192);
    std::string big(10000, 'w');
    // Larger than the window of 8192, so it must arrive as one write of 10000 and not in
    // window-sized pieces.
    s.WriteBuffer(big.data(), 10000);
    EXPECT_EQ(inner.writes, (std::vector<int32_t>{10000}));
    s.WriteBuffer("tail", 4);  // small writes wait in the window
    EXPECT_EQ(inner.writes.size(), 1u);
  }
  EXPECT_EQ(inner.writes.size(), 2u);  // flushed on free
  EXPECT_EQ(inner.Content(), std::string(10000, 'w') + "tail");
}

TEST(TorvBufferedStream, WindowSizesByInnerStream) {
  TMemoryStream mem;
  mem.WriteBuffer("abc", 3);
  {
    TorvBufferedStream s(&mem, false, 8192);  // no window over memory
    EXPECT_EQ(s.BufferSize(), 0);
    EXPECT_EQ(s.Size(), 3);
    // The wrapper takes up the inner stream's position, 3 after the write above, and does not
    // start from 0.
    EXPECT_EQ(s.Position(), 3);
    s.WriteBuffer("d", 1);
    EXPECT_EQ(mem.Size(), 4);
  }
  OpaqueStream opaque;
  // The requested 100 is raised to 8192 for an inner stream of unknown kind, while a file below
  // keeps its 100.
  EXPECT_EQ(TorvBufferedStream(&opaque, false, 100).BufferSize(), 8192);
  TTempStream file(fmOpenReadWrite);
  EXPECT_GE(TorvBufferedStream(&file, false, 0).BufferSize(), 1024);  // the memory threshold
  EXPECT_EQ(TorvBufferedStream(&file, false, 100).BufferSize(), 100);
  EXPECT_EQ(TorvBufferedStream(nullptr, false, 0).BufferSize(), 0);

  TorvBufferedTempStream t(8192);
  // Requests are capped at 3145728, which is 3 times 1024 times 1024; the small size that follows
  // is taken as it is.
  t.SetBufferSize(10000000);
  EXPECT_EQ(t.BufferSize(), 3145728);
  t.SetBufferSize(100);
  EXPECT_EQ(t.BufferSize(), 100);
}

TEST(TorvBufferedStream, InnerStreamOnDemandFromTheEvent) {
  OpaqueStream* made = nullptr;
  TorvBufferedStream s(nullptr, true, 16);
  s.OnCreateStream = [&] { return made = new OpaqueStream; };
  s.WriteBuffer("abc", 3);
  EXPECT_EQ(made, nullptr);
  // This call runs the event and sets made. Three bytes fit the window of 16, so nothing had asked
  // for the inner stream before.
  EXPECT_EQ(s.InnerStream(), made);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(s.BufferSize(), 8192);  // grown for an opaque inner stream, bytes kept
  EXPECT_EQ(ReadAll(s), "abc");
}

TEST(TorvBufferedStream, ShortReadAtTheEndStopsThePositionThere) {
  TorvBufferedTempStream s(64);
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(4);
  char buf[20];
  EXPECT_EQ(s.Read(buf, 20), 2);
  // The position moves by the 2 bytes delivered, not by the 20 asked. At 24 the next write would
  // leave a gap of zeros instead of appending.
  EXPECT_EQ(s.Position(), 6);
  s.WriteBuffer("g", 1);
  EXPECT_EQ(ReadAll(s), "abcdefg");
}

TEST(TorvBufferedStream, WindowReallocationKeepsUnwrittenBytes) {
  // The window shrinks below what it holds: the bytes go to the inner stream first.
  OpaqueStream inner;
  TorvBufferedStream s(&inner, false, 8192);
  std::string data(5000, 'k');
  s.WriteBuffer(data.data(), 5000);
  s.SetBufferSize(100);
  EXPECT_EQ(s.BufferSize(), 8192);  // raised again for an opaque stream
  EXPECT_EQ(ReadAll(s), data);
}

// --- differential run ---------------------------------------------------------------

namespace {

// The reference: plain bytes and a position that may lie beyond their end.
struct Model {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
};

// maxLen bounds the length of one read or write and also the random window size. The rows with a
// window set it above that window, so operations both fit and overrun it.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<TorvBufferedStream>()> make;
  int32_t maxLen;
};

// Backward windows start a third of the capacity before the read position.
struct BackwardTempStream : TorvBufferedTempStream {
  explicit BackwardTempStream(int32_t n) : TorvBufferedTempStream(n) { forward_window_ = false; }
};

// Applies each random step to the stream and to the model, then compares size and position, so a
// difference shows at the step that caused it. The ASSERT macros leave this function alone, so the
// caller has to check for a fatal failure itself.
void RunDifferential(const Kind& v, uint32_t seed) {
  SCOPED_TRACE(std::string(v.name) + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto s = v.make();
  Model m;
  std::vector<uint8_t> buf;
  for (int step = 0; step < 1500; ++step) {
    const int64_t size = static_cast<int64_t>(m.bytes.size());
    // Out of ten draws, three write, three read, two seek and one resizes. The last changes the
    // window one time in five, about 30 times in 1500 steps.
    switch (rnd(0, 9)) {
      case 0:
      case 1:
      case 2: {  // write
        int32_t n = static_cast<int32_t>(rnd(0, v.maxLen));
        buf.resize(static_cast<size_t>(n));
        for (auto& b : buf) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(s->Write(buf.data(), n), n) << "step " << step;
        // A write of no bytes must not grow the stream, even from beyond the end: at position 120
        // of 100 the size stays 100.
        if (n > 0) {
          // The resize fills the gap with zeros. Ten bytes at 120 over a size of 100 give 130,
          // with 100 to 119 zero.
          if (m.pos + n > size) m.bytes.resize(static_cast<size_t>(m.pos + n));
          std::copy(buf.begin(), buf.end(), m.bytes.begin() + m.pos);
          m.pos += n;
        }
        break;
      }
      case 3:
      case 4:
      case 5: {  // read
        int32_t n = static_cast<int32_t>(rnd(0, v.maxLen));
        buf.assign(static_cast<size_t>(n), 0);
        int32_t got = s->Read(buf.data(), n);
        // At 90 of 100 a read of 30 gives 10; at 120 the difference is negative and the clamp
        // makes it 0.
        int64_t want = std::clamp<int64_t>(size - m.pos, 0, n);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, m.bytes.begin() + m.pos)) << "step " << step;
        m.pos += got;
        break;
      }
      case 6:
      case 7: {  // seek
        int64_t target = rnd(0, size + 50);
        // The same target is reached by each origin. With position 30, size 100 and target 120 the
        // offsets are 120, 90 and 20.
        switch (rnd(0, 2)) {
          case 0: ASSERT_EQ(s->Seek(target, soBeginning), target); break;
          case 1: ASSERT_EQ(s->Seek(target - m.pos, soCurrent), target); break;
          default: ASSERT_EQ(s->Seek(target - size, soEnd), target); break;
        }
        m.pos = target;
        break;
      }
      case 8: {  // size
        int64_t n = rnd(0, size + v.maxLen / 2);
        s->SetSize(n);
        m.bytes.resize(static_cast<size_t>(n));
        // A cut pulls the position back to the new end; growth leaves it where it is.
        m.pos = std::min(m.pos, n);
        break;
      }
      default:
        // The model is untouched, since a new window size must change neither content nor
        // position.
        if (rnd(0, 4) == 0) s->SetBufferSize(static_cast<int32_t>(rnd(1, v.maxLen)));
        break;
    }
    ASSERT_EQ(s->Size(), static_cast<int64_t>(m.bytes.size())) << "step " << step;
    ASSERT_EQ(s->Position(), m.pos) << "step " << step;
    // A view, where the stream gives one, shows every byte as a read would.
    const uint8_t* view;
    int64_t viewSize;
    // The draw comes first, so the random sequence stays the same whether or not the stream gives
    // a view.
    if (rnd(0, 3) == 0 && s->View(view, viewSize)) {
      ASSERT_EQ(viewSize, static_cast<int64_t>(m.bytes.size())) << "step " << step;
      ASSERT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), view)) << "step " << step;
    }
  }
  std::string all = ReadAll(*s);
  ASSERT_EQ(all, std::string(m.bytes.begin(), m.bytes.end()));
}

}  // namespace

TEST(TorvBufferedStream, BehavesLikeAPlainStreamUnderRandomOperations) {
  const std::string filePath = TempFolder() + "diff_" + RandomNameSuffix(8);
  const Kind variants[] = {
      {"temp 64", [] { return std::make_unique<TorvBufferedTempStream>(64); }, 200},
      {"temp 1000", [] { return std::make_unique<TorvBufferedTempStream>(1000); }, 3000},
      // Kept in memory up to 300000 bytes, then in the file.
      {"resident", [] { return std::make_unique<TorvBufferedTempStream>(64, 300000); }, 3000},
      {"resident then file", [] { return std::make_unique<TorvBufferedTempStream>(64, 9000); }, 3000},
      {"temp backward 300", [] { return std::make_unique<BackwardTempStream>(300); }, 900},
      {"file 128",
       [&] { return std::make_unique<TorvBufferedStream>(new TFileStream(filePath, fmCreate), true, 128); }, 400},
      {"opaque", [] { return std::make_unique<TorvBufferedStream>(new OpaqueStream, true, 8192); }, 20000},
      {"memory", [] { return std::make_unique<TorvBufferedStream>(new TMemoryStream, true, 8192); }, 3000},
  };
  for (const auto& v : variants)
    for (uint32_t seed : {1u, 2u, 3u}) {
      // Eight variants with three seeds make 24 runs. Each run builds its own stream, and fmCreate
      // empties the file left by the run before.
      RunDifferential(v, seed);
      if (HasFatalFailure()) return;
    }
  ::unlink(filePath.c_str());
}

TEST(TorvBufferedStream, FlushOnFreeLeavesTheInnerStreamComplete) {
  const std::string path = TempFolder() + "flush_" + RandomNameSuffix(8);
  std::string want;
  {
    TorvBufferedStream s(new TFileStream(path, fmCreate), true, 256);
    for (int i = 0; i < 50; ++i) {
      // Lengths run from 0 at the first piece to 294 at i = 42, so there are an empty write,
      // writes that fit the window of 256 and some that exceed it.
      std::string piece(static_cast<size_t>(i * 7 % 300), static_cast<char>('a' + i % 26));
      s.WriteBuffer(piece.data(), static_cast<int32_t>(piece.size()));
      want += piece;
    }
    s.SetPosition(10);
    // Left unwritten in the window when the block ends. The flush must put these two bytes at 10
    // and keep what follows them.
    s.WriteBuffer("XY", 2);
    want.replace(10, 2, "XY");
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), static_cast<size_t>(m.Size())), want);
  ::unlink(path.c_str());
}
