#pragma once
// What a grid tells the style's "cell" painter about the cell it paints: the
// painter asks the grid (its IControl) for IGridCellInfo and draws from the
// answers, so one painter serves every grid.
#include <cstdint>

#include "client/common/paint/link_list.h"
#include "client/common/paint/painter.h"

// GetState flags. The data grid adds: a pressed title or the title whose
// column menu is open (16), the drop marker of a column drag before / after
// the title ($80 / $100), a ticked row ($200), an indicator cell ($400), a
// title sorted ascending / descending ($800 / $1000), the title under the
// mouse ($2000) and the drop button of a filtered column ($4000); on a
// group row, that its group is collapsed ($8000).
constexpr int32_t gcsSelected = 1, gcsFocused = 2, gcsFixed = 4, gcsTopRow = 8, gcsPressed = 16, gcsFirstCol = 32,
                  gcsLastCol = 64, gcsDropBefore = 0x80, gcsDropAfter = 0x100, gcsRowSelected = 0x200,
                  gcsIndicator = 0x400, gcsSortAsc = 0x800, gcsSortDesc = 0x1000, gcsHot = 0x2000,
                  gcsFiltered = 0x4000, gcsCollapsed = 0x8000;
// GetCellKind answers (the data grid's: 2 boolean, 3 lookup, 5 blob, 6 memo).
constexpr int32_t gckText = 0, gckClear = 1, gckCheck = 2, gckBoolean = 2, gckLookup = 3, gckBlob = 5, gckMemo = 6;

class IGridCellInfo : public IInterface {
public:
  static constexpr TGUID IID{0x909B0378, 0xB567, 0x413E, {0xAC, 0x71, 0xEE, 0xB3, 0x67, 0x5B, 0x48, 0x49}};
  virtual void GetFont(ComPtr<IFontData>& out) = 0;
  virtual bool GetHideSelection() = 0;
  virtual int32_t GetCellKind() = 0;
  virtual int32_t GetAlignment() = 0;  // TAlignment
  virtual int32_t GetState() = 0;
  virtual int32_t GetColumn() = 0;
  virtual int32_t GetRow() = 0;
  virtual void GetCellRect(TRect& out) = 0;
  virtual void GetText(ComPtr<IString>& out) = 0;
  // clNone when the grid sets none.
  virtual TColor GetBackColor() = 0;
  virtual TColor GetForeColor() = 0;
  virtual int32_t GetGroupLevel() = 0;
  // Lets the application draw the cell; true when it drew it all.
  virtual bool CustomDraw(TPaintDC dc, const TRect& rect, uint32_t flags) = 0;
};

// The interfaces a painted grid answers besides its own: IGridCellInfo
// (itself) and, through its control adapter (a TControlAdapter), IControl and
// IControlStates. False for any other.
bool QueryGridCellInterfaces(IGridCellInfo* grid, IControl* adapter, const TGUID& iid, void** obj);

// A font seen through IFontData.
ComPtr<IFontData> FontDataOf(const TFont& font);
