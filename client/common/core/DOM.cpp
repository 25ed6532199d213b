/*
 * Presents controls through the IControl interface and keeps the program's global registry. An
 * adapter reaches its control through a TComponentReference, which is told when the component is
 * freed; after that, calls that go through Control() raise instead of touching freed memory. The
 * registry is one counted pointer, swapped and read under a lock.
 */
#include "client/common/core/DOM.h"

#include <mutex>

#include "platform/rtl/exception.h"

// --- TComponentReference ------------------------------------------------------------

TComponentReference::TComponentReference(TComponent* component) : component_(component) {
  if (component_) FreeNotification(component_);
}

TComponentReference::~TComponentReference() {
  // For a component already freed, Notification has set component_ to null and there is nothing to
  // remove.
  if (component_) RemoveFreeNotification(component_);
}

TComponent* TComponentReference::GetComponent() const {
  if (!component_) throw Exception("Null component reference");
  return component_;
}

void TComponentReference::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == component_) component_ = nullptr;
}

// --- TControlAdapter ------------------------------------------------------------------

TControlAdapter::TControlAdapter(TControl* control)
    : reference_(std::make_unique<TComponentReference>(control)), is_windowed_(control && control->IsWindowed()) {}

TControl* TControlAdapter::Control() const { return static_cast<TControl*>(reference_->GetComponent()); }

// A control that is gone gives false here instead of the exception that Control() raises.
bool TControlAdapter::ControlAnswers(const TGUID& iid, void** obj) {
  TControl* c = static_cast<TControl*>(reference_->Component());
  return c && c->GetInterface(iid, obj);
}

ComPtr<IControl> ControlInterfaceOf(TControl* control) {
  if (!control) return nullptr;
  if (auto own = ComponentInterface<IControl>(control)) return own;
  // A new adapter on each call, so two results for one control can be different objects.
  return ComPtr<IControl>(new TControlAdapter(control));
}

void TControlAdapter::GetParent(ComPtr<IControl>& out) { out = ControlInterfaceOf(Control()->Parent()); }

int32_t TControlAdapter::GetControlCount() {
  // Called even for a control without a window, so a freed one raises rather than counting 0.
  TControl* c = Control();
  return is_windowed_ ? static_cast<TWinControl*>(c)->ControlCount() : 0;
}

void TControlAdapter::GetControl(int32_t index, ComPtr<IControl>& out) {
  TControl* c = Control();
  out = nullptr;
  if (!is_windowed_) return;
  out = ControlInterfaceOf(static_cast<TWinControl*>(c)->Control(index));
}

void TControlAdapter::GetClientRect(TRect& out) { out = Control()->ClientRect(); }

void TControlAdapter::GetScreenClientRect(TRect& out) {
  TControl* c = Control();
  TRect r = c->ClientRect();
  TPoint a = c->ClientToScreen({r.Left, r.Top});
  TPoint b = c->ClientToScreen({r.Right, r.Bottom});
  out = {a.X, a.Y, b.X, b.Y};
}

TAlign TControlAdapter::GetAlign() { return Control()->Align(); }
bool TControlAdapter::GetEnabled() { return Control()->Enabled(); }

bool TControlAdapter::Focused() {
  TControl* c = Control();
  return is_windowed_ && static_cast<TWinControl*>(c)->Focused();
}

// --- TStreamAdapter --------------------------------------------------------------------

// --- global registry ---------------------------------------------------------------------

namespace {
constinit std::mutex g_registry_lock;
constinit IRegistry* g_registry = nullptr;  // counted
}  // namespace

void SetGlobalRegistry(IRegistry* registry) {
  // Counted before the old one is released, so setting the same registry again cannot drop its
  // count to zero.
  if (registry) registry->AddRef();
  IRegistry* old;
  {
    std::lock_guard lock(g_registry_lock);
    old = g_registry;
    g_registry = registry;
  }
  // Released outside the lock: a registry whose destruction calls back into these functions could
  // otherwise deadlock on the mutex.
  if (old) old->Release();
}

ComPtr<IRegistry> GetGlobalRegistry() {
  std::lock_guard lock(g_registry_lock);
  // The count is taken under the lock, before another thread can swap the registry out and release
  // it.
  return ComPtr<IRegistry>(g_registry);
}
