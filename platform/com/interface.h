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

// Counted implementation base of every object handed out as an interface.
// Derived classes answer their interfaces with the ORV_IMPLEMENT_IUNKNOWN_*
// macros below; a class that must do more when its last reference goes
// (tell listeners, free a window) overrides LastReleased.
class TInterfacedObject {
public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;
  virtual ~TInterfacedObject() = default;

  int32_t DoAddRef() { return ++refs_; }
  int32_t DoRelease() {
    int32_t r = --refs_;
    if (r == 0) LastReleased();
    return r;
  }
  int32_t RefCount() const { return refs_.load(); }

protected:
  // GCC 12, optimising and following a Variant's interface pointer inlined down to
  // here, takes `this` for an address inside the Variant and warns of freeing
  // a non-heap object; every object counted here was made by new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  virtual void LastReleased() { delete this; }
#pragma GCC diagnostic pop
  // Holds one count while the object dies, so that whoever it tells of its
  // death may take and drop references without freeing it twice.
  void HoldWhileDying() { refs_ = 1; }

private:
  std::atomic<int32_t> refs_{0};
};

// The three base methods of a class deriving from TInterfacedObject and its
// interfaces (directly or through a chain of interfaces or base classes):
//
//   ORV_IMPLEMENT_IUNKNOWN_BEGIN
//   ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFoo)              // answered by this object
//   ORV_IMPLEMENT_IUNKNOWN_ENTRY_AS(IBar, IFoo)     // IBar's IID answered as IFoo
//   ORV_IMPLEMENT_IUNKNOWN_DELEGATE(IBaz, baz_)     // answered by an object held
//   ORV_IMPLEMENT_IUNKNOWN_END(IFoo)                // IInterface as IFoo, nothing more
//   or ORV_IMPLEMENT_IUNKNOWN_END_BASE(TBase)       // the rest as the base class answers
//
// ORV_IMPLEMENT_QUERY_BEGIN opens QueryInterface alone, for a class whose
// counting is not its own (a control its owner frees).
#define ORV_IMPLEMENT_QUERY_BEGIN                                               \
  HRESULT QueryInterface(const TGUID& iid, void** obj) override {              \
    if (!obj) return E_POINTER;                                                \
    *obj = nullptr;
#define ORV_IMPLEMENT_IUNKNOWN_BEGIN                                            \
  int32_t AddRef() override { return DoAddRef(); }                             \
  int32_t Release() override { return DoRelease(); }                           \
  ORV_IMPLEMENT_QUERY_BEGIN
#define ORV_IMPLEMENT_IUNKNOWN_ENTRY_AS(Asked, Iface)                          \
  if (iid == Asked::IID) {                                                     \
    *obj = static_cast<Iface*>(this);                                          \
    AddRef();                                                                  \
    return S_OK;                                                               \
  }
#define ORV_IMPLEMENT_IUNKNOWN_ENTRY(Iface) ORV_IMPLEMENT_IUNKNOWN_ENTRY_AS(Iface, Iface)
#define ORV_IMPLEMENT_IUNKNOWN_DELEGATE(Iface, holder)                         \
  if (iid == Iface::IID) return (holder) ? (holder)->QueryInterface(iid, obj) : E_NOINTERFACE;
#define ORV_IMPLEMENT_IUNKNOWN_END(Default)                                    \
  if (iid == IID_IInterface) {                                                 \
    *obj = static_cast<IInterface*>(static_cast<Default*>(this));              \
    AddRef();                                                                  \
    return S_OK;                                                               \
  }                                                                            \
  return E_NOINTERFACE;                                                        \
  }
#define ORV_IMPLEMENT_IUNKNOWN_END_BASE(Base)                                  \
  return Base::QueryInterface(iid, obj);                                       \
  }

// Reserved slots of an interface: slots the other side counts but never
// calls, kept so that the operations after them stay where it looks for them.
// One slot per number, in order; the numbers are the slots' places (the three
// base methods being 0 to 2), for the reader:
//
//   ORV_RESERVED(11, 12, 13)
#define ORV_RESERVED(...) ORV_FOR_EACH_(ORV_RESERVED_SLOT_, __VA_ARGS__)
#define ORV_RESERVED_SLOT_(N) virtual void Reserved##N() {}

#define ORV_PARENS_ ()
#define ORV_EXPAND_(...) ORV_EXPAND4_(ORV_EXPAND4_(ORV_EXPAND4_(ORV_EXPAND4_(__VA_ARGS__))))
#define ORV_EXPAND4_(...) ORV_EXPAND1_(ORV_EXPAND1_(ORV_EXPAND1_(ORV_EXPAND1_(__VA_ARGS__))))
#define ORV_EXPAND1_(...) __VA_ARGS__
#define ORV_FOR_EACH_(macro, ...) __VA_OPT__(ORV_EXPAND_(ORV_FOR_EACH_STEP_(macro, __VA_ARGS__)))
#define ORV_FOR_EACH_STEP_(macro, first, ...) macro(first) __VA_OPT__(ORV_FOR_EACH_AGAIN_ ORV_PARENS_(macro, __VA_ARGS__))
#define ORV_FOR_EACH_AGAIN_() ORV_FOR_EACH_STEP_
