/*
 * Backs the counted objects handed across a library boundary. A TCOMObject holds counted
 * references to its listeners in a TPointerList; its last release runs BeforeDestroy, tells the
 * listeners and deletes it, while an atomic counter follows how many objects live. The class
 * registry is a vector made on first use. A reference from ObjectRefAt does not outlive
 * ClearObjectRefs, nor a later registration that moves the vector.
 */
#include "server/common/base/COM.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/base/host_bindings.h"

// --- pointer list ------------------------------------------------------------

TPointerList::~TPointerList() { std::free(items_); }

void TPointerList::CheckIndex(int index) const {
  if (index < 0 || index >= count_) throw EListError("List index out of bounds");
}

void TPointerList::SetCapacity(int capacity) {
  if (capacity < count_ || capacity > kMaxCapacity) throw EListError("List capacity exceed");
  if (capacity == capacity_) return;
  // Capacity 0 still asks for one slot, since realloc with size 0 may answer null, which would
  // read as out of memory. The result goes to p first so that a failure leaves the old block in
  // place.
  void** p = static_cast<void**>(std::realloc(items_, sizeof(void*) * (capacity ? capacity : 1)));
  if (!p) throw EListError("Out of memory");
  items_ = p;
  capacity_ = capacity;
}

void TPointerList::Grow() {
  // From empty the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: steps of 4, then 16, then a
  // quarter.
  int delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
  SetCapacity(capacity_ + delta);
}

int TPointerList::Add(void* item) {
  if (count_ == capacity_) Grow();
  items_[count_] = item;
  return count_++;
}

void TPointerList::Delete(int index) {
  CheckIndex(index);
  --count_;
  // count_ is already lowered, so count_ - index is the number of items behind the removed one: 5
  // items and index 1 move 3.
  std::memmove(items_ + index, items_ + index + 1, sizeof(void*) * (count_ - index));
}

int TPointerList::IndexOf(void* item) const {
  for (int i = 0; i < count_; ++i)
    if (items_[i] == item) return i;
  return -1;
}

