#pragma once
// The image manager's interfaces. Two managers answer the same interface ids
// with different slot layouts: the maker's own (IImageManager, IImage, made
// in this library by class id) and the outside library "tarvelux" that the
// image controls and grids load (tarvelux::IImageManager, tarvelux::IImage).
// Both call back through one notifier layout, IImageLoadNotifier (the
// interface ids of the document loader's notifier, with the image slots). A device
// context is the canvas being painted. Nothing here raises across the
// boundary: failures are answered as results and texts.
#include <cstdint>

#include "platform/com/interface.h"
#include "server/common/base/COM.h"

class TCanvas;

// {8181811D-2938-8787-D212-991827356987}
inline constexpr TGUID CLSID_ImageManager{0x8181811D, 0x2938, 0x8787, {0xD2, 0x12, 0x99, 0x18, 0x27, 0x35, 0x69, 0x87}};
inline constexpr TGUID IID_IImageManager{0x8181811D, 0x2341, 0x7777, {0xD5, 0x55, 0x99, 0x18, 0x27, 0x35, 0x61, 0x34}};
inline constexpr TGUID IID_IImage{0x8181811D, 0x2341, 0x7777, {0xD5, 0x55, 0x00, 0x09, 0x85, 0x64, 0x53, 0x21}};

class IImageNotifier : public IInterface {
public:
  static constexpr TGUID IID{0xD755EAE3, 0xFA83, 0x47F6, {0xBE, 0xA3, 0xED, 0x53, 0xDD, 0xEF, 0xB1, 0x5A}};
  virtual int32_t Query() = 0;                                     // 3
  virtual void Loaded(IInterface* Image) = 0;                      // 4 an IImage of the caller's manager
  virtual void Failed(IString* Text, IInterface* Data) = 0;        // 5
  virtual void GetData(IInterface** Value) = 0;                    // 6 the running load's reference
  virtual void SetData(IInterface* Value) = 0;                     // 7
  virtual void Progress(int32_t Percent) = 0;                      // 8

protected:
  ~IImageNotifier() = default;
};

class IImageLoadNotifier : public IImageNotifier {
public:
  static constexpr TGUID IID{0xDC42D03F, 0x0749, 0x438B, {0x92, 0x95, 0xBE, 0x53, 0x54, 0x5E, 0x4F, 0xE9}};
  // 9: whether a cached copy may be used.
  virtual void UseCached(const char* Location, const char* Name, bool& Use, int32_t Reserved, double Now) = 0;
  // 10: obtains the file and puts its local path into Path.
  virtual void Fetch(const char* Location, const char* Name, bool& Success, IString* Path) = 0;

protected:
  ~IImageLoadNotifier() = default;
};

// The maker's layout.
class IImage : public IInterface {
public:
  static constexpr TGUID IID = IID_IImage;
  virtual void Draw(TCanvas* DC, int32_t X, int32_t Y) = 0;                                        // 3
  virtual void StretchDraw(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) = 0;  // 4
  virtual void DrawProportional(TCanvas* DC, int32_t X, int32_t Y, int32_t Width, int32_t Height) = 0;
  virtual void DrawPart(TCanvas* DC, int32_t SourceX, int32_t SourceY, int32_t Width, int32_t Height,
                        int32_t DestX, int32_t DestY) = 0;  // 6
  virtual int32_t Reserved7() = 0;
  virtual void* Object8() = 0;
  virtual void* Object9() = 0;
  virtual int32_t Reserved10() = 0;
  virtual int32_t GetWidth() = 0;   // 11
  virtual int32_t GetHeight() = 0;  // 12
  // 13: format 0 the stored-image form, 1 bitmap, 2 GIF, 3 JPEG; false (and
  // the manager's last error) when it cannot be written.
  virtual bool SaveToStream(COM::IStream* Stream, bool Compress, bool Source, int32_t Format) = 0;
  virtual void SetTransparent(bool Value) = 0;  // 14
  virtual bool GetTransparent() = 0;
  virtual void SetFlag(bool Value) = 0;  // 16: the caller's own flag
  virtual bool GetFlag() = 0;
  virtual void CopyToClipboard() = 0;  // 18
  virtual void* Object19() = 0;

protected:
  ~IImage() = default;
};

