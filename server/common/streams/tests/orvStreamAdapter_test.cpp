// The IStream bridges, the copy from an IStream, and the buffer pool.
#include <gtest/gtest.h>

#include <cstring>

#include "server/common/streams/orvStream.h"

namespace {

// A stream whose operations fail on demand.
struct Faulty : TMemoryStream {
  // The flags are read at the time of each call, so a test can turn failures on one after another
  // over a live stream. failSeek also makes Size raise. SetSize looks at failSize before
  // ignoreSize, and with ignoreSize alone it returns quietly with the size unchanged.
  bool failRead = false, failWrite = false, failSeek = false, failSize = false, ignoreSize = false;
  int32_t Read(void* b, int32_t n) override {
    if (failRead) throw EReadError();
    return TMemoryStream::Read(b, n);
  }
  int32_t Write(const void* b, int32_t n) override {
    if (failWrite) throw EWriteError();
    return TMemoryStream::Write(b, n);
  }
  int64_t Seek(int64_t o, TSeekOrigin r) override {
    if (failSeek) throw EStreamError("seek");
    return TMemoryStream::Seek(o, r);
  }
  int64_t Size() override {
    if (failSeek) throw EStreamError("size");
    return TMemoryStream::Size();
  }
  void SetSize(int64_t n) override {
    if (failSize) throw EStreamError("size");
    if (!ignoreSize) TMemoryStream::SetSize(n);
  }
};

// With owns false the tests pass a local declared ahead of the adapter, so the stream outlives it;
// with true they hand over a new stream and keep no pointer to free.
ComPtr<IStream> AdapterOver(TStream* s, bool owns) { return ComPtr<IStream>(new TorvStreamAdapter(s, owns)); }

// An object that offers only the base interface.
struct Plain : IInterface, TInterfacedObject {
  // The interface map names IInterface alone, so a request for IStream fails; the ReadIStreamText
  // test needs such an object.
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_END(IInterface)
};

}  // namespace

