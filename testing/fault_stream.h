#pragma once
// A stream over memory that fails at its N-th call (Read, Write, Seek or
// SetSize), for fault-injection loops: run an operation with N = 1, 2, ... until
// it completes without reaching the fault; every run before must fail cleanly.
// It is no memory stream by class, so readers go through its calls.
#include <cstdint>
#include <string>

#include "platform/rtl/streams.h"

class TFaultStream : public TStream {
public:
  explicit TFaultStream(int64_t fail_at, std::string bytes = {}) : fail_at_(fail_at) {
    if (!bytes.empty()) mem_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    mem_.SetPosition(0);
  }

  int32_t Read(void* buffer, int32_t count) override {
    Call();
    return mem_.Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    Call();
    return mem_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    Call();
    return mem_.Seek(offset, origin);
  }
  void SetSize(int64_t size) override {
    Call();
    mem_.SetSize(size);
  }

  // True once the fault was raised.
  bool Faulted() const { return calls_ >= fail_at_; }
  std::string Content() {
    return std::string(reinterpret_cast<const char*>(mem_.Memory()), static_cast<size_t>(mem_.Size()));
  }

private:
  void Call() {
    if (++calls_ == fail_at_) throw EStreamError("injected fault at call " + std::to_string(calls_));
  }

  TMemoryStream mem_;
  int64_t fail_at_;
  int64_t calls_ = 0;
};
