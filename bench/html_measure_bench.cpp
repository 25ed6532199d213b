// Measuring cell texts: the markup renderer in measuring mode against Qt's own
// word-wrapped bounding rectangle, on the same 10,000 two-line texts (plain
// words; the renderer's line break is "<br>", Qt's "\n"). Time is the thread's
// CPU time, the median of seven rounds; both sides' heights are checked.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/controls/HtmlRenderer.h"

namespace {
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const char* streets[] = {"Rua das Flores", "Avenida Brasil", "Travessa do Ouvidor", "Alameda Santos"};
  const char* cities[] = {"Sao Paulo SP", "Rio de Janeiro RJ", "Belo Horizonte MG", "Curitiba PR"};
  std::vector<std::string> ours;
  std::vector<QString> peers;
  for (int i = 0; i < 10000; ++i) {
    std::string a = std::string(streets[i % 4]) + " " + std::to_string(100 + i % 900);
    std::string b = std::string(cities[(i / 4) % 4]) + " CEP " + std::to_string(10000000 + i);
    ours.push_back(a + "<br>" + b);
    peers.push_back(QString::fromStdString(a + "\n" + b));
  }
  TFont font("Tahoma", 8);
  QFont qfont = font.ToQFont();
  QImage image(10, 10, QImage::Format_ARGB32);
  TCanvas canvas(&image);
  const int width = 120;
  long our_height = 0, peer_height = 0;
  const int rounds = BenchCheckMode(argc, argv) ? 1 : 7;
  double ours_s = MedianSeconds(rounds, [&] {
    our_height = 0;
    for (const auto& t : ours) {
      TRect r{0, 0, width, 1000};
      DrawHtmlText(canvas, t, font, true, r);
      our_height += r.Bottom;
    }
  });
  double peer_s = MedianSeconds(rounds, [&] {
    peer_height = 0;
    QFontMetrics fm(qfont);
    for (const auto& t : peers) peer_height += fm.boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap, t).height();
  });
  // Same wrapping: both sides lay the texts out on about as many lines.
  double lines = static_cast<double>(our_height) / std::max(1L, peer_height);
  bool ok = lines > 0.8 && lines < 1.25;
  std::printf("measure 10000 two-line texts, width %d: ours %.1f ms, QFontMetrics %.1f ms, ours/peer %.2f (goal <= 3), "
              "heights %ld/%ld %s\n",
              width, ours_s * 1000, peer_s * 1000, ours_s / peer_s, our_height, peer_height, ok ? "ok" : "DIFFER");
  return ok ? 0 : 1;
}
