#include "client/common/pictures/picture_core.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "platform/rtl/text.h"
#include "server/common/streams/orvStream.h"

const char* const SUnknownGraphicFormat = "Formato de imagem n\xE3o reconhecido";
const char* const SUnsupportedPictureType = "Tipo de imagem n\xE3o suportada";
const char* const SDamagedPicture = "Arquivo de imagem danificado ou incompleto";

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

// Metafiles (and nameless graphics) have no graphic here.
void CheckClassName(const std::string& ClassName) {
  if (ClassName.empty() || SameText(ClassName, "TMetafile")) throw EPictureError(SUnknownGraphicFormat);
}

// Refuses data larger than the caller's limit or the hard one.
void CheckDataSize(int64_t Size, int64_t MaxSize) {
  if (Size < 0) throw EPictureError(SUnknownGraphicFormat);
  if (MaxSize > 0 && Size > MaxSize) throw EPictureError(SizeNotSupported(MaxSize));
  if (Size > kMaxPictureBytes) throw EPictureError(SizeNotSupported(kMaxPictureBytes));
}

// Refuses a picture whose header tells a size beyond kMaxPixels, before
// anything is decoded.
void CheckPictureSize(QImageReader& Reader) {
  QSize size = Reader.size();
  if (size.isValid() && int64_t(size.width()) * size.height() > kMaxPixels)
    throw EPictureError(SizeNotSupported(kMaxPixels * 4));
}

QImage DecodeDevice(QIODevice* Device, const char* Format) {
  CapReaderAllocations();
  QImageReader reader(Device, Format ? QByteArray(Format) : QByteArray());
  reader.setDecideFormatFromContent(Format == nullptr);
  const qint64 start = Device->pos();
  CheckPictureSize(reader);
  QImage image;
  if (reader.read(&image) && !image.isNull()) return image;
  // Bytes that begin as a type the decoders read and still do not decode are
  // a damaged or cut file, not a type of picture that cannot be read.
  Device->seek(start);
  throw EPictureError(QImageReader::imageFormat(Device).isEmpty() ? SUnsupportedPictureType : SDamagedPicture);
}

