/*
 * Keeps a 256-entry colour table and its text form in step. Lines are parsed into entries, a
 * picture's colour table can overwrite the editable range, and FillText writes the entries back as
 * lines. loaded_from_text_ tells Rebuild whether the lines still have to be parsed. The
 * constructor sets the static colours at both ends, and the later updates touch only entries 10 to
 * 245.
 */
#include "client/common/palctrls/ColorPalette.h"

#include <QImage>

#include "platform/rtl/text.h"

namespace {

// The system palette's static colours: ten at the start, ten at the end.
constexpr TPaletteEntry kStaticLow[10] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0}};
constexpr TPaletteEntry kStaticHigh[10] = {
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0}, {255, 255, 255, 0}};

// The cast keeps the low eight bits: "256" gives 0 and "-1" gives 255.
uint8_t FieldByte(std::string_view field) { return static_cast<uint8_t>(StrToInt(Trim(field))); }

}  // namespace

TColorPalette::TColorPalette(TComponent* owner) : TComponent(owner) {
  for (int i = 0; i < 10; ++i) {
    entries_[size_t(i)] = kStaticLow[i];
    entries_[size_t(kLastFree + 1 + i)] = kStaticHigh[i];
  }
  // The free range starts as a grey ramp: entry 10 is (10, 10, 10) and entry 245 is (245, 245,
  // 245).
  for (int i = kFirstFree; i <= kLastFree; ++i) {
    auto v = static_cast<uint8_t>(i);
    entries_[size_t(i)] = {v, v, v, EntryFlagValue()};
  }
  FillText();
}

void TColorPalette::ApplyLines(const TStringList& lines) {
  if (lines.Count() == 0) return;
  if (lines.Count() != kEntries) throw EPalette("Exactly 256 entries must exist");
  // FieldByte can raise halfway through, so the lines are parsed into a copy that replaces
  // entries_ only at the end.
  std::array<TPaletteEntry, kEntries> next = entries_;
  for (int i = kFirstFree; i <= kLastFree; ++i) {
    std::string_view line = lines[i];
    uint8_t rgb[3];
    for (uint8_t& part : rgb) {
      // With no comma left, the rest of the line is the field and the next field is empty.
      size_t comma = line.find(',');
      part = FieldByte(line.substr(0, comma));
      line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    next[size_t(i)] = {rgb[0], rgb[1], rgb[2], EntryFlagValue()};
  }
  entries_ = next;
}

void TColorPalette::SetPaletteEntries(const TStringList& lines) {
  // Goes first, because it may raise: text_ then keeps its old lines.
  ApplyLines(lines);
  text_ = lines;
  loaded_from_text_ = true;
  Rebuild(false);
}

void TColorPalette::SetImagePalette(const QImage& image) {
  const QList<QRgb> table = image.colorTable();
  for (int i = kFirstFree; i <= kLastFree && i < table.size(); ++i)
    entries_[size_t(i)] = {uint8_t(qRed(table[i])), uint8_t(qGreen(table[i])), uint8_t(qBlue(table[i])),
                           EntryFlagValue()};
  loaded_from_text_ = false;
  FillText();
  loaded_from_text_ = true;  // the lines now are the entries
}

bool TColorPalette::IdentityPalette() {
  bad_.Clear();
  for (int i = kFirstFree; i <= kLastFree; ++i)
    for (int s = 0; s < 10; ++s) {
      // Flags are not compared. On a fresh palette, entry 192 of the grey ramp equals static
      // colour 7, so "192" is listed and the answer is false.
      const TPaletteEntry &e = entries_[size_t(i)], &st = entries_[size_t(s)];
      if (e.Red == st.Red && e.Green == st.Green && e.Blue == st.Blue) bad_.Add(IntToStr(i));
    }
  return bad_.Count() == 0;
}

void TColorPalette::Loaded() {
  if (text_.Count() > 0) ApplyLines(text_);
  loaded_from_text_ = true;
}

void TColorPalette::Assign(const TColorPalette& other) {
  text_ = other.text_;
  flag_ = other.flag_;
  // Entries are not copied. Clearing this makes Rebuild parse the copied lines, using the flag
  // copied just before.
  loaded_from_text_ = false;
  Rebuild(false);
}

void TColorPalette::Rebuild(bool refill_text) {
  // Lines set while the entries came from elsewhere win; there is no system
  // palette object to make from the entries.
  if (text_.Count() > 0 && !loaded_from_text_) {
    ApplyLines(text_);
    loaded_from_text_ = true;
  }
  if (refill_text) FillText();
}

void TColorPalette::FillText() {
  text_.Clear();
  for (const TPaletteEntry& e : entries_)
    text_.Add(IntToStr(e.Red) + "," + IntToStr(e.Green) + "," + IntToStr(e.Blue) + "," + IntToStr(e.Flags));
}

HPALETTE HalftonePalette() { return nullptr; }

TColor ColorToPaletteRGB(TColor color) {
  if (color < 0) return color;
  // Pure red, 0x0000FF, becomes 0x020000FF.
  return static_cast<TColor>(GetRValue(color) + GetGValue(color) * 256 + GetBValue(color) * 65536 + 0x02000000);
}
