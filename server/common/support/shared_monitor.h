#pragma once
// The process-wide shared monitor of counters. The plug-ins install the inert
// monitor: registering a counter gives -1 and every other operation does nothing.
#include <cstdint>
#include <string>

#include "platform/com/interface.h"

class ISharedMon : public IInterface {
public:
  static constexpr TGUID IID{0xA2AE44DB, 0xD5DF, 0x4B7B, {0x99, 0x9F, 0xAF, 0xA7, 0xC3, 0x63, 0x04, 0xAA}};
  virtual int32_t RegisterCounter(const std::string& name) = 0;        // 3
  virtual void SetCounter(int32_t counter, int32_t value) = 0;          // 4
  virtual void IncrementCounter(int32_t counter) = 0;                   // 5
  virtual void DecrementCounter(int32_t counter) = 0;                   // 6
  ORV_RESERVED(7, 8, 9, 10)                                              // not called
  virtual void GetText(int32_t a, int32_t b, std::string& out) = 0;     // 11
  virtual void GetObject(int32_t a, ComPtr<IInterface>& out) = 0;       // 12

protected:
  ~ISharedMon() = default;
};

class TVoidSharedMon final : public ISharedMon, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISharedMon)
  ORV_IMPLEMENT_IUNKNOWN_END(ISharedMon)
  int32_t RegisterCounter(const std::string&) override { return -1; }
  void SetCounter(int32_t, int32_t) override {}
  void IncrementCounter(int32_t) override {}
  void DecrementCounter(int32_t) override {}
  void GetText(int32_t, int32_t, std::string& out) override { out.clear(); }
  void GetObject(int32_t, ComPtr<IInterface>& out) override { out.reset(); }
};

// The process-wide monitor; empty before start-up and after unload.
ComPtr<ISharedMon> SharedMon();
void InitSharedMon();
void DoneSharedMon();
