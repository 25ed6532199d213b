#pragma once
// Test streams shared by the stream tests.
#include <string>
#include <vector>

#include "platform/rtl/streams.h"

// A stream over memory that is neither a memory nor a file stream by class,
// recording the size of each write. Base is TStream or a TStream descendant
// with nothing abstract beyond TStream's.
template <class Base = TStream>
struct RecordingStream : Base {
  TMemoryStream mem;
  std::vector<int32_t> writes;
  int32_t Read(void* b, int32_t n) override { return mem.Read(b, n); }
  int32_t Write(const void* b, int32_t n) override {
    writes.push_back(n);
    return mem.Write(b, n);
  }
  int64_t Seek(int64_t o, TSeekOrigin r) override { return mem.Seek(o, r); }
  void SetSize(int64_t n) override { mem.SetSize(n); }
  std::string Content() {
    return std::string(reinterpret_cast<const char*>(mem.Memory()), static_cast<size_t>(mem.Size()));
  }
};
