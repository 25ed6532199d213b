#include "client/common/pictures/picture_core.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include "platform/rtl/text.h"

const char* const SUnknownGraphicFormat = "Formato de imagem n\xE3o reconhecido";
const char* const SUnsupportedPictureType = "Tipo de imagem n\xE3o suportada";

std::string SizeNotSupported(int64_t MaxSize) {
  return "Tamanho n\xE3o suportado (" + std::to_string(MaxSize / 1000) + " Kb)";
}

namespace {
constexpr char kMark[6] = {'K', 'X', 'I', 'M', 'G', 0};

// The reader's own ceiling for one image, in case a format does not tell
// its size before decoding.
void CapReaderAllocations() {
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(int(kMaxPixels * 4 >> 20)); });
}

struct TFormatName {
  const char* Format;
  const char* ClassName;
};
constexpr TFormatName kFormats[] = {
    {"bmp", "TBitmap"}, {"png", "TPngImage"}, {"gif", "TGifImage"},
    {"ico", "TIcon"},   {"jpeg", "TJPEGImage"}, {"tiff", "TTiffImage"},
};

// The decoder's format for a class name, or null: read from the content.
const char* FormatOfClass(const std::string& ClassName) {
  for (const auto& f : kFormats)
    if (SameText(ClassName, f.ClassName)) return f.Format;
  return nullptr;
}

// Refuses data larger than the caller's limit or the hard one.
void CheckDataSize(int64_t Size, int64_t MaxSize) {
  if (Size < 0) throw EPictureError(SUnknownGraphicFormat);
  if (MaxSize > 0 && Size > MaxSize) throw EPictureError(SizeNotSupported(MaxSize));
  if (Size > kMaxPictureBytes) throw EPictureError(SizeNotSupported(kMaxPictureBytes));
}

QImage Decode(std::string_view Data, const char* Format) {
  CapReaderAllocations();
  QByteArray bytes = QByteArray::fromRawData(Data.data(), qsizetype(Data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, Format ? QByteArray(Format) : QByteArray());
  reader.setDecideFormatFromContent(Format == nullptr);
  QSize size = reader.size();
  if (size.isValid() && int64_t(size.width()) * size.height() > kMaxPixels)
    throw EPictureError(SizeNotSupported(kMaxPixels * 4));
  QImage image;
  if (!reader.read(&image) || image.isNull()) throw EPictureError(SUnsupportedPictureType);
  return image;
}

// Everything from the stream's position to its end, refused above the limits
// before it is read.
std::string ReadRest(TStream& Stream, int64_t MaxSize) {
  int64_t rest = Stream.Size() - Stream.Position();
  CheckDataSize(rest, MaxSize);
  std::string data(size_t(rest), '\0');
  if (rest) Stream.ReadBuffer(data.data(), int32_t(rest));
  return data;
}

// The deflated data after a header, inflated to exactly Size bytes; the output
// grows with what the input gives, never ahead of it.
std::string Inflate(TStream& Stream, int32_t Size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EPictureError(SUnknownGraphicFormat);
  std::string out;
  out.reserve(std::min<size_t>(size_t(Size), 1 << 20));
  char in[65536], chunk[65536];
  int rc = Z_OK;
  try {
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        int32_t got = Stream.Read(in, sizeof in);
        if (got <= 0) break;
        z.next_in = reinterpret_cast<Bytef*>(in);
        z.avail_in = uInt(got);
      }
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      size_t produced = sizeof chunk - z.avail_out;
      if (out.size() + produced > size_t(Size)) {
        rc = Z_DATA_ERROR;
        break;
      }
      out.append(chunk, produced);
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() != size_t(Size)) throw EPictureError(SUnknownGraphicFormat);
  return out;
}

std::string Deflate(std::string_view Data) {
  uLongf len = compressBound(uLong(Data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(Data.data()),
                uLong(Data.size()), Z_BEST_SPEED) != Z_OK)
    throw EPictureError("Falha ao compactar a imagem");
  out.resize(len);
  return out;
}

std::string Encode(const QImage& Image, const char* Format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, Format);
  if (!writer.write(Image)) throw EPictureError(SUnsupportedPictureType);
  return bytes.toStdString();
}
}  // namespace

bool IsKximg(std::string_view Bytes) {
  return Bytes.size() >= size_t(kKximgHeaderSize) && std::memcmp(Bytes.data(), kMark, 5) == 0;
}

TKximgHeader ParseKximgHeader(std::string_view Bytes) {
  TKximgHeader h;
  const char* name = Bytes.data() + 7;
  h.ClassName.assign(name, strnlen(name, kKximgClassNameSize));
  h.Compressed = Bytes[38] != 0;
  uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | uint8_t(Bytes[39 + i]);
  h.Size = int32_t(size);
  return h;
}

