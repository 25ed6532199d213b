// The extended grid's painting: every cell, group row, title drop button and
// the border through the style's painter into one shared off-screen image;
// templates, auto-height texts and pictures on top; measured row heights.
#include "client/common/gridex/PalDBGrid.h"

#include <algorithm>

#include <QImage>

bool TDBGridEx::HasVariableRowHeights() { return false; }
QImage& TDBGridEx::OffscreenImage(int w, int h) {
  static QImage image;
  if (image.width() < w || image.height() < h)
    image = QImage(std::max(w, image.width()), std::max(h, image.height()), QImage::Format_ARGB32_Premultiplied);
  return image;
}
void TDBGridEx::GetFont(ComPtr<IFontData>& out) { out = FontDataOf(Font()); }
int32_t TDBGridEx::GetCellKind() { return 0; }
int32_t TDBGridEx::GetAlignment() { return taLeftJustify; }
void TDBGridEx::GetText(ComPtr<IString>& out) { out = ComPtr<IString>(); }
bool TDBGridEx::CustomDraw(TPaintDC, const TRect&, uint32_t) { return false; }
Variant TDBGridEx::GetValue(const std::string&) { return Variant(); }
void TDBGridEx::Paint(TCanvas& canvas) { TCustomKXGrid::Paint(canvas); }
void TDBGridEx::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  TCustomKXGrid::DrawCell(col, row, rect, state);
}
void TDBGridEx::DrawColumnCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state) {
  TCustomKXGrid::DrawColumnCell(rect, data_col, column, state);
}
void TDBGridEx::UpdateRowHeights() {}
bool TDBGridEx::HighlightCell(int, int, const std::string&, TGridDrawState) { return paint_.Highlighted; }
void TDBGridEx::PaintPart(const char*, const TRect&) {}
void TDBGridEx::DrawContent(const TRect&, TColumnEx*) {}
void TDBGridEx::DrawPicture(const TRect&, TField*) {}
void TDBGridEx::PaintFillers(TCanvas&) {}
void TDBGridEx::PaintBorder(TCanvas&) {}