TEST(TorvStreamAdapter, ResultCodes) {
  Faulty f;
  f.WriteBuffer("hello", 5);
  f.SetPosition(0);
  auto a = AdapterOver(&f, false);
  char buf[8];
  // Start values that no call below should produce, so a count or position left unset cannot pass.
  uint32_t n = 99;
  uint64_t pos = 99;
  EXPECT_EQ(a->Read(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(a->Write(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  // Eight bytes asked and five there is still S_OK: the end of the stream shows in the count.
  EXPECT_EQ(a->Read(buf, 8, &n), S_OK);
  EXPECT_EQ(n, 5u);
  // The origins run from 0 to 2, so 3 is refused. Two bytes back from the end of five then gives
  // 3.
  EXPECT_EQ(a->Seek(1, 3, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(a->Seek(-2, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(a->Write("XY", 2, &n), S_OK);
  EXPECT_EQ(n, 2u);
  // The write at 3 turned hello into helXY without growing it; this cut to 3 is the size Stat
  // reports below.
  EXPECT_EQ(a->SetSize(3), S_OK);
  EXPECT_EQ(a->Commit(0), S_OK);
  EXPECT_EQ(a->Revert(), STG_E_REVERTED);
  EXPECT_EQ(a->LockRegion(0, 1, STG_LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(a->UnlockRegion(0, 1, STG_LOCK_WRITE), STG_E_INVALIDFUNCTION);

  EXPECT_EQ(a->Stat(nullptr, 0), S_OK);
  STATSTG st;
  // A non-zero time goes in, so the zero that comes out proves that Stat filled the field.
  st.mtime = 5;
  EXPECT_EQ(a->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize, 3u);
  EXPECT_EQ(st.mtime, 0u);
  EXPECT_EQ(st.grfLocksSupported, STG_LOCK_WRITE);

  // Starts non-null to show that a refused Clone still clears the caller's pointer.
  IStream* clone = a.get();
  EXPECT_EQ(a->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);

  // The stream keeps its 3 bytes and raises nothing, yet the caller must learn that the size did
  // not take: E_FAIL here, E_UNEXPECTED once SetSize raises.
  f.ignoreSize = true;
  EXPECT_EQ(a->SetSize(10), E_FAIL);
  f.failSize = true;
  EXPECT_EQ(a->SetSize(1), E_UNEXPECTED);
  f.failSeek = true;
  EXPECT_EQ(a->Seek(0, STREAM_SEEK_SET, &pos), STG_E_INVALIDPOINTER);
  EXPECT_EQ(a->Stat(&st, 0), E_UNEXPECTED);
  f.failWrite = true;
  EXPECT_EQ(a->Write("Z", 1, &n), STG_E_CANTSAVE);
  // A read that raised is a failure, with nothing read.
  f.failRead = true;
  n = 7;
  HRESULT hr = a->Read(buf, 1, &n);
  EXPECT_TRUE(Failed(hr));
  EXPECT_EQ(n, 0u);
}

TEST(TorvStreamAdapter, CopyToAndOwnership) {
  TStringStream dest;
  auto d = AdapterOver(&dest, false);
  auto a = AdapterOver(new TStringStream("abcdefgh"), true);
  // Null is accepted where the new position is not wanted. The copy starts here, so 4 bytes from
  // index 2 are cdef.
  a->Seek(2, STREAM_SEEK_SET, nullptr);
  uint64_t r = 0, w = 0;
  EXPECT_EQ(a->CopyTo(d.get(), 0x100000004ull, &r, &w), S_OK);  // low 32 bits: 4
  EXPECT_EQ(r, 4u);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(dest.DataString(), "cdef");
  // Asking for 100 with gh left is still S_OK, and the bytes land after the first copy because the
  // destination keeps its position.
  EXPECT_EQ(a->CopyTo(d.get(), 100, &r, &w), S_OK);
  EXPECT_EQ(dest.DataString(), "cdefgh");
  EXPECT_EQ(Supports<IStream>(ComPtr<IInterface>(static_cast<IInterface*>(a.get()))).get(), a.get());
}

TEST(TorvIStream, ReadsWritesAndSeeksThroughTheInterface) {
  TStringStream backing("0123456789");
  auto a = AdapterOver(&backing, false);
  TorvIStream s(a.get());
  EXPECT_EQ(s.Size(), 10);
  s.SetPosition(3);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Reads and writes share one position: reading 4 from 3 left it at 7, so ab replaces the 7 and
  // the 8.
  s.WriteBuffer("ab", 2);
  EXPECT_EQ(backing.DataString(), "0123456ab9");
  EXPECT_EQ(s.Seek(-1, soEnd), 9);

  TorvStream typed(&s, false);  // the typed primitives work over it
  typed.SetPosition(0);
  typed.WriteString("hi");
  typed.SetPosition(0);
  EXPECT_EQ(typed.ReadString(), "hi");
}

TEST(CopyFromIStream, WholeStreamWithLengthAndShortSource) {
  auto a = AdapterOver(new TStringStream("payload"), true);
  a->Seek(3, STREAM_SEEK_SET, nullptr);
  TStringStream dest;
  // The position 3 set above is ignored: count 0 means the whole stream from its start. The result
  // counts the 7 content bytes and leaves out the 4 of the length in front.
  EXPECT_EQ(CopyFromIStream(a.get(), &dest, 0, true), 7);
  EXPECT_EQ(dest.DataString(), std::string("\x07\0\0\0", 4) + "payload");

  a->Seek(5, STREAM_SEEK_SET, nullptr);
  TStringStream part;
  try {
    CopyFromIStream(a.get(), &part, 4, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Erro lendo stream em \"CopyStreams\"");
  }
  EXPECT_EQ(part.DataString(), "ad");  // what was read stays written
}

TEST(ReadIStreamText, WholeContentNoneOrNoStream) {
  auto a = AdapterOver(new TStringStream("texto \xE9"), true);
  // Moved off the start to show that the text is still read whole.
  a->Seek(4, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadIStreamText(a.get()), "texto \xE9");
  EXPECT_EQ(ReadIStreamText(nullptr), "");
  auto empty = AdapterOver(new TStringStream, true);
  EXPECT_EQ(ReadIStreamText(empty.get()), "");
  ComPtr<IInterface> plain(new Plain);
  EXPECT_THROW(ReadIStreamText(plain.get()), EIntfCastError);
}

TEST(TBufferManager, ReusesReleasedBuffersAndCounts) {
  TBufferManager m;
  TBufferDescriptor a;
  m.Acquire(a);
  EXPECT_EQ(a.Size, 8192);
  EXPECT_EQ(m.UsedBuffers(), 1);
  EXPECT_EQ(m.TotalBuffers(), 1);
  uint8_t* first = a.Data;
  m.Release(a);
  EXPECT_EQ(m.UsedBuffers(), 0);
  EXPECT_EQ(m.TotalBuffers(), 1);
  TBufferDescriptor b;
  m.Acquire(b);
  EXPECT_EQ(b.Data, first);
  EXPECT_EQ(m.UsedBuffers(), 1);
  EXPECT_EQ(m.TotalBuffers(), 1);

  m.SetBufferSize(100);  // newly allocated buffers only
  // The first buffer is still held by b, so this one has to be allocated and gets the new size.
  TBufferDescriptor c;
  m.Acquire(c);
  EXPECT_EQ(c.Size, 100);
  m.Release(b);
  m.Release(c);
  m.Clear();
  EXPECT_EQ(m.TotalBuffers(), 0);
}

TEST(TBufferManager, FreesItselfOnceTheLastBufferComesBack) {
  auto* m = new TBufferManager;
  TBufferDescriptor d;
  m->Acquire(d);
  m->FreeWhenUnused();  // still out: the manager stays
  std::memset(d.Data, 1, static_cast<size_t>(d.Size));
  m->Release(d);  // and goes now (the leak checker sees any mistake)

  (new TBufferManager)->FreeWhenUnused();
}

TEST(TBufferManager, PooledWindowsWhenTheSwitchIsOn) {
  UseBufferPool = true;
  // The manager is shared by the process and may have buffers out already, so the test compares
  // against this count.
  const int32_t usedBefore = BufferManager()->UsedBuffers();
  {
    TorvBufferedTempStream s(100);  // the pool decides the size
    EXPECT_EQ(s.BufferSize(), 8192);
    EXPECT_EQ(BufferManager()->UsedBuffers(), usedBefore + 1);
    // More than two windows of data, so the write at 0 below must bring back a part that has
    // already left the window.
    std::string data(20000, 'p');
    s.WriteBuffer(data.data(), 20000);
    s.SetPosition(0);
    s.WriteBuffer("q", 1);
    data[0] = 'q';
    s.SetPosition(0);
    std::string back(20000, '\0');
    s.ReadBuffer(back.data(), 20000);
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(BufferManager()->UsedBuffers(), usedBefore);
  // The switch is global; left on, it would change the window sizes that later tests expect.
  UseBufferPool = false;
}

TEST(TBufferManager, ModuleStopLetsOutstandingBuffersComeHome) {
  InitOrvStreams();
  TBufferManager* first = BufferManager();
  TBufferDescriptor d;
  first->Acquire(d);
  DoneOrvStreams();  // the old pool waits for its buffer
  TBufferManager* second = BufferManager();
  // The old manager is still alive while d is out, so the two addresses cannot coincide.
  EXPECT_NE(second, first);
  first->Release(d);  // and frees itself now (the leak checker sees a miss)
  // A manager made on demand after the stop is kept by the next start, not replaced.
  InitOrvStreams();
  EXPECT_EQ(BufferManager(), second);
}