QImage Decode(std::string_view Data, const char* Format) {
  QByteArray bytes = QByteArray::fromRawData(Data.data(), qsizetype(Data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return DecodeDevice(&buffer, Format);
}

// The size its first bytes tell of a picture, checked before the rest of a
// large file form is made: a picture too large to decode costs nothing more.
void CheckHead(std::string_view Head, const char* Format) {
  QByteArray bytes = QByteArray::fromRawData(Head.data(), qsizetype(Head.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, Format ? QByteArray(Format) : QByteArray());
  reader.setDecideFormatFromContent(Format == nullptr);
  CheckPictureSize(reader);
}

constexpr size_t kHeadBytes = 65536;

// A new private temporary file, gone from its folder already.
std::shared_ptr<TTempStream> NewDataFile() { return std::make_shared<TTempStream>(uint16_t(2)); }


// Everything from the stream's position to its end, refused above the limits
// before it is read.
std::string ReadRest(TStream& Stream, int64_t MaxSize) {
  int64_t rest = Stream.Size() - Stream.Position();
  CheckDataSize(rest, MaxSize);
  std::string data(size_t(rest), '\0');
  if (rest) Stream.ReadBuffer(data.data(), int32_t(rest));
  return data;
}

// The deflated data after a header, inflated to exactly Size bytes and handed
// to Sink piece by piece; the output grows with what the input gives, never
// ahead of it.
void InflateInto(TStream& Stream, int32_t Size, const std::function<void(const char*, size_t)>& Sink) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EPictureError(SUnknownGraphicFormat);
  std::vector<char> in(65536), chunk(65536);
  size_t total = 0;
  int rc = Z_OK;
  try {
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        int32_t got = Stream.Read(in.data(), int32_t(in.size()));
        if (got <= 0) break;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(got);
      }
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = uInt(chunk.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      size_t produced = chunk.size() - z.avail_out;
      if (total + produced > size_t(Size)) {
        rc = Z_DATA_ERROR;
        break;
      }
      total += produced;
      if (produced) Sink(chunk.data(), produced);
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || total != size_t(Size)) throw EPictureError(SUnknownGraphicFormat);
}

std::string Inflate(TStream& Stream, int32_t Size) {
  std::string out;
  out.reserve(std::min<size_t>(size_t(Size), 1 << 20));
  InflateInto(Stream, Size, [&](const char* Bytes, size_t Count) { out.append(Bytes, Count); });
  return out;
}

// Inflated into a temporary file; the picture's size is checked from its
// first bytes before the rest is inflated.
std::shared_ptr<TTempStream> InflateToFile(TStream& Stream, int32_t Size, const char* Format) {
  auto file = NewDataFile();
  std::string head;
  InflateInto(Stream, Size, [&](const char* Bytes, size_t Count) {
    if (head.size() < kHeadBytes) {
      head.append(Bytes, std::min(Count, kHeadBytes - head.size()));
      if (head.size() == kHeadBytes) CheckHead(head, Format);
    }
    file->WriteBuffer(Bytes, int32_t(Count));
  });
  return file;
}

// Count bytes of the stream, from its position, copied into a temporary file;
// the picture's size is checked from its first bytes first.
std::shared_ptr<TTempStream> CopyToFile(TStream& Stream, int64_t Count, const char* Format) {
  auto file = NewDataFile();
  std::vector<char> piece(65536);
  bool checked = false;
  for (int64_t left = Count; left > 0;) {
    const int32_t n = int32_t(std::min<int64_t>(left, int64_t(piece.size())));
    Stream.ReadBuffer(piece.data(), n);
    if (!checked) {
      CheckHead(std::string_view(piece.data(), size_t(n)), Format);
      checked = true;
    }
    file->WriteBuffer(piece.data(), n);
    left -= n;
  }
  return file;
}

// The graphic of a file form kept in File; ClassName empty: read from the content.
PGraphic GraphicFromFile(std::string ClassName, std::shared_ptr<TTempStream> File, int64_t Size) {
  QFile device;
  if (!device.open(File->Handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !device.seek(0))
    throw EPictureError(SUnsupportedPictureType);
  if (ClassName.empty()) {
    const QByteArray format = QImageReader::imageFormat(&device);
    for (const auto& f : kFormats)
      if (format == f.Format) ClassName = f.ClassName;
    if (ClassName.empty()) throw EPictureError(SUnsupportedPictureType);
    device.seek(0);
  }
  QImage image = DecodeDevice(&device, FormatOfClass(ClassName));
  return std::make_shared<TGraphic>(std::move(ClassName), std::move(File), Size, std::move(image));
}

// The rest of the stream as a picture's file form (of ClassName; empty: read
// from the content), in memory when small, else in a temporary file.
PGraphic FromFileForm(std::string ClassName, TStream& Stream, int64_t MaxSize) {
  const int64_t rest = Stream.Size() - Stream.Position();
  CheckDataSize(rest, MaxSize);
  if (rest > kInflateInMemoryLimit) {
    if (!ClassName.empty()) CheckClassName(ClassName);
    const char* format = ClassName.empty() ? nullptr : FormatOfClass(ClassName);
    return GraphicFromFile(std::move(ClassName), CopyToFile(Stream, rest, format), rest);
  }
  std::string data = ReadRest(Stream, MaxSize);
  if (ClassName.empty()) {
    ClassName = DetectClassName(data);
    if (ClassName.empty()) throw EPictureError(SUnsupportedPictureType);
  }
  return CreateGraphic(ClassName, std::move(data));
}

// The graphic's file form deflated (fastest level), read piece by piece.
std::string Deflate(const TGraphic& Graphic) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw EPictureError("Falha ao compactar a imagem");
  std::string out;
  std::vector<char> chunk(65536);
  auto pump = [&](const char* Bytes, size_t Count, int Flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes));
    z.avail_in = uInt(Count);
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = uInt(chunk.size());
      rc = deflate(&z, Flush);
      if (rc == Z_STREAM_ERROR) throw EPictureError("Falha ao compactar a imagem");
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (Flush == Z_FINISH && rc != Z_STREAM_END));
  };
  try {
    Graphic.ReadData([&](std::string_view Piece) { pump(Piece.data(), Piece.size(), Z_NO_FLUSH); });
    pump(nullptr, 0, Z_FINISH);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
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

TGraphic::TGraphic(std::string ClassName, std::shared_ptr<TTempStream> File, int64_t Size, QImage Image)
    : class_name_(std::move(ClassName)), file_(std::move(File)), file_size_(Size), image_(std::move(Image)) {}

TGraphic::~TGraphic() = default;

int64_t TGraphic::DataSize() const { return file_ ? file_size_ : int64_t(data_.size()); }

void TGraphic::ReadData(const std::function<void(std::string_view Piece)>& Piece) const {
  if (!file_) {
    for (size_t at = 0; at < data_.size(); at += size_t(1) << 20)
      Piece(std::string_view(data_).substr(at, size_t(1) << 20));
    return;
  }
  std::vector<char> piece(size_t(1) << 20);
  for (int64_t at = 0; at < file_size_;) {
    const size_t want = size_t(std::min<int64_t>(file_size_ - at, int64_t(piece.size())));
    const ssize_t n = ::pread(file_->Handle(), piece.data(), want, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EPictureError(SUnsupportedPictureType);
    Piece(std::string_view(piece.data(), size_t(n)));
    at += n;
  }
}

std::string TGraphic::Data() const {
  if (!file_) return data_;
  std::string data;
  data.reserve(size_t(file_size_));
  ReadData([&](std::string_view Piece) { data.append(Piece); });
  return data;
}

PGraphic CreateGraphic(const std::string& ClassName, std::string Data) {
  CheckClassName(ClassName);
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
    return FromFileForm({}, Stream, MaxSize);
  }
  TKximgHeader h = ParseKximgHeader(head);
  if (!h.Compressed) {
    // A nameless one has no graphic (it is not read from its content).
    if (h.ClassName.empty()) {
      CheckDataSize(Stream.Size() - Stream.Position(), MaxSize);
      CheckClassName(h.ClassName);
    }
    return FromFileForm(h.ClassName, Stream, MaxSize);
  }
  CheckDataSize(h.Size, MaxSize);
  if (h.Size <= kInflateInMemoryLimit) return CreateGraphic(h.ClassName, Inflate(Stream, h.Size));
  CheckClassName(h.ClassName);
  return GraphicFromFile(h.ClassName, InflateToFile(Stream, h.Size, FormatOfClass(h.ClassName)), h.Size);
}

PGraphic LoadGraphicFromFile(const std::string& FileName, int64_t MaxSize) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  if (FileName.size() >= 4 && SameText(std::string_view(FileName).substr(FileName.size() - 4), ".img"))
    return LoadGraphicFromStream(file, MaxSize);
  return FromFileForm({}, file, MaxSize);
}

std::string SaveKximg(const TGraphic& Graphic, bool Compress) {
  if (Graphic.DataSize() > kMaxPictureBytes) throw EPictureError(SizeNotSupported(kMaxPictureBytes));
  TKximgHeader h{Graphic.ClassName(), Compress, int32_t(Graphic.DataSize())};
  return KximgHeader(h) + (Compress ? Deflate(Graphic) : Graphic.Data());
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
