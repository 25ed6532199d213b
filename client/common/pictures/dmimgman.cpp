/*
 * Wraps the shared image and manager cores as COM objects. A TImage passes drawing and saving on
 * to its core, and a TImageManager turns the pictures its core yields into TImage objects. Stream
 * and clipboard pictures come back through an out parameter, while a picture asked for by name
 * reaches the caller's notifier. Live images are listed in g_images, under g_images_lock, so that
 * a repeated load can hand out an existing object.
 */
#include "client/common/pictures/dmimgman.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
// Every image alive, so a load of the same item shares it.
std::mutex g_images_lock;
// Plain pointers that hold no reference: the constructor adds each image and the destructor takes
// it out, so the list keeps none alive.
std::vector<TImage*> g_images;

template <class T>
void Give(const ComPtr<T>& Value, IImage** Out) {
  // Detach on the copy leaves one reference to the caller, who must release it. With a null Out no
  // copy is made, and the object goes with the caller's temporary.
  if (Out) *Out = Value ? static_cast<IImage*>(ComPtr<T>(Value).Detach()) : nullptr;
}
}  // namespace

TImage::TImage(PGraphic Graphic, std::string Location, std::string Name)
    : core_(std::move(Graphic), std::move(Location), std::move(Name)) {
  std::lock_guard guard(g_images_lock);
  g_images.push_back(this);
}

TImage::~TImage() {
  std::lock_guard guard(g_images_lock);
  g_images.erase(std::remove(g_images.begin(), g_images.end(), this), g_images.end());
}

ComPtr<TImage> TImage::FindLive(const std::string& Location, const std::string& Name, const PGraphic& Graphic) {
  std::lock_guard guard(g_images_lock);
  // Location and name alone are not enough: the picture must be the same object too, so an item
  // decoded anew gets a new TImage. A count of 0 marks an image already on its way out but not yet
  // off the list.
  for (TImage* image : g_images)
    if (image->core_.Graphic == Graphic && image->core_.Location == Location && image->core_.Name == Name &&
        image->RefCount() > 0)
      return ComPtr<TImage>(image);
  return nullptr;
}

void TImage::Draw(TCanvas* DC, int32_t X, int32_t Y) { core_.Draw(DC, X, Y); }

void TImage::StretchDraw(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  core_.StretchDraw(DC, X, Y, Width, Height, false);
}

void TImage::DrawProportional(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  core_.StretchDraw(DC, X, Y, Width, Height, true);
}

void TImage::DrawPart(TCanvas* DC, int32_t SourceX, int32_t SourceY, int32_t Width, int32_t Height, int32_t DestX,
                      int32_t DestY) {
  core_.DrawPart(DC, SourceX, SourceY, Width, Height, DestX, DestY);
}

int32_t TImage::GetWidth() { return core_.Graphic ? core_.Graphic->Width() : 0; }
int32_t TImage::GetHeight() { return core_.Graphic ? core_.Graphic->Height() : 0; }

bool TImage::SaveToStream(COM::IStream* Stream, bool Compress, bool, int32_t Format) {
  // The source and the display graphic are one object here.
  error_ = core_.SaveToStream(Stream, Compress, Format);
  return error_.empty();
}

bool TImageManager::LoadFromStream(COM::IStream* Stream, IImage** Image) {
  if (Image) *Image = nullptr;
  PGraphic graphic = core_.FromStream(Stream);
  if (!graphic) return false;
  Give(CreateCOMObject<TImage>(graphic), Image);
  return true;
}

void TImageManager::LoadFromFile(const char* Location, const char* Name, IImageLoadNotifier* Notifier) {
  core_.Request(Location ? Location : "", Name ? Name : "", Notifier,
                [](PGraphic Graphic, const std::string& Loc, const std::string& Nm) -> ComPtr<IInterface> {
                  // The lambda captures nothing of the manager, so it can still run for a load
                  // that ends after the manager is gone.
                  ComPtr<TImage> image = TImage::FindLive(Loc, Nm, Graphic);
                  if (!image) image = CreateCOMObject<TImage>(Graphic, Loc, Nm);
                  return ComPtr<IInterface>(static_cast<IImage*>(image.get()));
                });
}

void TImageManager::EmptyImage(IImage** Image) {
  if (Image) *Image = nullptr;
}

void TImageManager::PasteFromClipboard(IImage** Image) {
  if (Image) *Image = nullptr;
  if (PGraphic graphic = core_.FromClipboard()) Give(CreateCOMObject<TImage>(graphic), Image);
}

void TImageManager::GetLastError(IString** Text) {
  // Reports stream and clipboard errors only; a failed LoadFromFile tells its notifier and leaves
  // this text as it was.
  if (Text) *Text = NewString(core_.State().LastError).Detach();
}

void InitImageManager() {
  RegisterClassObject(CLSID_ImageManager, [](const ComPtr<IInterface>& owner) -> ComPtr<IorvObject> {
    return CreateCOMObject<TImageManager>(owner);
  });
}
