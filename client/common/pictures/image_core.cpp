/*
 * Holds the work behind the image objects and managers: drawing and saving a picture, decoding
 * from a stream or the clipboard, and requests by location and name. A request first tries the
 * disk cache and answers at once; otherwise it starts a loader whose callbacks ask the notifier
 * for the file and report the end. Both ways finish in Deliver, which records the outcome in the
 * manager's state and then tells the notifier. Pictures in use are shared through g_live, guarded
 * by g_live_lock.
 */
#include "client/common/pictures/image_core.h"

#include <map>
#include <mutex>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>

#include "client/common/pictures/image_cache.h"
#include "platform/rtl/datetime.h"
#include "platform/vcl/canvas.h"
#include "server/common/base/dmimgman.h"

namespace {
std::mutex g_live_lock;
// Weak references, so the map shares a picture only while someone else holds it and never prolongs
// its life.
std::map<std::string, std::weak_ptr<const TGraphic>> g_live;

std::string LiveKey(const std::string& Location, const std::string& Name) {
  // The length prefix keeps pairs apart that join to the same text: "ab" with "c" gives "2:abc",
  // "a" with "bc" gives "1:abc".
  return std::to_string(Location.size()) + ":" + Location + Name;
}

// The canvas's state is kept across a drawing.
class TSavedDC {
public:
  // Uses DC at once, so each drawing method checks it for null before making one of these.
  explicit TSavedDC(TCanvas* DC) : dc_(DC), saved_(DC->SaveDC()) {}
  ~TSavedDC() { dc_->RestoreDC(saved_); }

private:
  TCanvas* dc_;
  int saved_;
};

// A null Graphic means failure, with Error as its text. The state may be gone with its manager;
// the notifier is told all the same. The state is written first, so it is already current when the
// notifier runs.
void Deliver(const std::weak_ptr<TManagerState>& State, const ComPtr<IImageLoadNotifier>& Notifier, PGraphic Graphic,
             const std::string& Error, const TManagerCore::TMakeImage& MakeImage, const std::string& Location,
             const std::string& Name) {
  auto state = State.lock();
  if (Graphic) {
    ComPtr<IInterface> image = MakeImage(Graphic, Location, Name);
    if (state) {
      state->LastImage = image;
      state->LastFailure.clear();
    }
    Notifier->Loaded(image.get());
  } else {
    if (state) {
      state->LastImage = nullptr;
      state->LastFailure = Error;
    }
    Notifier->Failed(NewString(Error).get(), nullptr);
  }
}
}  // namespace

PGraphic FindLiveGraphic(const std::string& Location, const std::string& Name) {
  std::lock_guard guard(g_live_lock);
  auto it = g_live.find(LiveKey(Location, Name));
  if (it == g_live.end()) return nullptr;
  PGraphic g = it->second.lock();
  // The picture has died since it was added, so its entry is dropped and the caller decodes again.
  if (!g) g_live.erase(it);
  return g;
}

void AddLiveGraphic(const std::string& Location, const std::string& Name, const PGraphic& Graphic) {
  std::lock_guard guard(g_live_lock);
  // Expired entries are swept on each add, which keeps the map from growing with items that are
  // never asked for again.
  for (auto it = g_live.begin(); it != g_live.end();) it = it->second.expired() ? g_live.erase(it) : std::next(it);
  g_live[LiveKey(Location, Name)] = Graphic;
}

// --- images -------------------------------------------------------------------------------

void TImageCore::Draw(TCanvas* DC, int X, int Y) const {
  if (!DC || !Graphic) return;
  TSavedDC saved(DC);
  DC->Draw(X, Y, Graphic->Image());
}

void TImageCore::StretchDraw(TCanvas* DC, int X, int Y, int Width, int Height, bool Proportional) const {
  if (!DC || !Graphic) return;
  // Changes this method's own copies of the position and size, which the drawing below then uses.
  if (Proportional) FitProportional(Graphic->Width(), Graphic->Height(), X, Y, Width, Height);
  TSavedDC saved(DC);
  DC->StretchDraw({X, Y, X + Width, Y + Height}, Graphic->Image());
}

void TImageCore::DrawPart(TCanvas* DC, int SourceX, int SourceY, int Width, int Height, int DestX, int DestY) const {
  if (!DC || !Graphic) return;
  // For a picture 100 wide, SourceX 90 with Width 30 leaves a part 10 wide.
  QRect part = QRect(SourceX, SourceY, Width, Height).intersected(Graphic->Image().rect());
  // Needed because QImage::copy takes a null rectangle to mean the whole image, so a part wholly
  // outside would otherwise draw the full picture.
  if (part.isEmpty()) return;
  TSavedDC saved(DC);
  DC->Draw(DestX, DestY, Graphic->Image().copy(part));
}

