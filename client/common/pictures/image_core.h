#pragma once
// What both image-manager layouts share: an image's state and drawing, and a
// manager's size limit, last error and requests by location and name. Each
// layout is a thin object over these (dmimgman.h, and the tarvelux library).
#include <functional>
#include <memory>
#include <string>

#include "client/common/pictures/image_interfaces.h"
#include "client/common/pictures/image_loader.h"
#include "client/common/pictures/picture_core.h"

class TCanvas;

class TImageCore {
public:
  explicit TImageCore(PGraphic Graphic, std::string Location = {}, std::string Name = {})
      : Graphic(std::move(Graphic)), Location(std::move(Location)), Name(std::move(Name)) {}

  // Each draws on the canvas with its state saved and restored. Proportional
  // fits the picture into the box (FitProportional) and stretches it there.
  void Draw(TCanvas* DC, int X, int Y) const;
  void StretchDraw(TCanvas* DC, int X, int Y, int Width, int Height, bool Proportional) const;
  // The part (clipped to the picture) drawn at the destination.
  void DrawPart(TCanvas* DC, int SourceX, int SourceY, int Width, int Height, int DestX, int DestY) const;
  // The picture in the form asked for, written to the stream; the error text
  // when it cannot be.
  std::string SaveToStream(COM::IStream* Stream, bool Compress, int Format) const;
  void CopyToClipboard() const;

  PGraphic Graphic;
  std::string Location, Name;
  bool Transparent = false;
  bool Flag = false;
};

// The running load of a notifier: releasing the last reference cancels it.
class TLoaderRef : public TCOMObject {
public:
  explicit TLoaderRef(std::shared_ptr<TPictureLoader> Loader) : loader_(std::move(Loader)) {}
  void BeforeDestroy() override;

private:
  std::shared_ptr<TPictureLoader> loader_;
};

// A manager's state; loads still running when the manager goes see it no more.
struct TManagerState {
  int32_t MaxSize = 0;
  std::string LastError;
  // The last picture delivered and the last failure's text.
  ComPtr<IInterface> LastImage;
  std::string LastFailure;
};

class TManagerCore {
public:
  using TMakeImage = std::function<ComPtr<IInterface>(PGraphic Graphic, const std::string& Location,
                                                      const std::string& Name)>;

  // The picture in a maker's stream; null with LastError set.
  PGraphic FromStream(COM::IStream* Stream);
  // The clipboard's picture; null (LastError set when too large) without one.
  PGraphic FromClipboard();
  // Loads the item for the notifier: from the cache at once, else on a
  // loader whose reference the notifier holds until the load ends. MakeImage
  // turns the picture into the caller's image object.
  void Request(const std::string& Location, const std::string& Name, IImageLoadNotifier* Notifier, TMakeImage MakeImage);

  TManagerState& State() { return *state_; }

private:
  std::shared_ptr<TManagerState> state_ = std::make_shared<TManagerState>();
};

// Pictures alive in this library by location and name, so that a second
// request of an item shares the first one's picture.
PGraphic FindLiveGraphic(const std::string& Location, const std::string& Name);
void AddLiveGraphic(const std::string& Location, const std::string& Name, const PGraphic& Graphic);
