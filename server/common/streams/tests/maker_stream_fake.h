/*
 * Serves reads and writes from one byte string at a shared position, which Read and Write advance
 * and Seek moves. Seek also records its number of calls and last origin for tests to check.
 */
#pragma once
// The maker's stream interface over bytes in memory, counting the calls made
// through it.
#include <algorithm>
#include <cstring>
#include <string>

#include "server/common/base/COM.h"

class TMakerMemoryStream final : public COM::IStream, public TInterfacedObject {
public:
  explicit TMakerMemoryStream(std::string bytes = {}) : Bytes(std::move(bytes)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(COM::IStream)
  ORV_IMPLEMENT_IUNKNOWN_END(COM::IStream)

  int64_t Seek(int64_t offset, int32_t origin) override {
    ++Seeks;
    LastOrigin = origin;
    // Any origin other than 0 or 1 counts from the end. With 10 bytes, origin 2 and offset -12
    // stop at 0, while offset 5 gives 15.
    int64_t base = origin == 0 ? 0 : origin == 1 ? Pos : static_cast<int64_t>(Bytes.size());
    Pos = std::max<int64_t>(0, base + offset);
    return Pos;
  }
  int32_t Read(void* buffer, int32_t count) override {
    int64_t n = std::clamp<int64_t>(static_cast<int64_t>(Bytes.size()) - Pos, 0, count);
    std::memcpy(buffer, Bytes.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // Writing past the end fills the gap with zero bytes: 4 bytes at position 15 of 10 make 19.
    if (Pos + count > static_cast<int64_t>(Bytes.size())) Bytes.resize(static_cast<size_t>(Pos + count));
    std::memcpy(Bytes.data() + Pos, buffer, static_cast<size_t>(count));
    Pos += count;
    return count;
  }
  int64_t GetSize() override { return static_cast<int64_t>(Bytes.size()); }
  void SetSize(int64_t size) override { Bytes.resize(static_cast<size_t>(size)); }

  std::string Bytes;
  int64_t Pos = 0;
  int Seeks = 0;
  // Stays -1 until the first Seek.
  int32_t LastOrigin = -1;
};
