// Replies from the application server: whatever bytes arrive, the reader ends in
// one of the channel's errors or a complete result, never outside its buffers.
// The first input byte picks the reply kind; the rest is what the peer sends.
#include <cstdint>
#include <cstring>

#include "server/common/orvpack.h"

namespace {

// Serves the input once, then reports the connection lost.
class TReplayConn : public TCustomConn {
public:
  TReplayConn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    if (at_ >= size_) return CONN_LOST;
    size_t n = std::min(size_t(Count), size_ - at_);
    std::memcpy(Buffer, data_ + at_, n);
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
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  TReplayConn conn(data + 1, size - 1);
  TorvPackage package(&conn);
  TorvPackageReader reader(&package);
  int32_t last = 0;
  reader.OnProgress = [&](void*, int32_t percent, bool&) { last = percent; };
  try {
    if (mode == 0) {
      std::string text;
      reader.ReadString(text);
    } else {
      TMemoryStream dest;
      int32_t value = 0, file_size = 0;
      reader.ReadFile(&dest, value, mode == 2, file_size);
      if (dest.Size() != (file_size > 0 ? file_size : 0)) __builtin_trap();  // all of it or an error
    }
  } catch (const Exception&) {
  }
  (void)last;
  return 0;
}
