#pragma once
// What the picture tests share: a private registry hive (which holds the
// image cache), sample pictures, a notifier that records what a manager tells
// it, and waiting for a load's answer on the event loop.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <functional>
#include <string>

#include "client/common/pictures/image_interfaces.h"
#include "testing/temp_dir.h"

inline QImage SamplePicture(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.fillRect(QRect(0, 0, w / 2, h / 2), Qt::red);
  return image;
}

inline std::string EncodePicture(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return bytes.toStdString();
}

class PictureTest : public RegistryDirTest {
protected:
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  static bool WaitFor(const std::function<bool()>& done);
};

// Runs the event loop until `done` holds (a load's answer arrives there); a
// minute without it is a hang.
inline bool WaitForLoad(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}
inline bool PictureTest::WaitFor(const std::function<bool()>& done) { return WaitForLoad(done); }

// Records the manager's answers; fetches by the function a test gives.
class TRecordingNotifier : public IImageLoadNotifier, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IImageLoadNotifier)
  ORV_IMPLEMENT_IUNKNOWN_END(IImageLoadNotifier)
  int32_t Query() override { return 0; }
  void Loaded(IInterface* image) override {
    Image = image;
    ++Answers;
  }
  void Failed(IString* text, IInterface*) override {
    Error = IStringToStr(ComPtr<IString>(text));
    ++Answers;
  }
  void GetData(IInterface** value) override { *value = ComPtr<IInterface>(Data).Detach(); }
  void SetData(IInterface* value) override { Data = value; }
  void Progress(int32_t) override {}
  void UseCached(const char*, const char*, bool& use, int32_t, double) override {
    ++CacheQuestions;
    use = AllowCache;
  }
  void Fetch(const char* location, const char* name, bool& success, IString* path) override {
    ++Fetches;
    std::string p;
    success = OnFetch ? OnFetch(location, name, p) : false;
    path->SetText(p.c_str());
  }
  ComPtr<IInterface> Image;
  ComPtr<IInterface> Data;
  std::string Error;
  int Answers = 0, Fetches = 0, CacheQuestions = 0;
  bool AllowCache = true;
  std::function<bool(const std::string&, const std::string&, std::string&)> OnFetch;
};
