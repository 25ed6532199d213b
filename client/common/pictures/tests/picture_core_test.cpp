// The picture core: the stored-image form of each graphic class read back,
// plain pictures by their content, and every size read from outside checked
// before anything is allocated or decoded for it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, size_t),
                                                          void (*Free)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* Block);
#define ORV_ALLOCATION_HOOKS 1
#endif

#include "client/common/pictures/picture_core.h"
#include "client/common/pictures/tests/picture_fixture.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvMacroCaption.h"

namespace {

// A 2x1 GIF (Qt reads GIF but does not write it).
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF,
                              0x00, 0x00, 0x00, 0x00, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
                              0x00, 0x02, 0x02, 0x44, 0x0A, 0x00, 0x3B};

std::string Utf8(const std::exception& e) { return Cp1252ToUtf8(e.what()); }

template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EPictureError& e) {
    return Utf8(e);
  }
  return "(no error)";
}

// A stream that counts the bytes taken from it.
class TCountingStream : public TStringStream {
public:
  using TStringStream::TStringStream;
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t n = TStringStream::Read(Buffer, Count);
    Taken += n;
    return n;
  }
  int64_t Taken = 0;
};

TEST(PictureCore, StoredImagesOfEveryClassComeBackAsTheyWere) {
  struct Case {
    const char* ClassName;
    std::string Data;
    int Width, Height;
    bool Lossless;
  } cases[] = {
      {"TBitmap", EncodePicture(SamplePicture(40, 30), "bmp"), 40, 30, true},
      {"TPngImage", EncodePicture(SamplePicture(33, 17), "png"), 33, 17, true},
      {"TJPEGImage", EncodePicture(SamplePicture(64, 48), "jpeg"), 64, 48, false},
      {"TIcon", EncodePicture(SamplePicture(32, 32), "ico"), 32, 32, true},
      {"TGifImage", std::string(reinterpret_cast<const char*>(kGif), sizeof kGif), 2, 1, true},
  };
  for (const Case& c : cases) {
    PGraphic original = CreateGraphic(DetectClassName(c.Data), c.Data);
    EXPECT_EQ(original->ClassName(), c.ClassName);
    for (bool compress : {true, false}) {
      std::string stored = SaveKximg(*original, compress);
      ASSERT_EQ(stored.substr(0, 6), std::string("KXIMG\0", 6));
      EXPECT_EQ(stored[6], 1);
      EXPECT_EQ(std::string(stored.data() + 7), c.ClassName);
      EXPECT_EQ(stored[38], compress ? 1 : 0);
      TStringStream in(stored);
      PGraphic back = LoadGraphicFromStream(in);
      EXPECT_EQ(back->ClassName(), c.ClassName) << compress;
      EXPECT_EQ(back->Width(), c.Width) << c.ClassName;
      EXPECT_EQ(back->Height(), c.Height) << c.ClassName;
      EXPECT_EQ(back->Data(), c.Data) << c.ClassName;
      if (c.Lossless) {
        EXPECT_EQ(back->Image().convertToFormat(QImage::Format_RGB32),
                  original->Image().convertToFormat(QImage::Format_RGB32))
            << c.ClassName;
      }
    }
  }
}

TEST(PictureCore, APlainPictureIsReadByItsContentFromWhereTheStreamStands) {
  std::string png = EncodePicture(SamplePicture(20, 10), "png");
  TStringStream in(png);
  PGraphic g = LoadGraphicFromStream(in);
  EXPECT_EQ(g->ClassName(), "TPngImage");
  EXPECT_EQ(g->Width(), 20);
  TStringStream junk("nothing of a picture here, not even the header's length of bytes");
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(junk); }), "Tipo de imagem n\xC3\xA3o suportada");
  // A picture of a type that is read, cut short: the file is damaged, its type is fine.
  TStringStream cut(png.substr(0, png.size() / 2));
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(cut); }), "Arquivo de imagem danificado ou incompleto");
}

TEST(PictureCore, ClassNamesWithoutAGraphicAreRefused) {
  std::string png = EncodePicture(SamplePicture(4, 4), "png");
  EXPECT_EQ(ErrorOf([&] { CreateGraphic("TMetafile", png); }), "Formato de imagem n\xC3\xA3o reconhecido");
  EXPECT_EQ(ErrorOf([&] { CreateGraphic("", png); }), "Formato de imagem n\xC3\xA3o reconhecido");
  EXPECT_EQ(ErrorOf([&] { CreateGraphic("TPngImage", "not a png"); }), "Tipo de imagem n\xC3\xA3o suportada");
  // Any other name is a picture read by its content.
  EXPECT_EQ(CreateGraphic("TdxSmartImage", png)->Width(), 4);
}

