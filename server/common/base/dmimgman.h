#pragma once
// The image manager's unit: the bridge from the maker's stream interface to a
// platform stream, through which images and data sets are read.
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
