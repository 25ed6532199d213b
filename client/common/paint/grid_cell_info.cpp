#include "client/common/paint/grid_cell_info.h"

namespace {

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

ComPtr<IFontData> FontDataOf(const TFont& font) { return ComPtr<IFontData>(new TFontAdapter(font)); }
