#pragma once
// A style for tests: answers as a paint manager; the test says which
// painter each class name gets.
#include <string>

#include "client/common/paint/painter.h"

class TTestStyle : public TCOMObject, public IPaintManager {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPaintManager)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateImage(ComPtr<IPainterImage>& out) override { out = nullptr; }
};
