// Reading a desktop run's output and its screenshots: where a control was
// and how much text a part of the picture holds.
#pragma once

#include <QImage>

#include <algorithm>
#include <sstream>
#include <string>

// The (left, top, right, bottom) a "print bounds NAME" step printed; false
// when it printed none.
inline bool PrintedBounds(const std::string& out, const std::string& name, int (&r)[4]) {
  const std::string key = "bounds " + name + ": ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return false;
  std::istringstream(out.substr(at + key.size())) >> r[0] >> r[1] >> r[2] >> r[3];
  return true;
}

// The pixels darker than `dark` (grey level) in a rectangle of a picture.
inline int InkIn(const QImage& img, int left, int top, int right, int bottom, int dark = 110) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
    for (int x = std::max(0, left); x < std::min(right, img.width()); ++x) n += qGray(img.pixel(x, y)) < dark;
  return n;
}
