#pragma once
// Pictures as the client keeps them: the decoded image, the class name of the
// graphic it stands for ("TBitmap", "TPngImage", "TJPEGImage", ...) and the
// file form it was read from, so it is saved again byte for byte. Decoding
// goes through QImageReader (BMP, PNG, GIF, ICO, JPEG); the stored-image form
// "KXIMG" wraps a file form with its class name, deflated with zlib.
//
// Every size read from outside is checked before anything is allocated for
// it: a stored size, a file's size against the caller's limit, a picture's
// width and height against kMaxPixels.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QImage>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"

class EPictureError : public Exception {
public:
  using Exception::Exception;
};

extern const char* const SUnknownGraphicFormat;   // no graphic for the stored class name
extern const char* const SUnsupportedPictureType;  // a file the decoder cannot read
// "Tamanho não suportado (N Kb)" for a limit of MaxSize bytes.
std::string SizeNotSupported(int64_t MaxSize);

// The stored-image header.
constexpr int kKximgHeaderSize = 43;
constexpr int kKximgClassNameSize = 31;
// Stored data larger than this is inflated into a temporary file.
constexpr int64_t kInflateInMemoryLimit = 10485759;
// Refused whatever the caller's limit: stored or file data above this, and
// pictures of more pixels than this (256 MB at 4 bytes a pixel).
constexpr int64_t kMaxPictureBytes = int64_t(256) << 20;
constexpr int64_t kMaxPixels = int64_t(64) << 20;

class TGraphic {
public:
  TGraphic(std::string ClassName, std::string Data, QImage Image)
      : className_(std::move(ClassName)), data_(std::move(Data)), image_(std::move(Image)) {}
  const std::string& ClassName() const { return className_; }
  // The graphic's own file form.
  const std::string& Data() const { return data_; }
  const QImage& Image() const { return image_; }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }

private:
  std::string className_;
  std::string data_;
  QImage image_;
};
using PGraphic = std::shared_ptr<const TGraphic>;

struct TKximgHeader {
  std::string ClassName;
  bool Compressed = false;
  int32_t Size = 0;  // of the uncompressed data
};
// True when Bytes (at least kKximgHeaderSize) begin with the stored-image mark.
bool IsKximg(std::string_view Bytes);
TKximgHeader ParseKximgHeader(std::string_view Bytes);
std::string KximgHeader(const TKximgHeader& Header);

// The graphic of a class name from its file form ("CreateGraphic"): TBitmap,
// TIcon, and any other name as a picture whose format is read from its
// content. A metafile or an empty name has no graphic here.
PGraphic CreateGraphic(const std::string& ClassName, std::string Data);
// The class name for a picture's content ("TPngImage" ...), empty when none.
std::string DetectClassName(std::string_view Data);

// A stored image or a plain picture from the stream's position to its end.
// MaxSize (bytes, 0: none) refuses data larger than it before decoding.
PGraphic LoadGraphicFromStream(TStream& Stream, int64_t MaxSize = 0);
// A ".img" file is a stored image; any other a plain picture.
PGraphic LoadGraphicFromFile(const std::string& FileName, int64_t MaxSize = 0);

// The stored-image form of a graphic, its data deflated (fastest level)
// when Compress is set.
std::string SaveKximg(const TGraphic& Graphic, bool Compress);
// Format 0: the stored-image form; 1 a bitmap file; 2 GIF (only a GIF as it
// came); 3 JPEG. Metafiles (4) are not made here.
std::string SaveGraphic(const TGraphic& Graphic, int Format, bool Compress);

// Fits a picture of Width x Height into the box keeping its proportions,
// centred across the side it does not fill.
void FitProportional(int Width, int Height, int& X, int& Y, int& BoxWidth, int& BoxHeight);
