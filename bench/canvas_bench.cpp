// Repainting a surface of 400 cells (20 x 20: background, grid frame, text)
// through the canvas against the same drawing with bare QPainter calls. Both
// draw into an image of the same size; the two images must be equal. Time is
// the thread's CPU time, median of the repetitions; prints ours/peer.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "platform/vcl/canvas.h"

namespace {
// Paints one cell grid through TCanvas and through QPainter, and compares the images before timing
// anything, so a mismatch exits 1 without figures. That first pass also keeps first-use costs such
// as font loading out of the timed loop. The painters share only these sizes and CellText, so a
// change to colours, offsets or font in one must be repeated in the other.
constexpr int kCols = 20, kRows = 20, kW = 40, kH = 20;

std::string CellText(int r, int c) {
  std::string text = "R";
  text += std::to_string(r);
  text += 'C';
  text += std::to_string(c);
  return text;
}

void PaintOurs(QImage& img) {
  TCanvas canvas(&img);
  canvas.Font() = TFont("Tahoma", 8, clWindowText);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      TRect cell{c * kW, r * kH, (c + 1) * kW, (r + 1) * kH};
      // Assigning the whole brush brings back bsSolid, which the previous cell's text step
      // replaced with bsClear.
      canvas.Brush() = {(r + c) % 2 ? clWindow : RGB(0xF0, 0xF4, 0xFA), bsSolid};
      canvas.FillRect(cell);
      canvas.Brush().Color = clSilver;
      canvas.FrameRect(cell);
      canvas.Brush().Style = bsClear;
      canvas.TextOut(cell.Left + 2, cell.Top + 2, CellText(r, c));
    }
}

void PaintPeer(QImage& img) {
  QPainter p(&img);
  QFont font = TFont("Tahoma", 8).ToQFont();
  p.setFont(font);
  QFontMetrics fm(font);
  QColor text = ToQColor(clWindowText), frame = ToQColor(clSilver);
  QColor even = ToQColor(clWindow), odd = ToQColor(RGB(0xF0, 0xF4, 0xFA));
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      QRect cell(c * kW, r * kH, kW, kH);
      p.fillRect(cell, (r + c) % 2 ? even : odd);
      p.setPen(frame);
      p.setBrush(Qt::NoBrush);
      // A one-pixel pen outlines one pixel beyond the rectangle's width and height, so 39 x 19
      // covers exactly the 40 x 20 cell.
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      p.setPen(text);
      // drawText takes the baseline, so the ascent is added to put the text's top 2 pixels below
      // the cell's.
      p.drawText(QPoint(cell.left() + 2, cell.top() + 2 + fm.ascent()), QString::fromStdString(CellText(r, c)));
    }
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QGuiApplication, which picks its platform when constructed; offscreen needs no
  // display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  QImage ours(kCols * kW, kRows * kH, QImage::Format_ARGB32_Premultiplied);
  QImage peer(ours.size(), ours.format());
  PaintOurs(ours);
  PaintPeer(peer);
  if (ours != peer) {
    std::fprintf(stderr, "the two surfaces differ\n");
    return 1;
  }
  std::vector<double> t_ours, t_peer;
  const int reps = BenchCheckMode(argc, argv) ? 1 : 31;
  for (int rep = 0; rep < reps; ++rep) {
    double a = ThreadSeconds();
    PaintOurs(ours);
    double b = ThreadSeconds();
    PaintPeer(peer);
    double c = ThreadSeconds();
    t_ours.push_back(b - a);
    t_peer.push_back(c - b);
  }
  double mo = Median(t_ours), mp = Median(t_peer);
  // The ratio is only printed: missing the goal still exits 0.
  std::printf("400-cell repaint: canvas %.3f ms, bare QPainter %.3f ms, ours/peer %.2f (goal 1.50)\n", mo * 1e3,
              mp * 1e3, mo / mp);
  return 0;
}
