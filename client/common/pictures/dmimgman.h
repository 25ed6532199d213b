#pragma once
// The maker's image manager, made by class id (CLSID_ImageManager) in the
// client plug-in: pictures from streams, files (by location and name, loaded
// on a thread and cached on disk) and the clipboard, as IImage objects.
#include <string>

#include "client/common/pictures/image_core.h"
#include "server/common/base/COM.h"

class TImage : public IImage, public TCOMObject {
public:
  TImage(PGraphic Graphic, std::string Location = {}, std::string Name = {});
  ~TImage() override;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IImage)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)

  void Draw(TCanvas* DC, int32_t X, int32_t Y) override;
  void StretchDraw(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) override;
  void DrawProportional(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) override;
  void DrawPart(TCanvas* DC, int32_t SourceX, int32_t SourceY, int32_t Width, int32_t Height, int32_t DestX,
                int32_t DestY) override;
  int32_t Reserved7() override { return 0; }
  void* Object8() override { return this; }
  void* Object9() override { return this; }
  int32_t Reserved10() override { return 0; }
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  bool SaveToStream(COM::IStream* Stream, bool Compress, bool Source, int32_t Format) override;
  void SetTransparent(bool Value) override { core_.Transparent = Value; }
  bool GetTransparent() override { return core_.Transparent; }
  void SetFlag(bool Value) override { core_.Flag = Value; }
  bool GetFlag() override { return core_.Flag; }
  void CopyToClipboard() override { core_.CopyToClipboard(); }
  void* Object19() override { return this; }

  const TImageCore& Core() const { return core_; }
  // The error of the last SaveToStream that failed.
  const std::string& LastError() const { return error_; }
  // A live image of that location and name, or null.
  static ComPtr<TImage> FindLive(const std::string& Location, const std::string& Name, const PGraphic& Graphic);

private:
  TImageCore core_;
  std::string error_;
};

class TImageManager : public IImageManager, public TCOMObject {
public:
  explicit TImageManager(ComPtr<IInterface> Owner = nullptr) : TCOMObject(std::move(Owner)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IImageManager)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)

  bool LoadFromStream(COM::IStream* Stream, IImage** Image) override;
  int32_t Reserved4() override { return 0; }
  void LoadFromFile(const char* Location, const char* Name, IImageLoadNotifier* Notifier) override;
  void EmptyImage(IImage** Image) override;
  void PasteFromClipboard(IImage** Image) override;
  void SetMaxSize(int32_t Bytes) override { core_.State().MaxSize = Bytes; }
  int32_t GetMaxSize() override { return core_.State().MaxSize; }
  void GetLastError(IString** Text) override;

private:
  TManagerCore core_;
};

// Registers the manager's class id (the plug-in's start-up list).
void InitImageManager();
