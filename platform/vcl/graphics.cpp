/*
 * Turns the controls' 32-bit BGR colours into Qt colours and back, and builds Qt fonts from face
 * names. A system colour is looked up in one fixed table before its bytes are split into red,
 * green and blue. The two marker values are tested ahead of that, because their bytes are no
 * colour. MakeFont has the face substitutes registered before it creates a font.
 */
#include "platform/vcl/graphics.h"

#include <QColor>
#include <QFont>

#include "platform/rtl/text.h"

namespace {
// The classic light scheme, $00BBGGRR; the same on every machine so that tests
// and screenshots do not depend on a desktop theme.
constexpr TColor kSystemColors[kSystemColorCount] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};
}  // namespace

TColor ColorToRGB(TColor color) {
  uint32_t u = static_cast<uint32_t>(color);
  // clBtnFace is $FF00000F: index 15, which reads $F0F0F0. An index past the table gives black.
  if ((u & 0xFF000000u) == 0xFF000000u) {
    uint32_t index = u & 0xFFu;
    return index < kSystemColorCount ? kSystemColors[index] : clBlack;
  }
  if (color == clNone || color == clDefault) return color;
  return static_cast<TColor>(u & 0x00FFFFFFu);
}

QColor ToQColor(TColor color) {
  if (color == clNone) return QColor(0, 0, 0, 0);
  TColor c = ColorToRGB(color == clDefault ? clWindow : color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& color) {
  if (color.alpha() == 0) return clNone;
  return RGB(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
             static_cast<uint8_t>(color.blue()));
}

void InstallFontSubstitutes() {
  // The initialiser of a static local runs once, however many fonts are made.
  static const bool done = [] {
    for (const char* face : {"Tahoma", "Segoe UI", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Arial", "Verdana"})
      QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono"));
    return true;
  }();
  (void)done;
}

QFont MakeFont(std::string_view face, int size_points) {
  InstallFontSubstitutes();
  QFont f(QString::fromStdString(Cp1252ToUtf8(face)));
  // Qt rejects a point size of zero or less, so the font then keeps its default size.
  if (size_points > 0) f.setPointSize(size_points);
  return f;
}
