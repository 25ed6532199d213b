#pragma once
// The client's additions to the object model: creating a registered class by
// class id, the adapter whose interfaces come from an inner object made on
// first query, and the weak reference that turns invalid when its target dies.
#include <functional>
#include <string_view>

#include "server/common/base/COM.h"

// The lookup behind DLLCreateObject: the first registry entry whose class id
// equals `class_id` and whose module file name equals `module_file_name`
// (ASCII case ignored) gives a new object (or its ready instance), queried for
// `iid`. True when an entry matched, even if the object lacks `iid` (then
// `obj` stays null and the object goes). Never raises: failures give false.
bool CreateRegisteredObject(std::string_view module_file_name, IInterface* host, const TGUID& class_id,
                            const TGUID& iid, void** obj) noexcept;

// An object that answers every query through its inner object, made by
// CreateControlled on the first query. The inner object is not counted by the
// adapter (it usually holds the adapter).
class TCustomCOMAdapter : public TCOMObject {
public:
  using TCOMObject::TCOMObject;
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  IInterface* Inner() const { return inner_; }

protected:
  virtual IInterface* CreateControlled() { return nullptr; }

private:
  IInterface* inner_ = nullptr;
};

class IWeakRef : public IInterface {
public:
  static constexpr TGUID IID{0x08DB36F9, 0xB17C, 0x46CC, {0x85, 0xC2, 0xFF, 0xAB, 0xAC, 0xE0, 0x9B, 0xD4}};
  // Raises "Invalid reference" once the target is gone.
  virtual void GetTarget(ComPtr<IInterface>& out) = 0;
  virtual bool IsValid() = 0;
};

class TCOMWeakRef : public IWeakRef, public IorvObjectListener, public TInterfacedObject {
public:
  // Listens to `target` (which must implement IorvObject) without holding it.
  static ComPtr<TCOMWeakRef> Create(IInterface* target);
  ~TCOMWeakRef() override;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IWeakRef)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvObjectListener)
  ORV_IMPLEMENT_IUNKNOWN_END(IWeakRef)
  void GetTarget(ComPtr<IInterface>& out) override;
  bool IsValid() override { return target_ != nullptr; }
  void ObjectDestroyed(IorvObject* obj) override;

  // Typed target: empty when gone or when it lacks T.
  template <class T>
  ComPtr<T> Get() {
    if (!target_) return nullptr;
    return Supports<T>(ComPtr<IInterface>(static_cast<IInterface*>(target_)));
  }

  std::function<void(TCOMWeakRef* sender)> OnTargetDestroyed;

private:
  TCOMWeakRef() = default;
  IorvObject* target_ = nullptr;
};
