#pragma once
// A style for tests: answers as a paint manager; the test says which
// painter each class name gets.
#include <string>

#include "client/common/painter.h"

class TTestStyle : public TCOMObject, public IPaintManager {
public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) override {
    if (iid == IPaintManager::IID) {
      *obj = static_cast<IPaintManager*>(this);
      AddRef();
      return S_OK;
    }
    return TCOMObject::QueryInterface(iid, obj);
  }
  int32_t AddRef() override { return TCOMObject::AddRef(); }
  int32_t Release() override { return TCOMObject::Release(); }
  void CreateImage(ComPtr<IPainterImage>& out) override { out = nullptr; }
};
