#pragma once
// A window [Start, Start + Size) onto part of another stream.
#include <cstdint>

#include "platform/rtl/streams.h"

class TSubStream : public TStream {
public:
  // Size 0 leaves the window open-ended for seeks; reads and writes then see
  // an empty window. The parent is positioned at Start.
  TSubStream(TStream* Parent, bool OwnsParent, int64_t Size, int64_t Start);
  ~TSubStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Sets the parent's own size.
  void SetSize(int64_t NewSize) override;

  TStream* Parent() const { return parent_; }
  int64_t Start() const { return start_; }
  int64_t WindowSize() const { return size_; }

private:
  TStream* parent_;
  bool owns_parent_;
  int64_t start_;
  int64_t size_;
  int64_t position_ = 0;
};
