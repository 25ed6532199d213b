#pragma once
// The grids' logical palette, kept as data.
//
// 256 entries of red, green, blue and flags: 0 to 9 and 246 to 255 are the
// system's 20 static colours, 10 to 245 can be edited (as text lines
// "r,g,b,flags", or from a picture's colour table). No screen here draws
// through a palette, so no system palette object is ever made from it:
// HalftonePalette answers none.
#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"
#include "platform/vcl/controls.h"

class QImage;

class EPalette : public Exception {
public:
  using Exception::Exception;
};

struct TPaletteEntry {
  uint8_t Red = 0, Green = 0, Blue = 0, Flags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

enum TPalEntryFlag : uint8_t { pcNoCollapse, pcReserved };

class TColorPalette : public TComponent {
public:
  static constexpr int kEntries = 256;
  static constexpr int kFirstFree = 10, kLastFree = 245;

  explicit TColorPalette(TComponent* owner);
  std::string ClassName() const override { return "TColorPalette"; }

  const std::array<TPaletteEntry, kEntries>& Entries() const { return entries_; }
  const TStringList& PaletteEntries() const { return text_; }
  // Empty, or exactly 256 lines; the first three fields of lines 10 to 245
  // become their colour, with the current entry flag. Raises EPalette for
  // another line count and EConvertError for a field that is not an integer;
  // the entries stay as they were on either error.
  void SetPaletteEntries(const TStringList& lines);
  TPalEntryFlag PalEntryFlag() const { return flag_; }
  void SetPalEntryFlag(TPalEntryFlag flag) { flag_ = flag; }
  // The flag byte entries 10 to 245 get.
  uint8_t EntryFlagValue() const { return flag_ == pcReserved ? 1 : 4; }
  // Takes entries 10 to 245 from the colour table of an indexed picture.
  void SetImagePalette(const QImage& image);
  // Whether no free entry repeats one of the first ten static colours; the
  // ones that do are listed in BadEntries.
  bool IdentityPalette();
  const TStringList& BadEntries() const { return bad_; }
  // After loading from a stored form: applies the stored lines.
  void Loaded();
  void Assign(const TColorPalette& other);

private:
  void ApplyLines(const TStringList& lines);
  void Rebuild(bool refill_text);
  void FillText();
  std::array<TPaletteEntry, kEntries> entries_{};
  TStringList text_;
  TStringList bad_;
  TPalEntryFlag flag_ = pcNoCollapse;
  bool loaded_from_text_ = false;
};

// The palette the grids realise: none, since no screen here is a palette device.
using HPALETTE = void*;
HPALETTE HalftonePalette();
// A colour as a palette-relative value ($02BBGGRR); system colours unchanged.
TColor ColorToPaletteRGB(TColor color);