class IImageManager : public IInterface {
public:
  static constexpr TGUID IID = IID_IImageManager;
  // 3: false (and the last error) when the stream holds no picture.
  virtual bool LoadFromStream(COM::IStream* Stream, IImage** Image) = 0;
  virtual int32_t Reserved4() = 0;
  virtual void LoadFromFile(const char* Location, const char* Name, IImageLoadNotifier* Notifier) = 0;  // 5
  virtual void EmptyImage(IImage** Image) = 0;                                                      // 6
  virtual void PasteFromClipboard(IImage** Image) = 0;                                              // 7
  virtual void SetMaxSize(int32_t Bytes) = 0;                                                       // 8
  virtual int32_t GetMaxSize() = 0;                                                                 // 9
  virtual void GetLastError(IString** Text) = 0;                                                    // 10

protected:
  ~IImageManager() = default;
};

namespace tarvelux {

// The layout the image controls and the grids call.
class IImage : public IInterface {
public:
  static constexpr TGUID IID = IID_IImage;
  virtual void Draw(TCanvas* DC, int32_t X, int32_t Y) = 0;  // 3
  virtual void DrawProportional(TCanvas* DC, int32_t Left, int32_t Top, int32_t Width, int32_t Height) = 0;
  // 5: stretched to the box, or fitted into it keeping the proportions
  // while SetProportional is on.
  virtual void StretchDraw(TCanvas* DC, int32_t Left, int32_t Top, int32_t Width, int32_t Height) = 0;
  virtual void DrawPart(TCanvas* DC, int32_t SourceX, int32_t SourceY, int32_t Width, int32_t Height,
                        int32_t DestX, int32_t DestY) = 0;  // 6
  // 7-10: pictures are drawn still here; no animation is ever started.
  virtual int32_t StartAnimation(void* Window, int32_t Left, int32_t Top, int32_t Width, int32_t Height) = 0;
  virtual void StopAnimation(int32_t Handle) = 0;
  virtual void SuspendAnimation(int32_t Handle) = 0;
  virtual bool IsAnimated() = 0;
  virtual int32_t Width() = 0;   // 11
  virtual int32_t Height() = 0;  // 12
  // 13: as the maker's, with the format before the source flag.
  virtual bool SaveToStream(COM::IStream* Stream, bool Compress, int32_t Format, bool Source) = 0;
  virtual void SetTransparent(bool Value) = 0;  // 14
  virtual bool GetTransparent() = 0;
  virtual void SetProportional(bool Value) = 0;  // 16
  virtual bool GetProportional() = 0;
  // 18: the picture's drawable (a QImage), valid while the image lives.
  virtual const void* GetGraphic() = 0;
  virtual void* Object19() = 0;

protected:
  ~IImage() = default;
};

class IImageManager : public IInterface {
public:
  static constexpr TGUID IID = IID_IImageManager;
  virtual bool LoadFromStream(COM::IStream* Stream, IImage** Image) = 0;  // 3
  virtual int32_t Reserved4() = 0;
  // 5: the picture of Path on Server (empty: a local file), to the notifier.
  virtual void RequestImage(const char* Server, const char* Path, IImageLoadNotifier* Notifier) = 0;
  virtual void EmptyImage(IImage** Image) = 0;       // 6
  virtual void GetCurrentImage(IImage** Image) = 0;  // 7: the last request's picture
  virtual void SetMaxSize(int32_t Bytes) = 0;        // 8
  virtual int32_t GetMaxSize() = 0;                  // 9
  // 10: the text of the last failure, null when the last request did not fail.
  virtual void GetPending(IString** Value) = 0;

protected:
  ~IImageManager() = default;
};
}  // namespace tarvelux
