#pragma once
// The reference-counted interface base (QueryInterface, AddRef, Release first,
// in that order), a counted implementation base and the smart pointer.
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// IID of the base itself ({00000000-0000-0000-C000-000000000046}).
inline constexpr TGUID IID_IInterface{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IInterface {
public:
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

protected:
  ~IInterface() = default;
};

// Interfaces declare `static constexpr TGUID IID = ...;` so that the smart
// pointer and Supports can ask for them.
template <class T>
concept HasIID = requires { T::IID; };

// Reference-counted smart pointer over any interface.
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Adopts a pointer whose reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (auto p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
  T* p_ = nullptr;
};

// QueryInterface into a smart pointer; empty when the object does not support U.
template <class U, class T>
  requires HasIID<U>
ComPtr<U> Supports(const ComPtr<T>& obj) {
  if (!obj) return {};
  void* out = nullptr;
  if (obj->QueryInterface(U::IID, &out) != S_OK || !out) return {};
  return ComPtr<U>::Attach(static_cast<U*>(out));
}

// Counted implementation base. Derived classes answer their own interfaces in
// QueryInterface and fall back to QueryBase for IInterface.
class TInterfacedObject {
public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;
  virtual ~TInterfacedObject() = default;

  int32_t DoAddRef() { return ++refs_; }
  int32_t DoRelease() {
    int32_t r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return refs_.load(); }

private:
  std::atomic<int32_t> refs_{0};
};

// Implements the three base methods for a class deriving from one interface I
// (directly or through a chain of interfaces) and TInterfacedObject.
#define ORV_IMPLEMENT_IUNKNOWN_BEGIN                                            \
  int32_t AddRef() override { return DoAddRef(); }                             \
  int32_t Release() override { return DoRelease(); }                           \
  HRESULT QueryInterface(const TGUID& iid, void** obj) override {              \
    if (!obj) return E_POINTER;                                                \
    *obj = nullptr;
#define ORV_IMPLEMENT_IUNKNOWN_ENTRY(Iface)                                    \
  if (iid == Iface::IID) {                                                     \
    *obj = static_cast<Iface*>(this);                                          \
    AddRef();                                                                  \
    return S_OK;                                                               \
  }
#define ORV_IMPLEMENT_IUNKNOWN_END(Default)                                    \
  if (iid == IID_IInterface) {                                                 \
    *obj = static_cast<IInterface*>(static_cast<Default*>(this));              \
    AddRef();                                                                  \
    return S_OK;                                                               \
  }                                                                            \
  return E_NOINTERFACE;                                                        \
  }
