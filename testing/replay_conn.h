#pragma once
// A connection that serves fixed bytes once, then reports itself lost; what is
// written to it is dropped. Feeds a peer's bytes to the package readers in tests
// and fuzz targets.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "server/common/protocol/orvpack.h"

class TReplayConn : public TCustomConn {
public:
  explicit TReplayConn(std::string_view bytes) : bytes_(bytes) {}
  TReplayConn(const uint8_t* data, size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    if (at_ >= bytes_.size()) return CONN_LOST;
    size_t n = std::min(size_t(Count), bytes_.size() - at_);
    std::memcpy(Buffer, bytes_.data() + at_, n);
    at_ += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t Count) override { return Count; }
  void Reconnect(int32_t) override {}
  int32_t SetTimeout(int32_t) override { return 0; }
  void BeginSend() override {}
  void EndSend() override {}
  void Release() override {}

private:
  std::string_view bytes_;
  size_t at_ = 0;
};