// A stored size is checked before anything is allocated or read for it: the
// stream is not read past the header.
TEST(PictureCore, StoredSizesAreCheckedBeforeTheDataIsRead) {
  std::string png = EncodePicture(SamplePicture(8, 8), "png");
  struct Case {
    const char* Name;
    bool Compressed;
    uint32_t Size;
    int64_t MaxSize;
    std::string Error;
  } cases[] = {
      {"largest int32", true, 0x7FFFFFFF, 0, "Tamanho n\xC3\xA3o suportado (268435 Kb)"},
      {"negative", true, 0x80000000, 0, "Formato de imagem n\xC3\xA3o reconhecido"},
      {"minus one", true, 0xFFFFFFFF, 0, "Formato de imagem n\xC3\xA3o reconhecido"},
      {"above the caller's limit", true, 5000, 4000, "Tamanho n\xC3\xA3o suportado (4 Kb)"},
  };
  for (const Case& c : cases) {
    TKximgHeader h{"TPngImage", c.Compressed, int32_t(c.Size)};
    TCountingStream in(KximgHeader(h) + std::string(100000, 'x'));
    EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(in, c.MaxSize); }), c.Error) << c.Name;
    EXPECT_EQ(in.Taken, kKximgHeaderSize) << c.Name;
  }
  // Uncompressed data is measured by what the stream holds.
  TKximgHeader plain{"TPngImage", false, int32_t(png.size())};
  TCountingStream in(KximgHeader(plain) + png);
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(in, 100); }), "Tamanho n\xC3\xA3o suportado (0 Kb)");
  EXPECT_EQ(in.Taken, kKximgHeaderSize);
  // A plain picture file too.
  TCountingStream file(png);
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(file, 100); }), "Tamanho n\xC3\xA3o suportado (0 Kb)");
}

TEST(PictureCore, DeflatedDataMustInflateToExactlyTheStoredSize) {
  PGraphic g = CreateGraphic("TPngImage", EncodePicture(SamplePicture(8, 8), "png"));
  std::string stored = SaveKximg(*g, true);
  for (int delta : {-1, +1}) {
    std::string changed = stored;
    uint32_t size = uint32_t(g->Data().size() + delta);
    for (int i = 0; i < 4; ++i) changed[39 + i] = char(size >> (8 * i));
    TStringStream in(changed);
    EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(in); }), "Formato de imagem n\xC3\xA3o reconhecido") << delta;
  }
  std::string cut = stored.substr(0, stored.size() - 4);
  TStringStream in(cut);
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(in); }), "Formato de imagem n\xC3\xA3o reconhecido");
}

// A PNG whose header claims 30000 x 30000 pixels, with almost no data.
std::string HugePng() {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
  };
  std::string ihdr = be32(30000) + be32(30000) + std::string{8, 2, 0, 0, 0};
  std::string row(10, '\0');
  uLongf len = compressBound(uLong(row.size()));
  std::string idat(len, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &len, reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
  idat.resize(len);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST(PictureCore, APictureOfTooManyPixelsIsRefusedBeforeDecoding) {
  std::string png = HugePng();
  EXPECT_EQ(DetectClassName(png), "TPngImage");
  EXPECT_EQ(ErrorOf([&] { CreateGraphic("TPngImage", png); }), "Tamanho n\xC3\xA3o suportado (167772 Kb)");
  PGraphic small = CreateGraphic("TPngImage", EncodePicture(SamplePicture(8, 8), "png"));
  TStringStream in(SaveKximg(TGraphic("TPngImage", png, small->Image()), true));
  EXPECT_EQ(ErrorOf([&] { LoadGraphicFromStream(in); }), "Tamanho n\xC3\xA3o suportado (167772 Kb)");
}

TEST(PictureCore, SavedFormatsConvertOnlyWhenTheyMust) {
  PGraphic png = CreateGraphic("TPngImage", EncodePicture(SamplePicture(12, 6), "png"));
  std::string bmp = SaveGraphic(*png, 1, false);
  EXPECT_EQ(DetectClassName(bmp), "TBitmap");
  EXPECT_EQ(CreateGraphic("TBitmap", bmp)->Image().convertToFormat(QImage::Format_RGB32),
            png->Image().convertToFormat(QImage::Format_RGB32));
  std::string jpeg = SaveGraphic(*png, 3, false);
  EXPECT_EQ(DetectClassName(jpeg), "TJPEGImage");
  EXPECT_EQ(SaveGraphic(*CreateGraphic("TJPEGImage", jpeg), 3, false), jpeg);  // as it came
  EXPECT_EQ(ErrorOf([&] { SaveGraphic(*png, 2, false); }), "Tipo de imagem n\xC3\xA3o suportada");  // no GIF writing
  EXPECT_EQ(ErrorOf([&] { SaveGraphic(*png, 4, false); }), "Tipo de imagem n\xC3\xA3o suportada");  // no metafiles
}

TEST(PictureCore, FitProportionalCentresAcrossTheSideItDoesNotFill) {
  struct Case {
    int W, H, X, Y, BW, BH;
    int ExpX, ExpY, ExpW, ExpH;
  } cases[] = {
      {200, 100, 10, 10, 100, 100, 10, 35, 100, 50},  // wider: fills the width
      {100, 200, 0, 0, 100, 100, 25, 0, 50, 100},     // taller: fills the height
      {50, 50, 0, 0, 80, 80, 0, 0, 80, 80},           // same shape: the whole box
  };
  for (const Case& c : cases) {
    int x = c.X, y = c.Y, w = c.BW, h = c.BH;
    FitProportional(c.W, c.H, x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.ExpX, c.ExpY, c.ExpW, c.ExpH})) << c.W << "x" << c.H;
  }
}

}  // namespace

