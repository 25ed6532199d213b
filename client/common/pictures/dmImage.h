#pragma once
// TdmImage: a graphic control showing a picture named by a file name, decoded
// and cached by the image manager "tarvelux" (loaded through the
// object-creation library on first need, released with the last control).
// A name "SERVER:path" is fetched from that application server into the
// temporary folder when the manager asks for the file; any other name (a
// drive letter's colon included) is a local path. A "loading" glyph shows
// while the manager works, the "error" glyph and the text when it fails.
#include <functional>
#include <string>

#include "client/common/pictures/image_interfaces.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/controls.h"

class QImage;
class TCanvas;
class TdmImageNotifier;

extern const char* const SImageManagerNotLoaded;

// The sign of a failed load and its reason, word-wrapped beside it, within
// Box of Canvas: as the control shows a failed load (cells painting pictures
// show theirs so too).
void DrawLoadFailure(TCanvas& Canvas, const TRect& Box, const std::string& Text);

class TdmImage : public TGraphicControl {
public:
  explicit TdmImage(TComponent* Owner);
  ~TdmImage() override;
  std::string ClassName() const override { return "TdmImage"; }

  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& Name);
  const std::string& ServerPart() const { return server_; }
  const std::string& PathPart() const { return path_; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool Value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool Value);
  int32_t MaxSize() const;
  void SetMaxSize(int32_t Value);

  // The current picture, or null.
  tarvelux::IImage* Image() const { return image_.get(); }
  bool Loading() const { return loading_; }
  const std::string& ErrorText() const { return error_text_; }

  // The picture of the stream (a stored image or a plain picture file); an
  // empty stream clears the file name. Bytes the manager cannot decode are a
  // failed load (LoadFailed with its reason), not raised.
  void LoadFromStream(TStream& Stream);
  // The picture in the manager's format (0: the stored-image form).
  void SaveToStream(TStream& Stream, int32_t Format);
  void Reload();
  // The picture's drawable while one is shown.
  const QImage* GetGraphic() const;
  void Assign(const TdmImage& Source);

  std::function<void(TdmImage* Sender)> OnChange;

  // Called by the control's notifier.
  void ImageLoaded(IInterface* Image);
  void LoadFailed(const std::string& Text);
  // The manager's request for the file of an item: a server's file is copied
  // into the temporary folder. False when there is no such file.
  static bool ResolveFile(const std::string& Server, const std::string& Path, std::string& LocalName);

protected:
  void paintEvent(QPaintEvent* e) override;
  void BoundsChanged() override;

private:
  void Load();
  void DropNotifier();
  tarvelux::IImageManager* Manager();
  std::string file_name_, server_, path_;
  bool auto_size_ = false, stretch_ = false, transparent_ = false;
  int32_t max_size_ = 0;
  ComPtr<tarvelux::IImage> image_;
  ComPtr<TdmImageNotifier> notifier_;
  bool loading_ = false;
  std::string error_text_;
  int32_t animation_handle_ = 0;
};