std::string KximgHeader(const TKximgHeader& Header) {
  std::string h(kKximgHeaderSize, '\0');
  std::memcpy(h.data(), kMark, sizeof kMark);
  h[6] = 1;
  std::memcpy(h.data() + 7, Header.ClassName.data(), std::min<size_t>(Header.ClassName.size(), kKximgClassNameSize - 1));
  h[38] = Header.Compressed ? 1 : 0;
  uint32_t size = uint32_t(Header.Size);
  for (int i = 0; i < 4; ++i) h[39 + i] = char((size >> (8 * i)) & 0xFF);
  return h;
}

std::string DetectClassName(std::string_view Data) {
  QByteArray bytes = QByteArray::fromRawData(Data.data(), qsizetype(Data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QByteArray format = QImageReader::imageFormat(&buffer);
  for (const auto& f : kFormats)
    if (format == f.Format) return f.ClassName;
  return {};
}

PGraphic CreateGraphic(const std::string& ClassName, std::string Data) {
  if (ClassName.empty() || SameText(ClassName, "TMetafile")) throw EPictureError(SUnknownGraphicFormat);
  QImage image = Decode(Data, FormatOfClass(ClassName));
  return std::make_shared<TGraphic>(ClassName, std::move(Data), std::move(image));
}

PGraphic LoadGraphicFromStream(TStream& Stream, int64_t MaxSize) {
  int64_t start = Stream.Position();
  std::string head(kKximgHeaderSize, '\0');
  head.resize(size_t(std::max(0, Stream.Read(head.data(), kKximgHeaderSize))));
  if (!IsKximg(head)) {
    // A plain picture: the whole stream from where it began.
    Stream.SetPosition(start);
    std::string data = ReadRest(Stream, MaxSize);
    std::string name = DetectClassName(data);
    if (name.empty()) throw EPictureError(SUnsupportedPictureType);
    return CreateGraphic(name, std::move(data));
  }
  TKximgHeader h = ParseKximgHeader(head);
  if (!h.Compressed) return CreateGraphic(h.ClassName, ReadRest(Stream, MaxSize));
  CheckDataSize(h.Size, MaxSize);
  return CreateGraphic(h.ClassName, Inflate(Stream, h.Size));
}

PGraphic LoadGraphicFromFile(const std::string& FileName, int64_t MaxSize) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  if (FileName.size() >= 4 && SameText(std::string_view(FileName).substr(FileName.size() - 4), ".img"))
    return LoadGraphicFromStream(file, MaxSize);
  std::string data = ReadRest(file, MaxSize);
  std::string name = DetectClassName(data);
  if (name.empty()) throw EPictureError(SUnsupportedPictureType);
  return CreateGraphic(name, std::move(data));
}

std::string SaveKximg(const TGraphic& Graphic, bool Compress) {
  if (Graphic.Data().size() > size_t(kMaxPictureBytes)) throw EPictureError(SizeNotSupported(kMaxPictureBytes));
  TKximgHeader h{Graphic.ClassName(), Compress, int32_t(Graphic.Data().size())};
  return KximgHeader(h) + (Compress ? Deflate(Graphic.Data()) : Graphic.Data());
}

std::string SaveGraphic(const TGraphic& Graphic, int Format, bool Compress) {
  switch (Format) {
    case 0: return SaveKximg(Graphic, Compress);
    case 1: return SameText(Graphic.ClassName(), "TBitmap") ? Graphic.Data() : Encode(Graphic.Image(), "bmp");
    case 2:
      if (SameText(Graphic.ClassName(), "TGifImage")) return Graphic.Data();
      break;
    case 3: return SameText(Graphic.ClassName(), "TJPEGImage") ? Graphic.Data() : Encode(Graphic.Image(), "jpeg");
  }
  throw EPictureError(SUnsupportedPictureType);
}

void FitProportional(int Width, int Height, int& X, int& Y, int& BoxWidth, int& BoxHeight) {
  if (Width <= 0 || Height <= 0 || BoxWidth <= 0 || BoxHeight <= 0) return;
  if (int64_t(Width) * BoxHeight > int64_t(Height) * BoxWidth) {
    int h = int(int64_t(Height) * BoxWidth / Width);
    Y += (BoxHeight - h) / 2;
    BoxHeight = h;
  } else {
    int w = int(int64_t(Width) * BoxHeight / Height);
    X += (BoxWidth - w) / 2;
    BoxWidth = w;
  }
}