namespace {

// The heap's growth while a watch is on, counted by the sanitizer's
// allocation hooks: what is allocated adds, what is freed takes away.
#ifdef ORV_ALLOCATION_HOOKS
std::atomic<bool> g_watching{false};
std::atomic<int64_t> g_grown{0}, g_peak{0};
void OnAlloc(const volatile void*, size_t Size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  const int64_t now = g_grown.fetch_add(int64_t(Size)) + int64_t(Size);
  for (int64_t peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
  }
}
void OnFree(const volatile void* Block) {
  if (g_watching.load(std::memory_order_relaxed) && Block)
    g_grown.fetch_sub(int64_t(__sanitizer_get_allocated_size(Block)));
}
#endif

class TAllocationWatch {
public:
  static bool Available() {
#ifdef ORV_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAlloc, OnFree) != 0;
    return installed;
#else
    return false;
#endif
  }
  TAllocationWatch() {
#ifdef ORV_ALLOCATION_HOOKS
    g_grown = 0;
    g_peak = 0;
    g_watching = true;
#endif
  }
  ~TAllocationWatch() { Stop(); }
  void Stop() {
#ifdef ORV_ALLOCATION_HOOKS
    g_watching = false;
#endif
  }
#ifdef ORV_ALLOCATION_HOOKS
  int64_t Peak() const { return g_peak; }
  int64_t Now() const { return g_grown; }
#else
  int64_t Peak() const { return 0; }
  int64_t Now() const { return 0; }
#endif
};

// A 24-bit bitmap (bottom-up rows) as its file form: zero pixels, or a
// pattern that tells each pixel's place.
uint8_t PatternByte(int x, int y, int channel) { return uint8_t(x * 3 + y * 5 + channel * 70); }

void BitmapRows(int Width, int Height, bool Pattern, const std::function<void(const std::string&)>& Out) {
  const uint32_t row = (uint32_t(Width) * 3 + 3) & ~3u;
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(uint8_t(v >> (8 * i)));
    return s;
  };
  Out("BM" + le(54 + row * uint32_t(Height), 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(uint32_t(Width), 4) +
      le(uint32_t(Height), 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(row * uint32_t(Height), 4) + le(2835, 4) +
      le(2835, 4) + le(0, 4) + le(0, 4));
  std::string line(row, '\0');
  for (int y = Height - 1; y >= 0; --y) {
    if (Pattern)
      for (int x = 0; x < Width; ++x)
        for (int c = 0; c < 3; ++c) line[size_t(x) * 3 + size_t(c)] = char(PatternByte(x, y, c));
    Out(line);
  }
}

std::string Bitmap(int Width, int Height, bool Pattern) {
  std::string bytes;
  BitmapRows(Width, Height, Pattern, [&](const std::string& piece) { bytes += piece; });
  return bytes;
}

// The stored form of such a bitmap, deflated as it is made (the whole file
// form is never held).
std::string StoredBitmap(int Width, int Height, bool Pattern) {
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::string out;
  std::vector<char> chunk(1 << 16);
  uint32_t size = 0;
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = uInt(chunk.size());
      rc = deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  BitmapRows(Width, Height, Pattern, [&](const std::string& piece) {
    size += uint32_t(piece.size());
    pump(piece, Z_NO_FLUSH);
  });
  pump(std::string(), Z_FINISH);
  deflateEnd(&z);
  return KximgHeader({"TBitmap", true, int32_t(size)}) + out;
}

std::set<std::string> TempFiles() {
  std::set<std::string> names;
  if (DIR* d = ::opendir(TempFolder().c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace

// A stored picture whose data passes the in-memory limit is inflated into a
// private temporary file and decoded from there: what it costs in memory is
// its image (and a little), never its data besides; a picture whose first
// bytes tell a size beyond the limit costs nothing more. Nothing is left in
// the temporary folder.
TEST(PictureCore, LargeStoredPicturesCostTheirImageAndNoMore) {
  if (!TAllocationWatch::Available()) GTEST_SKIP() << "counting allocations needs the sanitizer's hooks";
  constexpr int64_t kSlack = int64_t(4) << 20;
  struct Case {
    const char* What;
    int Width, Height;
    bool Pattern;
    std::string Error;
  } cases[] = {
      {"an 11 MB bitmap", 2048, 1800, true, ""},
      {"a bitmap of zeros inflating to 48 MB", 4096, 4096, false, ""},
      {"a bitmap of zeros inflating to 201 MB, beyond the pixel limit", 8192, 8192, false,
       "Tamanho n\xC3\xA3o suportado (167772 Kb)"},
  };
  const std::set<std::string> temp_before = TempFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string stored = StoredBitmap(c.Width, c.Height, c.Pattern);
    const int64_t image_bytes = c.Error.empty() ? int64_t(c.Width) * c.Height * 4 : 0;
    TStringStream in(stored);
    PGraphic g;
    std::string error;
    TAllocationWatch watch;
    try {
      g = LoadGraphicFromStream(in);
    } catch (const EPictureError& e) {
      error = Utf8(e);
    }
    watch.Stop();
    EXPECT_EQ(error, c.Error);
    EXPECT_LE(watch.Peak(), image_bytes + kSlack);
    EXPECT_LE(watch.Now(), image_bytes + (int64_t(1) << 20));  // what the picture keeps
    if (!g) continue;
    EXPECT_EQ(g->ClassName(), "TBitmap");
    ASSERT_EQ(g->Width(), c.Width);
    ASSERT_EQ(g->Height(), c.Height);
    if (c.Pattern) {
      for (auto [x, y] : {std::pair{0, 0}, std::pair{2047, 0}, std::pair{1000, 1799}}) {
        const QRgb pixel = g->Image().pixel(x, y);
        EXPECT_EQ(qBlue(pixel), PatternByte(x, y, 0)) << x << "," << y;
        EXPECT_EQ(qRed(pixel), PatternByte(x, y, 2)) << x << "," << y;
      }
      // The file form is kept whole, byte for byte.
      EXPECT_TRUE(g->Data() == Bitmap(c.Width, c.Height, true));
      TStringStream back(SaveKximg(*g, true));
      EXPECT_TRUE(LoadGraphicFromStream(back)->Data() == g->Data());
    }
  }
  EXPECT_EQ(TempFiles(), temp_before);
}

// What the README tells its reader the system does not do holds the limits
// and rules the code keeps: the picture limits (kMaxPictureBytes, kMaxPixels),
// a GIF kept as it came but nothing converted to GIF, where the updater looks
// for staged files, and where the caption dictionary is read from.
TEST(ReadmeOfPictures, TheListOfWhatTheSystemDoesNotDoNamesTheLimitsAndFoldersTheCodeKeeps) {
  std::ifstream in(std::string(ORV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  const size_t from = readme.find("## What the system does not do");
  ASSERT_NE(from, std::string::npos);
  const std::string list = readme.substr(from, readme.find("\n## ", from + 1) - from);
  // One bullet of the list (its lines joined), found by a phrase in it.
  auto bullet = [&](const std::string& text, const std::string& phrase) {
    const size_t at = text.find(phrase);
    if (at == std::string::npos) return std::string();
    const size_t start = text.rfind("\n- ", at), end = text.find("\n- ", at);
    std::string b;
    for (char c : text.substr(start, end == std::string::npos ? std::string::npos : end - start))
      if (!std::isspace(static_cast<unsigned char>(c)) || (!b.empty() && b.back() != ' ')) b += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    return b;
  };
  EXPECT_EQ(kMaxPictureBytes, int64_t(256) << 20);
  EXPECT_EQ(kMaxPixels, int64_t(40) << 20);
  const std::string pictures = bullet(list, "Pictures:");
  EXPECT_NE(pictures.find("256 MiB of data"), std::string::npos) << pictures;
  EXPECT_NE(pictures.find("40 Mi pixels"), std::string::npos) << pictures;
  EXPECT_NE(pictures.find("A GIF picture is kept and written back as it came"), std::string::npos) << pictures;
  EXPECT_NE(pictures.find("converted to GIF"), std::string::npos) << pictures;
  const std::string staged = bullet(list, "`_new/`");
  EXPECT_NE(staged.find("never in the process's current folder"), std::string::npos) << staged;
  const std::string dictionary = bullet(readme, TOrvMacroCaption::kDefaultFile);
  EXPECT_NE(dictionary.find("read from the process's current folder"), std::string::npos) << dictionary;
}
