// The image manager "tarvelux": pictures from streams and from files named by
// a server and a path, for the image controls and the grids. The same core
// as the maker's manager, under the slot layout these callers use. Nothing is
// animated: pictures are drawn still.
#include "client/common/pictures/image_core.h"
#include "platform/rtl/exception.h"

// Wraps the shared picture core in two interfaces: a manager that makes images from a stream or
// from a server and path, and the image object that draws, measures and saves one picture.
// DLLCreateObject hands out the manager, whose loads and requests wrap each graphic they get in a
// new image. The manager's methods meet in the core's state, where the last failure text, the last
// image and the size limit are kept. Exceptions from painting are swallowed, while failed loads
// leave their text for GetPending.
#define TARVELUX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
class TImage : public tarvelux::IImage, public TInterfacedObject {
public:
  explicit TImage(PGraphic Graphic, std::string Location = {}, std::string Name = {})
      : core_(std::move(Graphic), std::move(Location), std::move(Name)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(tarvelux::IImage)
  ORV_IMPLEMENT_IUNKNOWN_END(tarvelux::IImage)

  void Draw(TCanvas* DC, int32_t X, int32_t Y) override { Guard([&] { core_.Draw(DC, X, Y); }); }
  // Keeps the proportions whatever SetProportional was given; StretchDraw is the one that follows
  // that setting.
  void DrawProportional(TCanvas* DC, int32_t Left, int32_t Top, int32_t Width, int32_t Height) override {
    Guard([&] { core_.StretchDraw(DC, Left, Top, Width, Height, true); });
  }
  void StretchDraw(TCanvas* DC, int32_t Left, int32_t Top, int32_t Width, int32_t Height) override {
    Guard([&] { core_.StretchDraw(DC, Left, Top, Width, Height, proportional_); });
  }
  void DrawPart(TCanvas* DC, int32_t SourceX, int32_t SourceY, int32_t Width, int32_t Height, int32_t DestX,
                int32_t DestY) override {
    Guard([&] { core_.DrawPart(DC, SourceX, SourceY, Width, Height, DestX, DestY); });
  }
  // A start answers 0, and stop and suspend ignore their argument, so a caller that pairs these
  // calls needs no special case.
  int32_t StartAnimation(void*, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  void StopAnimation(int32_t) override {}
  void SuspendAnimation(int32_t) override {}
  bool IsAnimated() override { return false; }
  // An image without a graphic measures 0 by 0 instead of failing.
  int32_t Width() override { return core_.Graphic ? core_.Graphic->Width() : 0; }
  int32_t Height() override { return core_.Graphic ? core_.Graphic->Height() : 0; }
  // The core answers with a text that is empty on success, so only an empty one becomes true. The
  // reason itself is not passed on, and the last argument is ignored.
  bool SaveToStream(COM::IStream* Stream, bool Compress, int32_t Format, bool) override {
    try {
      return core_.SaveToStream(Stream, Compress, Format).empty();
    } catch (...) {
      return false;
    }
  }
  void SetTransparent(bool Value) override { core_.Transparent = Value; }
  bool GetTransparent() override { return core_.Transparent; }
  void SetProportional(bool Value) override { proportional_ = Value; }
  bool GetProportional() override { return proportional_; }
  // The pointer leads into the graphic this image holds, so it must not be used after that graphic
  // is gone.
  const void* GetGraphic() override { return core_.Graphic ? &core_.Graphic->Image() : nullptr; }
  void* Object19() override { return this; }

private:
  // Painting never raises across the library's edge.
  template <class F>
  static void Guard(F f) {
    try {
      f();
    } catch (...) {
    }
  }
  TImageCore core_;
  bool proportional_ = false;
};

class TImageManager : public tarvelux::IImageManager, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(tarvelux::IImageManager)
  ORV_IMPLEMENT_IUNKNOWN_END(tarvelux::IImageManager)

  bool LoadFromStream(COM::IStream* Stream, tarvelux::IImage** Image) override {
    if (Image) *Image = nullptr;
    try {
      PGraphic graphic = core_.FromStream(Stream);
      // Copied before the result is looked at, so a failure that raises nothing still leaves its
      // reason, and a success replaces the text of an earlier load.
      core_.State().LastFailure = core_.State().LastError;
      if (!graphic) return false;
      // Detach passes the reference to the caller, who must release it. With a null Image the
      // stream is still read and the answer is true, but no object is made.
      if (Image) *Image = ComPtr<tarvelux::IImage>(new TImage(graphic)).Detach();
      return true;
    } catch (const std::exception& e) {
      core_.State().LastFailure = e.what();
      return false;
    }
  }
  int32_t Reserved4() override { return 0; }
  void RequestImage(const char* Server, const char* Path, IImageLoadNotifier* Notifier) override {
    try {
      core_.Request(Server ? Server : "", Path ? Path : "", Notifier,
                    [](PGraphic Graphic, const std::string& Location, const std::string& Name) {
                      // The cast settles which base of TImage is handed on as the IInterface.
                      return ComPtr<IInterface>(static_cast<tarvelux::IImage*>(new TImage(Graphic, Location, Name)));
                    });
    } catch (const std::exception& e) {
      core_.State().LastFailure = e.what();
      // The text is a temporary that is let go once Failed returns.
      if (Notifier) Notifier->Failed(NewString(e.what()).get(), nullptr);
    }
  }
  void EmptyImage(tarvelux::IImage** Image) override {
    if (Image) *Image = nullptr;
  }
  void GetCurrentImage(tarvelux::IImage** Image) override {
    if (!Image) return;
    *Image = nullptr;
    if (auto& last = core_.State().LastImage) {
      void* out = nullptr;
      // The reference QueryInterface took goes to the caller; when it refuses, the result stays
      // null.
      if (last->QueryInterface(tarvelux::IImage::IID, &out) == S_OK) *Image = static_cast<tarvelux::IImage*>(out);
    }
  }
  void SetMaxSize(int32_t Bytes) override { core_.State().MaxSize = Bytes; }
  int32_t GetMaxSize() override { return core_.State().MaxSize; }
  // Gives the last failure's text, or null when there is none; the caller owns the string.
  void GetPending(IString** Value) override {
    if (!Value) return;
    *Value = core_.State().LastFailure.empty() ? nullptr : NewString(core_.State().LastFailure).Detach();
  }

private:
  TManagerCore core_;
};
}  // namespace

TARVELUX_EXPORT bool DLLCreateObject(IInterface*, TGUID class_id, TGUID iid, void** obj) {
  if (!obj) return false;
  *obj = nullptr;
  if (class_id != CLSID_ImageManager) return false;
  try {
    // Holds the manager during the query, so one whose interface is refused is freed on return.
    ComPtr<tarvelux::IImageManager> manager(new TImageManager);
    return manager->QueryInterface(iid, obj) == S_OK;
  } catch (...) {
    return false;
  }
}

TARVELUX_EXPORT bool DLLCanUnloadNow() { return false; }
