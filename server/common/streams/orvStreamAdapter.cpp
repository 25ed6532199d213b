// Bridges between the platform's streams and the standard IStream.
#include <algorithm>
#include <climits>
#include <memory>

#include "server/common/streams/orvStream.h"

// --- TorvStreamAdapter ----------------------------------------------------------

TorvStreamAdapter::TorvStreamAdapter(TStream* Stream, bool Owns) : stream_(Stream), owns_(Owns) {}

TorvStreamAdapter::~TorvStreamAdapter() {
  // An adapter that does not own the stream leaves it alone, so the caller must then keep the
  // stream alive for as long as the adapter is used.
  if (owns_) delete stream_;
}

HRESULT TorvStreamAdapter::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (!pv) return STG_E_INVALIDPOINTER;
  try {
    // The stream takes a signed count, so a request above INT32_MAX is cut to it; 0xFFFFFFFF would
    // otherwise arrive as -1.
    int32_t n = stream_->Read(pv, static_cast<int32_t>(std::min<uint32_t>(cb, INT32_MAX)));
    // A negative result counts as zero bytes, since -1 cast to unsigned would report 4294967295.
    if (pcbRead) *pcbRead = static_cast<uint32_t>(std::max(n, 0));
    return S_OK;
  } catch (...) {
    // A failure code: callers that test for success must not take the buffer.
    if (pcbRead) *pcbRead = 0;
    return STG_E_READFAULT;
  }
}

HRESULT TorvStreamAdapter::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (!pv) return STG_E_INVALIDPOINTER;
  try {
    int32_t n = stream_->Write(pv, static_cast<int32_t>(std::min<uint32_t>(cb, INT32_MAX)));
    if (pcbWritten) *pcbWritten = static_cast<uint32_t>(std::max(n, 0));
    // A short write also ends here, so callers compare the written count with cb.
    return S_OK;
  } catch (...) {
    return STG_E_CANTSAVE;
  }
}

HRESULT TorvStreamAdapter::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    // The cast relies on TSeekOrigin numbering its origins as STREAM_SEEK_* does; the check above
    // keeps other values out.
    int64_t pos = stream_ ? stream_->Seek(dlibMove, static_cast<TSeekOrigin>(dwOrigin)) : 0;
    if (plibNewPosition) *plibNewPosition = static_cast<uint64_t>(pos);
    return S_OK;
  } catch (...) {
    return STG_E_INVALIDPOINTER;
  }
}

HRESULT TorvStreamAdapter::SetSize(uint64_t libNewSize) {
  try {
    stream_->SetSize(static_cast<int64_t>(libNewSize));
    // The size is read back because the stream's SetSize result is not used; a stream that ended
    // up at another size gives E_FAIL.
    return stream_->Size() == static_cast<int64_t>(libNewSize) ? S_OK : E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TorvStreamAdapter::CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) {
  if (!pstm) return STG_E_INVALIDPOINTER;
  try {
    // The low 32 bits of the count, no more than what the stream still holds.
    int64_t want = static_cast<uint32_t>(cb);
    // With size 100, position 40 and a count of 4096 this gives 60. A position past the end gives
    // 0, not a negative count.
    want = std::min<int64_t>({want, std::max<int64_t>(stream_->Size() - stream_->Position(), 0), INT32_MAX});
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(want, 1)));
    int32_t got = std::max(0, stream_->Read(block.get(), static_cast<int32_t>(want)));
    // Set before the write, so it tells how far this stream has moved even when the target refuses
    // the bytes.
    if (pcbRead) *pcbRead = static_cast<uint64_t>(got);
    uint32_t written = 0;
    HRESULT hr = pstm->Write(block.get(), static_cast<uint32_t>(got), &written);
    if (hr == S_OK && pcbWritten) *pcbWritten = written;
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The adapter holds no bytes of its own, as Write passes them straight on.
HRESULT TorvStreamAdapter::Commit(uint32_t) { return S_OK; }

HRESULT TorvStreamAdapter::Revert() { return STG_E_REVERTED; }

HRESULT TorvStreamAdapter::LockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TorvStreamAdapter::UnlockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TorvStreamAdapter::Stat(STATSTG* pstatstg, uint32_t) {
  if (!pstatstg) return S_OK;
  try {
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize = static_cast<uint64_t>(stream_->Size());
    pstatstg->grfLocksSupported = STG_LOCK_WRITE;
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TorvStreamAdapter::Clone(IStream** ppstm) {
  // Cleared before failing, so that the caller never releases a stale pointer.
  if (ppstm) *ppstm = nullptr;
  return E_NOTIMPL;
}

// --- TorvIStream -------------------------------------------------------------------

int32_t TorvIStream::Read(void* Buffer, int32_t Count) {
  uint32_t n = 0;
  // The result code is not looked at: the count alone goes back, and n starts at zero so that a
  // source that never sets it counts as nothing read.
  source_->Read(Buffer, static_cast<uint32_t>(std::max(Count, 0)), &n);
  return static_cast<int32_t>(n);
}

int32_t TorvIStream::Write(const void* Buffer, int32_t Count) {
  uint32_t n = 0;
  source_->Write(Buffer, static_cast<uint32_t>(std::max(Count, 0)), &n);
  return static_cast<int32_t>(n);
}

int64_t TorvIStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  uint64_t pos = 0;
  source_->Seek(Offset, Origin, &pos);
  return static_cast<int64_t>(pos);
}

std::string ReadIStreamText(IInterface* Source) {
  if (!Source) return {};
  auto stream = Supports<IStream>(ComPtr<IInterface>(Source));
  if (!stream) throw EIntfCastError();
  uint64_t size = 0;
  // Seeking to the end yields the length, and seeking back makes the read start at the first byte
  // wherever the stream stood. The old position is not restored.
  stream->Seek(0, STREAM_SEEK_END, &size);
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  std::string text(static_cast<size_t>(std::min<uint64_t>(size, INT32_MAX)), '\0');
  if (!text.empty()) {
    uint32_t got = 0;
    stream->Read(text.data(), static_cast<uint32_t>(text.size()), &got);
    // Cuts the text to the bytes delivered, so a short read leaves no trailing zero bytes from the
    // preallocation.
    text.resize(got);
  }
  return text;
}
