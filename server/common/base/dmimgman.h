#pragma once
// The image manager's unit: the bridges between the maker's stream interface
// and a platform stream, through which images and data sets are read and handed on.
#include "platform/rtl/streams.h"
#include "server/common/base/COM.h"

// A TStream over the maker's stream interface; holds a reference to it.
class IStreamAdapter : public TStream {
public:
  explicit IStreamAdapter(COM::IStream* Stream) : stream_(Stream) {}
  int32_t Read(void* Buffer, int32_t Count) override { return stream_->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return stream_->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override { stream_->SetSize(NewSize); }
  COM::IStream* Stream() const { return stream_.get(); }

private:
  ComPtr<COM::IStream> stream_;
};

// The maker's stream interface over a platform stream, freeing it when it owns it.
class TStreamAdapter : public COM::IStream, public TInterfacedObject {
public:
  TStreamAdapter(TStream* stream, bool owns_stream) : stream_(stream), owns_(owns_stream) {}
  ~TStreamAdapter() override;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(COM::IStream)
  ORV_IMPLEMENT_IUNKNOWN_END(COM::IStream)
  int64_t Seek(int64_t offset, int32_t origin) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

private:
  TStream* stream_;
  bool owns_;
};
ComPtr<COM::IStream> StreamToIStream(TStream* stream, bool owns_stream);
