#pragma once
// The grid frame: a master grid with a grouping panel and, for fields of
// kind 'R', strips that expand into nested frames of those rows.
#include <functional>
#include <memory>

#include "platform/vcl/controls.h"

class TDBGridEx;
class TDataSource;

class TorvGridFrame : public TWinControl {
public:
  explicit TorvGridFrame(TComponent* owner);
  ~TorvGridFrame() override;
  std::string ClassName() const override { return "TorvGridFrame"; }
  TDBGridEx* MasterGrid() const { return grid_; }
  std::function<void(TorvGridFrame* sender)> OnEdit;

private:
  TDBGridEx* grid_ = nullptr;
};
