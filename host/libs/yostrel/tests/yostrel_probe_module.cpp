// A module for the loader's tests: the class id's first number says what its
// DLLCreateObject does (1 makes an object, 2 raises a standard exception, 3
// raises something else), and ProbeLiveObjects counts the objects alive.
#include <atomic>
#include <stdexcept>

#include "platform/com/interface.h"

namespace {
std::atomic<int> g_live{0};

class TProbe final : public IInterface {
public:
  TProbe() { ++g_live; }
  HRESULT QueryInterface(const TGUID&, void** obj) override {
    *obj = this;
    AddRef();
    return S_OK;
  }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    const int32_t left = --refs_;
    if (left == 0) {
      --g_live;
      delete this;
    }
    return left;
  }

private:
  std::atomic<int32_t> refs_{1};
};
}  // namespace

extern "C" __attribute__((visibility("default"))) bool DLLCreateObject(IInterface*, TGUID class_id, TGUID,
                                                                      void** obj) {
  if (class_id.D1 == 2) throw std::runtime_error("sem mem\xF3ria para o objeto");
  if (class_id.D1 == 3) throw 42;
  *obj = static_cast<IInterface*>(new TProbe);
  return true;
}

extern "C" __attribute__((visibility("default"))) int ProbeLiveObjects() { return g_live; }
