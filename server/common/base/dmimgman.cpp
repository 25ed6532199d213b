/*
 * Bridges the counted stream interface and the platform's TStream in both directions, each adapter
 * forwarding its calls to the stream it wraps.
 */
#include "server/common/base/dmimgman.h"

int64_t IStreamAdapter::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: return stream_->Seek(Offset, 0);
    case soCurrent: return stream_->Seek(Offset, 1);
    case soEnd: return stream_->Seek(Offset, 2);
  }
  throw EStreamError("Invalid stream seek origin");
}

TStreamAdapter::~TStreamAdapter() {
  // Without ownership the caller must keep the stream alive for as long as any reference to the
  // adapter remains.
  if (owns_) delete stream_;
}

int64_t TStreamAdapter::Seek(int64_t offset, int32_t origin) {
  // The cast checks nothing, so an origin outside 0 to 2 reaches the wrapped stream unchanged.
  return stream_->Seek(offset, static_cast<TSeekOrigin>(origin));
}
int32_t TStreamAdapter::Read(void* buffer, int32_t count) { return stream_->Read(buffer, count); }
int32_t TStreamAdapter::Write(const void* buffer, int32_t count) { return stream_->Write(buffer, count); }
int64_t TStreamAdapter::GetSize() { return stream_->Size(); }
void TStreamAdapter::SetSize(int64_t size) { stream_->SetSize(size); }

ComPtr<COM::IStream> StreamToIStream(TStream* stream, bool owns_stream) {
  return ComPtr<COM::IStream>(new TStreamAdapter(stream, owns_stream));
}
