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
//
// What one picture holds in memory is bounded: its decoded image (at most
// kMaxPixels at 4 bytes a pixel) and its file form only up to
// kInflateInMemoryLimit bytes; a larger file form (inflated, or read from a
// stream or a file) goes into a private temporary file that no one else can
// open and that disappears with the picture, and is decoded from there.
#include <cstdint>
#include <functional>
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
extern const char* const SDamagedPicture;          // a file of a known type that does not decode whole
// "Tamanho não suportado (N Kb)" for a limit of MaxSize bytes.
std::string SizeNotSupported(int64_t MaxSize);

// The stored-image header.
constexpr int kKximgHeaderSize = 43;
constexpr int kKximgClassNameSize = 31;
// Stored data larger than this is inflated into a temporary file; a file form
// larger than this is kept there.
constexpr int64_t kInflateInMemoryLimit = 10485759;
// Refused whatever the caller's limit: stored or file data above this, and
// pictures of more pixels than this (160 MiB at 4 bytes a pixel).
constexpr int64_t kMaxPictureBytes = int64_t(256) << 20;
constexpr int64_t kMaxPixels = int64_t(40) << 20;

class TTempStream;

class TGraphic {
public:
  TGraphic(std::string ClassName, std::string Data, QImage Image)
      : class_name_(std::move(ClassName)), data_(std::move(Data)), image_(std::move(Image)) {}
  // A file form kept in a temporary file (Size bytes from its start).
  TGraphic(std::string ClassName, std::shared_ptr<TTempStream> File, int64_t Size, QImage Image);
  ~TGraphic();
  const std::string& ClassName() const { return class_name_; }
  // The graphic's own file form (read back from its file when kept there).
  std::string Data() const;
  int64_t DataSize() const;
  // The file form in pieces, in order, each at most 1 MiB.
  void ReadData(const std::function<void(std::string_view Piece)>& Piece) const;
  const QImage& Image() const { return image_; }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }

private:
  std::string class_name_;
  std::string data_;
  std::shared_ptr<TTempStream> file_;
  int64_t file_size_ = 0;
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