int TPointerList::Remove(void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void* TPointerList::Get(int index) const {
  CheckIndex(index);
  return items_[index];
}

void TPointerList::Put(int index, void* item) {
  CheckIndex(index);
  items_[index] = item;
}

void TPointerList::SetCount(int count) {
  if (count < 0 || count > kMaxCapacity) throw EListError("List count out of bounds (" + IntToStr(count) + ")");
  if (count > capacity_) SetCapacity(count);
  // Slots past the old count hold leftovers of deleted items or fresh memory, so they are cleared
  // before they become visible.
  for (int i = count_; i < count; ++i) items_[i] = nullptr;
  count_ = count;
}

void TPointerList::Clear() {
  std::free(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

void TPointerList::Sort(TCompare compare) {
  // Quicksort as the platform list does (not stable).
  auto qs = [&](auto& self, int l, int r) -> void {
    while (l < r) {
      int i = l, j = r;
      // The pivot is kept by value because the swaps may move its slot. The scans have no bounds
      // check: they stop at items equal to the pivot, so compare must be a consistent ordering or
      // they can leave the array. The left part recurses and the right part continues in the loop.
      void* pivot = items_[(l + r) / 2];
      while (i <= j) {
        while (compare(items_[i], pivot) < 0) ++i;
        while (compare(items_[j], pivot) > 0) --j;
        if (i <= j) std::swap(items_[i++], items_[j--]);
      }
      if (l < j) self(self, l, j);
      l = i;
    }
  };
  if (count_ > 1) qs(qs, 0, count_ - 1);
}

// --- TCOMObject ----------------------------------------------------------------

namespace {
std::atomic<int> g_live_objects{0};
}  // namespace

int COMObjectCount() { return g_live_objects.load(); }

TCOMObject::TCOMObject(ComPtr<IInterface> owner) : owner_(std::move(owner)) { ++g_live_objects; }

TCOMObject::~TCOMObject() {
  // Finds an empty list after LastReleased, unless a listener was added during that round; such a
  // one is told here and its reference dropped.
  NotifyDestroy();
  owner_.reset();
  --g_live_objects;
}

void TCOMObject::LastReleased() {
  HoldWhileDying();  // listeners may take and drop references
  // Called before delete because a virtual call from the base destructor would no longer reach the
  // derived override.
  BeforeDestroy();
  NotifyDestroy();
  delete this;
}

int TCOMObject::AddListener(IorvListener* listener) {
  // A listener added twice holds two references and is told twice; each RemoveListener undoes one.
  // Null is stored too and skipped on notification.
  if (listener) listener->AddRef();
  return listeners_.Add(listener);
}

void TCOMObject::RemoveListener(IorvListener* listener) {
  if (listeners_.Remove(listener) >= 0 && listener) listener->Release();
}

void TCOMObject::NotifyDestroy() {
  // Taken out first: a listener that removes itself meanwhile finds nothing.
  std::vector<IorvListener*> listeners;
  for (int i = 0; i < listeners_.Count(); ++i) listeners.push_back(static_cast<IorvListener*>(listeners_.Get(i)));
  listeners_.Clear();
  for (auto* l : listeners) {
    if (!l) continue;
    l->ObjectDestroyed(this);
    // Drops the reference taken by AddListener, after the call so that the listener lives through
    // it.
    l->Release();
  }
}

// --- TString -------------------------------------------------------------------

void TString::Append(const char* text) {
  if (text) text_ += text;
}

bool TString::SameText(const char* text) {
  std::string_view other = text ? text : "";
  if (other.size() != text_.size()) return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  for (size_t i = 0; i < other.size(); ++i)
    if (text_[i] != other[i] && up(text_[i]) != up(other[i])) return false;
  return true;
}

void TString::SetText(const char* text) { text_ = text ? text : ""; }

const char* TString::GetText() { return text_.empty() ? nullptr : text_.c_str(); }

void TString::Assign(IString* other) {
  if (!other) {
    text_.clear();
    return;
  }
  const char* t = other->GetText();
  // Copies by length, so zero bytes inside the text survive; SetText stops at the first one.
  text_.assign(t ? t : "", static_cast<size_t>(other->Length()));
}

int32_t TString::Length() { return static_cast<int32_t>(text_.size()); }

ComPtr<IString> NewString(std::string_view text) { return ComPtr<IString>(new TString(text)); }

std::string IStringToStr(const ComPtr<IString>& s) {
  if (!s) return {};
  const char* t = s->GetText();
  return t ? std::string(t, static_cast<size_t>(s->Length())) : std::string();
}

// --- class registry --------------------------------------------------------------

namespace {
// Created on first registration, freed by ClearObjectRefs at unload.
constinit std::vector<TObjectRef>* g_refs = nullptr;
std::vector<TObjectRef>& ObjectRefs() {
  if (!g_refs) g_refs = new std::vector<TObjectRef>;
  return *g_refs;
}
}  // namespace

void RegisterObjectRef(const TGUID& class_id, TCreateObjectProc creator, std::string_view module_file_name,
                       ComPtr<IorvObject> instance) {
  auto& refs = ObjectRefs();
  // Asks for 20 more places when at most one is free: with a capacity of 20, the registration that
  // finds 19 entries reserves 39.
  if (refs.size() + 1 >= refs.capacity()) refs.reserve(refs.size() + 20);
  refs.push_back(TObjectRef{std::string(module_file_name), class_id, creator, std::move(instance)});
}

void RegisterClassObject(const TGUID& class_id, TCreateObjectProc creator) {
  RegisterObjectRef(class_id, creator, ModuleFileName(), nullptr);
}

void ClearObjectRefs() {
  delete g_refs;
  g_refs = nullptr;
}

int ObjectRefCount() { return g_refs ? static_cast<int>(g_refs->size()) : 0; }

const TObjectRef& ObjectRefAt(int index) {
  auto& refs = ObjectRefs();
  if (index < 0 || index >= static_cast<int>(refs.size())) throw EListError("List index out of bounds");
  return refs[index];
}

// --- utility window ------------------------------------------------------------

HWND AllocateUtilWindow(TWndMethod handler) { return AllocateHWnd(std::move(handler)); }

void DeallocateUtilWindow(HWND wnd) { DeallocateHWnd(wnd); }
