// Decoding pictures: 200 stored images ("KXIMG", deflated, as the image
// controls write them) of 640x480 JPEGs read by the maker's image manager
// (TImageManager::LoadFromStream: header, inflate, decode) against
// QImageReader decoding the same JPEG bytes. The two take turns within every
// round, the first after the warm-up round in the other order; each figure is
// the median of the rounds' thread CPU times. Every round checks that both
// sides decoded every picture to the same size and pixels.
// Usage: image_bench [rounds] (default 9).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/core/DOM.h"
#include "client/common/pictures/dmimgman.h"
#include "client/common/pictures/picture_core.h"

namespace {

constexpr int kPictures = 200;

// A photograph-like picture: gradients, shapes and text, different for each i.
std::string Jpeg(int i) {
  QImage image(640, 480, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 640, 480);
  g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 180, 220));
  g.setColorAt(1, QColor::fromHsv((i * 91 + 120) % 360, 200, 90));
  p.fillRect(image.rect(), g);
  for (int k = 0; k < 12; ++k) {
    p.setBrush(QColor::fromHsv((i * 13 + k * 29) % 360, 160, 200));
    p.drawEllipse(QPoint((i * 53 + k * 97) % 640, (i * 31 + k * 61) % 480), 20 + k * 5, 15 + k * 4);
  }
  p.drawText(20, 40, QString("Volume %1").arg(i));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(85);
  writer.write(image);
  return bytes.toStdString();
}

// A cheap fingerprint of a decoded picture: its size and a row of pixels.
uint64_t Fingerprint(const QImage& image) {
  uint64_t h = uint64_t(image.width()) << 32 | uint32_t(image.height());
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(rgb.height() / 2));
  for (int x = 0; x < rgb.width(); x += 7) h = (h ^ row[x]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int rounds = BenchCheckMode(argc, argv) ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  std::vector<std::string> jpegs, stored;
  for (int i = 0; i < kPictures; ++i) {
    jpegs.push_back(Jpeg(i));
    stored.push_back(SaveKximg(TGraphic("TJPEGImage", jpegs.back(), QImage()), true));
  }
  ComPtr<TImageManager> manager = CreateCOMObject<TImageManager>();
  std::vector<uint64_t> our_prints(kPictures), peer_prints(kPictures);

  auto ours = [&] {
    for (int i = 0; i < kPictures; ++i) {
      TStringStream in(stored[size_t(i)]);
      IImage* image = nullptr;
      if (!manager->LoadFromStream(StreamToIStream(&in, false).get(), &image)) {
        std::fprintf(stderr, "picture %d not read\n", i);
        std::exit(1);
      }
      ComPtr<IImage> held = ComPtr<IImage>::Attach(image);
      our_prints[size_t(i)] = Fingerprint(static_cast<TImage*>(held->Object19())->Core().Graphic->Image());
    }
  };
  auto peer = [&] {
    for (int i = 0; i < kPictures; ++i) {
      QByteArray bytes = QByteArray::fromRawData(jpegs[size_t(i)].data(), qsizetype(jpegs[size_t(i)].size()));
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, "jpeg");
      QImage image;
      if (!reader.read(&image)) {
        std::fprintf(stderr, "picture %d not read by the peer\n", i);
        std::exit(1);
      }
      peer_prints[size_t(i)] = Fingerprint(image);
    }
  };

  std::vector<double> our_s, peer_s, ratios;
  for (int r = 0; r <= rounds; ++r) {
    double o = 0, p = 0;
    auto time = [](auto& f) {
      const double start = ThreadSeconds();
      f();
      return ThreadSeconds() - start;
    };
    if (r % 2) {
      o = time(ours);
      p = time(peer);
    } else {
      p = time(peer);
      o = time(ours);
    }
    if (our_prints != peer_prints) {
      std::fprintf(stderr, "round %d: the decoded pictures differ\n", r);
      return 1;
    }
    if (r == 0) continue;  // warm-up
    our_s.push_back(o);
    peer_s.push_back(p);
    ratios.push_back(o / p);
  }
  double ratio = Median(ratios);
  std::printf("decode %d stored 640x480 JPEGs (%zu KB each on average): ours %.1f ms, QImageReader %.1f ms, "
              "ours/peer %.2f (median of rounds' ratios, goal <= 1.3) %s\n",
              kPictures, [&] {
                size_t total = 0;
                for (auto& j : jpegs) total += j.size();
                return total / jpegs.size() / 1024;
              }(),
              Median(our_s) * 1000, Median(peer_s) * 1000, ratio, ratio <= 1.3 ? "ok" : "OVER");
  return 0;
}
