#pragma once
// The built-in style: a painter for every part the controls ask for (panels,
// editors, combo boxes, buttons, dividers, check boxes, links), so screens
// are usable without any style file. Its colours may come from a style file,
// which is only data: lines "Name=$BBGGRR" (or a decimal value); other lines
// and unknown names are ignored.
#include <string>

#include "client/common/paint/painter.h"

struct TStyleColors {
  TColor Header = 0xFFE7D6;
  TColor HeaderText = 0x5A2D00;
  TColor Content = clWhite;
  TColor Footer = 0xD9F9FB;
  TColor Background = clBtnFace;
  TColor GridBackground = clWindow;
  TColor Menu = clBtnFace;
  TColor Window = clBtnFace;
  TColor EditFace = clWindow;
  TColor EditBorder = 0xB99D7F;
  TColor Link = 0xCC6600;
  TColor LinkHot = 0xFF9933;
  TColor LinkSelected = 0xF7E4CC;
  TColor Divider = 0xB99D7F;
};

// The colours of the file (defaults for what it does not set; all defaults
// when it cannot be read).
TStyleColors ReadStyleColors(const std::string& file_name);
// Parses the text of a style file.
TStyleColors ParseStyleColors(std::string_view text);
ComPtr<IPaintManager> CreateDefaultPaintManager(const TStyleColors& colors);
