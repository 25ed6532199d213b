#pragma once
// Building blocks for objects handed across a library boundary as counted
// interfaces: TCOMObject (owner, listeners told of its death, a process-wide
// live count), the counted text object IString, the registry of creatable
// classes, the hidden utility window and the small pointer list they use.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/interface.h"
#include "platform/rtl/exception.h"
#include "platform/win/messages.h"

class EListError : public Exception {
public:
  using Exception::Exception;
};

// A list of untyped pointers with the platform's growth rule.
class TPointerList {
public:
  using TCompare = int (*)(void* a, void* b);
  static constexpr int kMaxCapacity = 134217727;

  TPointerList() = default;
  ~TPointerList();
  TPointerList(const TPointerList&) = delete;
  TPointerList& operator=(const TPointerList&) = delete;

  int Add(void* item);
  void Delete(int index);
  int IndexOf(void* item) const;
  int Remove(void* item);  // index it had, or -1
  void* Get(int index) const;
  void Put(int index, void* item);
  void SetCount(int count);  // new items are empty
  void SetCapacity(int capacity);
  void Clear();
  void Sort(TCompare compare);
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

private:
  void CheckIndex(int index) const;
  void Grow();
  void** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

class IorvObject;

// Told when an object it listens to dies.
class IorvListener : public IInterface {
public:
  static constexpr TGUID IID{0x2EDB297E, 0xD5A8, 0x4721, {0xA6, 0xFF, 0x14, 0x8A, 0xFA, 0xE2, 0x2C, 0x2E}};
  virtual void ObjectDestroyed(IorvObject* obj) = 0;

protected:
  ~IorvListener() = default;
};
using IorvObjectListener = IorvListener;

class IorvObject : public IInterface {
public:
  static constexpr TGUID IID{0x1F1339D4, 0xBFB6, 0x44D3, {0x9A, 0xD7, 0x8C, 0x0E, 0x21, 0xC8, 0x23, 0x45}};
  virtual int AddListener(IorvListener* listener) = 0;
  virtual void RemoveListener(IorvListener* listener) = 0;
  virtual void NotifyDestroy() = 0;

protected:
  ~IorvObject() = default;
};

// Counted base of the objects registered by class id. Create them with
// CreateCOMObject so that AfterCreate runs on the finished object.
class TCOMObject : public IorvObject, public TInterfacedObject {
public:
  explicit TCOMObject(ComPtr<IInterface> owner = nullptr);

  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvObject)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvObject)

  int AddListener(IorvListener* listener) override;
  void RemoveListener(IorvListener* listener) override;
  void NotifyDestroy() override;

  const ComPtr<IInterface>& Owner() const { return owner_; }

protected:
  ~TCOMObject() override;
  void LastReleased() override;

private:
  ComPtr<IInterface> owner_;
  TPointerList listeners_;  // counted IorvListener references
};

template <class T, class... Args>
ComPtr<T> CreateCOMObject(Args&&... args) {
  ComPtr<T> obj(new T(std::forward<Args>(args)...));
  obj->AfterCreate();
  return obj;
}

// Number of TCOMObjects alive in the process.
int COMObjectCount();

class IString : public IInterface {
public:
  static constexpr TGUID IID{0x14868C99, 0x8180, 0x4548, {0x83, 0x12, 0x23, 0x9E, 0x8E, 0x51, 0xDD, 0x3C}};
  virtual void Append(const char* text) = 0;
  // Equal without regard to the case of ASCII letters.
  virtual bool SameText(const char* text) = 0;
  virtual void SetText(const char* text) = 0;
  // The held characters; null when the string is empty.
  virtual const char* GetText() = 0;
  virtual void Assign(IString* other) = 0;
  virtual int32_t Length() = 0;

protected:
  ~IString() = default;
};

class TString : public IString, public TInterfacedObject {
public:
  explicit TString(std::string_view text = {}) : text_(text) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IString)
  ORV_IMPLEMENT_IUNKNOWN_END(IString)
  void Append(const char* text) override;
  bool SameText(const char* text) override;
  void SetText(const char* text) override;
  const char* GetText() override;
  void Assign(IString* other) override;
  int32_t Length() override;

private:
  std::string text_;
};

ComPtr<IString> NewString(std::string_view text);

namespace COM {
// The maker's own stream interface (not the standard IStream): positions and
// sizes in bytes, origins 0 beginning, 1 current position, 2 end.
class IStream : public IInterface {
public:
  static constexpr TGUID IID{0x8181811D, 0x2341, 0x7777, {0xD5, 0x55, 0x99, 0x89, 0x19, 0x18, 0x27, 0x37}};
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;  // the new position
  virtual int32_t Read(void* buffer, int32_t count) = 0;     // bytes read
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;

protected:
  ~IStream() = default;
};
}  // namespace COM
std::string IStringToStr(const ComPtr<IString>& s);

// One entry of the registry of creatable classes.
using TCreateObjectProc = ComPtr<IorvObject> (*)(const ComPtr<IInterface>& owner);
struct TObjectRef {
  std::string ModuleFileName;
  TGUID ClassID;
  TCreateObjectProc Creator;
  ComPtr<IorvObject> Instance;
};

// Registration happens during start-up, on the loading thread.
void RegisterObjectRef(const TGUID& class_id, TCreateObjectProc creator, std::string_view module_file_name,
                       ComPtr<IorvObject> instance);
// Registers a class of this library (its module file name) without an instance.
void RegisterClassObject(const TGUID& class_id, TCreateObjectProc creator);
void ClearObjectRefs();
int ObjectRefCount();
const TObjectRef& ObjectRefAt(int index);

// A hidden window whose messages go to `handler` (default answers without one).
HWND AllocateUtilWindow(TWndMethod handler);
void DeallocateUtilWindow(HWND wnd);