std::string TImageCore::SaveToStream(COM::IStream* Stream, bool Compress, int Format) const {
  if (!Stream || !Graphic) return SUnknownGraphicFormat;
  try {
    std::string bytes = SaveGraphic(*Graphic, Format, Compress);
    for (size_t at = 0; at < bytes.size();) {
      // At most 1 MiB is offered per write, which also keeps the count within int32_t. A short
      // write is no error: the next round goes on from where the stream stopped.
      int32_t n = int32_t(std::min<size_t>(bytes.size() - at, 1 << 20));
      int32_t wrote = Stream->Write(bytes.data() + at, n);
      if (wrote <= 0) return "Stream write error";
      at += size_t(wrote);
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

void TImageCore::CopyToClipboard() const {
  // The clipboard belongs to a GUI application; without one the call does nothing.
  if (Graphic && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::clipboard()->setImage(Graphic->Image());
}

void TLoaderRef::BeforeDestroy() {
  if (loader_) loader_->Cancel();
}

// --- managers -----------------------------------------------------------------------------

PGraphic TManagerCore::FromStream(COM::IStream* Stream) {
  // Cleared first, so an earlier failure is not taken for this call's. A null stream thus gives
  // null with an empty text.
  state_->LastError.clear();
  if (!Stream) return nullptr;
  try {
    IStreamAdapter adapter(Stream);
    return LoadGraphicFromStream(adapter);
  } catch (const std::exception& e) {
    state_->LastError = e.what();
    return nullptr;
  }
}

PGraphic TManagerCore::FromClipboard() {
  state_->LastError.clear();
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) return nullptr;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  // The limit is held against the BMP encoding made here, not the clipboard's own form: with
  // MaxSize 1000, 1000 bytes pass and 1001 are refused. 0 means no limit.
  if (state_->MaxSize != 0 && bytes.size() > state_->MaxSize) {
    state_->LastError = SizeNotSupported(state_->MaxSize);
    return nullptr;
  }
  return std::make_shared<TGraphic>("TBitmap", bytes.toStdString(), std::move(image));
}

// On a cache hit the notifier is called before this returns; otherwise the loader's callbacks
// carry the request on. Without a notifier nothing is loaded, as there is nobody to answer.
void TManagerCore::Request(const std::string& Location, const std::string& Name, IImageLoadNotifier* Notifier,
                           TMakeImage MakeImage) {
  if (!Notifier) return;
  ComPtr<IImageLoadNotifier> notifier(Notifier);
  // Weak, so a running load does not keep the state of a departed manager alive.
  std::weak_ptr<TManagerState> state = state_;
  std::string cached;
  try {
    if (ImageCacheLookup(Location, Name, cached)) {
      PGraphic graphic = FindLiveGraphic(Location, Name);
      // The size limit goes to the decoder only here; a picture still alive is reused without
      // decoding the cached file.
      if (!graphic) graphic = LoadGraphicFromFile(cached, state_->MaxSize);
      AddLiveGraphic(Location, Name, graphic);
      Deliver(state, notifier, graphic, {}, MakeImage, Location, Name);
      return;
    }
  } catch (const std::exception& e) {
    Deliver(state, notifier, nullptr, e.what(), MakeImage, Location, Name);
    return;
  }
  // Lets go of the loader of an earlier request on this notifier, which cancels that load if this
  // was its last reference.
  notifier->SetData(nullptr);
  TLoadRequest r;
  r.Location = Location;
  r.Name = Name;
  // Copied now, so a later SetMaxSize does not touch a load already started.
  r.MaxSize = state_->MaxSize;
  r.FindLive = [Location, Name] { return FindLiveGraphic(Location, Name); };
  r.UseCached = [notifier, Location, Name] {
    // Stays false unless the notifier sets it, so a cached picture is used only on its word.
    bool use = false;
    notifier->UseCached(Location.c_str(), Name.c_str(), use, 0, Now().Value);
    return use;
  };
  r.Fetch = [notifier, Location, Name](std::string& Path) {
    bool ok = false;
    // An empty string object for the notifier to fill; its text is read back as the path of the
    // fetched file.
    ComPtr<IString> path = NewString("");
    notifier->Fetch(Location.c_str(), Name.c_str(), ok, path.get());
    Path = IStringToStr(path);
    return ok;
  };
  r.Done = [state, notifier, MakeImage, Location, Name](PGraphic Graphic, const std::string& Error) {
    if (Graphic) AddLiveGraphic(Location, Name, Graphic);
    // Must come before Deliver: a notifier that starts another load from within Loaded or Failed
    // stores a new loader reference, and clearing afterwards would drop that one.
    notifier->SetData(nullptr);
    Deliver(state, notifier, Graphic, Error, MakeImage, Location, Name);
  };
  auto loader = TPictureLoader::Start(std::move(r));
  notifier->SetData(CreateCOMObject<TLoaderRef>(loader).get());
}
