/*
 * Creates registered objects by class id and module name, forwards an adapter's queries to an
 * inner object, and tracks a target without keeping it alive. The weak reference registers itself
 * as a listener on its target, and the target's ObjectDestroyed call clears the pointer it hands
 * out.
 */
#include "client/common/core/COMClient.h"

#include "client/common/core/Yostrel.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"


bool CreateRegisteredObject(std::string_view module_file_name, IInterface* host, const TGUID& class_id,
                            const TGUID& iid, void** obj) noexcept {
  if (!obj) return false;
  *obj = nullptr;
  try {
    ComPtr<IInterface> keep_host(host);
    for (int i = 0; i < ObjectRefCount(); ++i) {
      const TObjectRef& ref = ObjectRefAt(i);
      if (!(ref.ClassID == class_id) || UpperCase(ref.ModuleFileName) != UpperCase(module_file_name)) continue;
      if (ref.Instance) {
        // A ready instance is handed out as it is.
        ref.Instance->AddRef();
        *obj = static_cast<IInterface*>(ref.Instance.get());
        return true;
      }
      // An entry without a creator ends the search with false; later entries are not tried.
      if (!ref.Creator) return false;
      ComPtr<IorvObject> made = ref.Creator(keep_host);
      // made gives up its count on leaving, so the object lives on only if something else, such as
      // this query, took one.
      if (made) made->QueryInterface(iid, obj);
      return true;
    }
  } catch (...) {
    if (*obj) static_cast<IInterface*>(*obj)->Release();
    *obj = nullptr;
    // The object-creation library that asked for it learns why.
    TellCaughtCreationFailure();
  }
  return false;
}

HRESULT TCustomCOMAdapter::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  // Made once and kept; a null result is tried again at the next query.
  if (!inner_) inner_ = CreateControlled();
  if (!inner_) return E_NOINTERFACE;
  HRESULT hr = inner_->QueryInterface(iid, obj);
  if (hr != S_OK || !*obj) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

ComPtr<TCOMWeakRef> TCOMWeakRef::Create(IInterface* target) {
  ComPtr<TCOMWeakRef> ref(new TCOMWeakRef);
  if (target) {
    ComPtr<IInterface> keep(target);  // held only while listening starts
    if (ComPtr<IorvObject> o = Supports<IorvObject>(keep)) {
      // A target without IorvObject cannot report its end, so the reference is then invalid from
      // the start.
      o->AddListener(ref.get());
      ref->target_ = o.get();
    }
  }
  return ref;
}

TCOMWeakRef::~TCOMWeakRef() {
  // Reached only after the target forgot its listeners (it holds a count).
}

void TCOMWeakRef::GetTarget(ComPtr<IInterface>& out) {
  if (!target_) throw Exception("Invalid reference");
  out = ComPtr<IInterface>(static_cast<IInterface*>(target_));
}

void TCOMWeakRef::ObjectDestroyed(IorvObject*) {
  // Cleared before the handler is called, so IsValid already gives false there.
  target_ = nullptr;
  if (OnTargetDestroyed) OnTargetDestroyed(this);
}
