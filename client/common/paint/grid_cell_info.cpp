/*
 * Answers the interface queries of a painted grid and lends fonts to painters as IFontData
 * objects.
 */
#include "client/common/paint/grid_cell_info.h"

namespace {

// Keeps its own copy of the font, so it stays valid after the source is gone.
class TFontAdapter : public IFontData, public TInterfacedObject {
public:
  explicit TFontAdapter(const TFont& font) : font_(font) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFontData)
  ORV_IMPLEMENT_IUNKNOWN_END(IFontData)
  std::string GetFontName() override { return font_.Name(); }
  int32_t GetFontSize() override { return font_.Size(); }
  TFontStyles GetFontStyle() override { return font_.Style(); }
  TColor GetFontColor() override { return font_.Color(); }

private:
  const TFont font_;
};

}  // namespace

bool QueryGridCellInterfaces(IGridCellInfo* grid, IControl* adapter, const TGUID& iid, void** obj) {
  if (iid == IGridCellInfo::IID) {
    *obj = grid;
    return true;
  }
  if (!adapter) return false;
  if (iid == IControl::IID) {
    // The caller receives a counted reference and has to release it.
    adapter->AddRef();
    *obj = adapter;
    return true;
  }
  if (iid == IControlStates::IID) {
    auto* a = static_cast<TControlAdapter*>(adapter);
    // Conversion to IControlStates must happen before the pointer is stored, since a void pointer
    // cannot be adjusted later.
    a->AddRef();
    *obj = static_cast<IControlStates*>(a);
    return true;
  }
  return false;
}

ComPtr<IFontData> FontDataOf(const TFont& font) { return ComPtr<IFontData>(new TFontAdapter(font)); }
