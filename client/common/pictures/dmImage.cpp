/*
 * Shows a picture that an image manager loads from a local path or a named server, with signs for
 * a load under way and a failed one. Setting the file name splits it into server and path and
 * requests the picture with a new notifier; the manager answers the notifier, which passes the
 * picture or the error text to its control for painting. The controls share one manager, created
 * on first need and released with the last control. A notifier has to be detached before its
 * control goes or asks for another picture.
 */
#include "client/common/pictures/dmImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <QImage>
#include <QPaintEvent>

#include "client/common/calls/orvFiles.h"
#include "client/common/calls/orvclient.h"
#include "client/common/core/DOM.h"
#include "client/common/core/Yostrel.h"
#include "client/common/core/module_resources.h"
#include "client/common/pictures/image_loader.h"
#include "client/common/pictures/picture_core.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/vcl/canvas.h"

const char* const SImageManagerNotLoaded = "N\xE3o foi poss\xEDvel carregar o gerenciador de imagens tarvelux.dll";

// The notifier of one request: passes the manager's answers to its control
// until the control lets it go.
class TdmImageNotifier : public IImageLoadNotifier, public TInterfacedObject {
public:
  explicit TdmImageNotifier(TdmImage* Control) : control_(Control) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IImageLoadNotifier)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY_AS(IImageNotifier, IImageLoadNotifier)
  ORV_IMPLEMENT_IUNKNOWN_END(IImageLoadNotifier)

  int32_t Query() override { return 0; }
  void Loaded(IInterface* Image) override {
    // Comes before the check of the control, so the temporary copy is removed even when the
    // control has let go.
    DropFetched();
    if (control_) control_->ImageLoaded(Image);
  }
  void Failed(IString* Text, IInterface*) override {
    DropFetched();
    if (!control_) return;
    std::string text = IStringToStr(ComPtr<IString>(Text));
    // The manager only knows that the file was not had; the fetch knows why.
    {
      std::lock_guard guard(lock_);
      // Replaces just the manager's general fetch message; another text, such as one about the
      // picture's format, is passed on as it is.
      if (!fetch_error_.empty() && text == SFetchFailed) text = fetch_error_;
    }
    control_->LoadFailed(text);
  }
  void GetData(IInterface** Value) override {
    // The temporary adds a reference and Detach hands it to the caller, who has to release it;
    // data_ keeps its own.
    if (Value) *Value = ComPtr<IInterface>(data_).Detach();
  }
  void SetData(IInterface* Value) override {
    // The old value is released at the end of the function, when data_ already holds the new one.
    ComPtr<IInterface> old = std::exchange(data_, ComPtr<IInterface>(Value));
  }
  void Progress(int32_t) override {}
  void UseCached(const char*, const char*, bool& Use, int32_t, double) override { Use = true; }
  // On the manager's loader thread; nothing raised leaves it.
  void Fetch(const char* Server, const char* Path, bool& Success, IString* Target) override {
    // Set first, so that an exception from ResolveFile leaves it false.
    Success = false;
    try {
      std::string local;
      Success = TdmImage::ResolveFile(Server ? Server : "", Path ? Path : "", local);
      // A local path names the user's own file. It must not get into fetched_, because DropFetched
      // deletes whatever is named there.
      if (Success && Server && *Server) {
        std::lock_guard guard(lock_);
        fetched_ = local;
      }
      if (Success && Target) Target->SetText(local.c_str());
    } catch (const std::exception& e) {
      std::lock_guard guard(lock_);
      fetch_error_ = e.what();
    } catch (...) {
    }
  }

  // The control goes or asks for another picture: a running load is
  // cancelled (waited for) and nothing more reaches the control.
  void Detach() {
    // data_ is emptied before the release, so a call coming back during the release doesn't find
    // the old object.
    ComPtr<IInterface> running = std::exchange(data_, nullptr);
    running.reset();
    control_ = nullptr;
    // Comes after the load has ended, as a running fetch could still put a file name there.
    DropFetched();
  }

private:
  // A server's file copied for the manager is ours to remove once the
  // manager has read it (it keeps its own copy in its cache).
  void DropFetched() {
    std::string file;
    {
      std::lock_guard guard(lock_);
      // Taking the name out under the lock makes a second call do nothing, and the file is deleted
      // without holding the lock.
      file = std::exchange(fetched_, std::string());
    }
    if (!file.empty()) ::unlink(SysFileName(file).c_str());
  }
  // Not owned; null after Detach.
  TdmImage* control_;
  ComPtr<IInterface> data_;
  // Guards the two strings below, which are written on the loader thread and read in the manager's
  // answers.
  std::mutex lock_;
  std::string fetch_error_;
  std::string fetched_;
};

namespace {
// The living controls; when the list becomes empty, the destructor releases g_manager.
std::vector<TdmImage*> g_controls;
ComPtr<tarvelux::IImageManager> g_manager;

const QImage& Glyph(const char* Name) {
  // Decoded on first use and then shared by the controls. A name other than DMIMAGE_LOADING gets
  // the error sign's slot.
  static QImage loading, error;
  QImage& image = std::string_view(Name) == "DMIMAGE_LOADING" ? loading : error;
  if (image.isNull()) {
    std::string_view bytes = FindModuleResource(ClientModuleInstance(), "PNG", Name);
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG");
  }
  return image;
}

// The file name part of a server path ("\img\a.png" gives "a.png").
std::string FileNamePart(const std::string& Path) {
  size_t slash = Path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  // What is left after the last separator may be empty or mean a directory: "\img\" gives
  // "imagem".
  return name.empty() || name == "." || name == ".." ? std::string("imagem") : name;
}
}  // namespace

TdmImage::TdmImage(TComponent* Owner) : TGraphicControl(Owner) {
  SetBounds(0, 0, 105, 105);
  g_controls.push_back(this);
}

TdmImage::~TdmImage() {
  // The notifier has a plain pointer to this control, so it is detached before anything else goes.
  DropNotifier();
  // Released before the manager it came from, which may go two steps further down.
  image_.reset();
  g_controls.erase(std::remove(g_controls.begin(), g_controls.end(), this), g_controls.end());
  if (g_controls.empty()) g_manager.reset();
}

tarvelux::IImageManager* TdmImage::Manager() {
  if (!g_manager) {
    ComPtr<IInterface> obj = CreateObjectFromFile("tarvelux", CLSID_ImageManager, tarvelux::IImageManager::IID);
    g_manager = obj ? Supports<tarvelux::IImageManager>(obj) : nullptr;
    if (!g_manager) {
      // With the library's reason; the control shows it with the error sign
      // (not the sign of a picture on its way), and the caller is told.
      const std::string text = obj ? std::string(SImageManagerNotLoaded) : WithCreationError(SImageManagerNotLoaded);
      LoadFailed(text);
      throw Exception(text);
    }
    // Passes on a limit that was set before the manager existed.
    g_manager->SetMaxSize(max_size_);
  }
  return g_manager.get();
}

// The limit belongs to the shared manager, so once that exists, a value set through another
// control is returned here too.
int32_t TdmImage::MaxSize() const { return g_manager ? g_manager->GetMaxSize() : max_size_; }

void TdmImage::SetMaxSize(int32_t Value) {
  max_size_ = Value;
  if (g_manager) g_manager->SetMaxSize(Value);
}

void TdmImage::SetAutoSize(bool Value) {
  auto_size_ = Value;
  if (auto_size_ && image_) SetBounds(Left(), Top(), image_->Width(), image_->Height());
}

void TdmImage::SetStretch(bool Value) {
  if (stretch_ == Value) return;
  stretch_ = Value;
  Invalidate();
}

void TdmImage::SetTransparent(bool Value) {
  if (transparent_ == Value) return;
  transparent_ = Value;
  // With this attribute Qt doesn't erase the background before a paint. A transparent picture
  // needs that background, hence the opposite value.
  setAttribute(Qt::WA_OpaquePaintEvent, !Value);
  Invalidate();
}

void TdmImage::DropNotifier() {
  // The local reference keeps the notifier alive through Detach, while the member is already null.
  if (auto n = std::exchange(notifier_, nullptr)) n->Detach();
  loading_ = false;
}

void TdmImage::SetFileName(const std::string& Name) {
  file_name_ = Name;
  if (Name.empty()) {
    server_.clear();
    path_.clear();
    DropNotifier();
    image_.reset();
    error_text_.clear();
    Invalidate();
    return;
  }
  // The first colon ends the server name: "srv:\img\a.png" has it at index 3 and gives "srv" and
  // "\img\a.png". In "C:\a.png" it is at index 1, so the whole name is a local path.
  size_t colon = Name.find(':');
  // A colon at the second place is a drive letter's.
  if (colon == std::string::npos || colon + 1 < 3) {
    server_.clear();
    path_ = Name;
  } else {
    server_ = Name.substr(0, colon);
    path_ = Name.substr(colon + 1);
  }
  Load();
}

void TdmImage::Load() {
  // Inside the application server's process no picture is ever loaded.
  if (IsInBrokerContext()) return;
  // The old load is cancelled before the state is cleared, so that its answer can't fill the
  // picture or the error text again.
  DropNotifier();
  animation_handle_ = 0;
  image_.reset();
  error_text_.clear();
  if (!path_.empty()) {
    tarvelux::IImageManager* manager = Manager();
    notifier_ = ComPtr<TdmImageNotifier>(new TdmImageNotifier(this));
    // Set before the request, so that an answer given inside the call can clear it again.
    loading_ = true;
    // If OnChange sets another file name during the request, notifier_ is dropped; this reference
    // keeps the object alive until the call returns.
    ComPtr<TdmImageNotifier> keep = notifier_;
    manager->RequestImage(server_.c_str(), path_.c_str(), keep.get());
  }
  Invalidate();
}

bool TdmImage::ResolveFile(const std::string& Server, const std::string& Path, std::string& LocalName) {
  if (!Server.empty()) {
    // A name of its own, so two servers' files of one name never meet.
    LocalName = Utf8ToCp1252(TempFolder()) + "img-" + RandomNameSuffix(10) + "-" + FileNamePart(Path);
    TorvFiles files;
    files.Server = Server;
    files.ReadFile(Path, LocalName);
    return true;
  }
  struct stat st {};
  // A directory or device is refused like a missing file. A local file is used in place, without a
  // copy.
  if (::stat(SysFileName(Path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  LocalName = Path;
  return true;
}

void TdmImage::ImageLoaded(IInterface* Image) {
  image_ = Supports<tarvelux::IImage>(ComPtr<IInterface>(Image));
  loading_ = false;
  if (auto_size_ && image_) SetBounds(Left(), Top(), image_->Width(), image_->Height());
  Invalidate();
  // Comes last, when picture, size and state are settled, because the handler may read them or set
  // another picture.
  if (OnChange) OnChange(this);
}

void TdmImage::LoadFailed(const std::string& Text) {
  loading_ = false;
  error_text_ = Text;
  Invalidate();
}

void TdmImage::LoadFromStream(TStream& Stream) {
  error_text_.clear();
  tarvelux::IImageManager* manager = Manager();
  // Counts from the current position, so a stream already read to its end clears the control just
  // as an empty file name does.
  if (Stream.Size() - Stream.Position() <= 0) {
    SetFileName("");
    return;
  }
  DropNotifier();
  image_.reset();
  ComPtr<COM::IStream> stream = StreamToIStream(&Stream, false);
  tarvelux::IImage* image = nullptr;
  if (!manager->LoadFromStream(stream.get(), &image)) {
    IString* text = nullptr;
    manager->GetPending(&text);
    std::string message = IStringToStr(ComPtr<IString>::Attach(text));
    // Bytes no decoder reads are a failed load: the error sign and its reason
    // are shown, and nothing is raised into the caller (a dataset's change).
    LoadFailed(message.empty() ? SUnknownGraphicFormat : message);
    return;
  }
  // The reference received from the manager is ours; Attach takes it over without counting it
  // again, and ImageLoaded keeps its own.
  ComPtr<tarvelux::IImage> held = ComPtr<tarvelux::IImage>::Attach(image);
  ImageLoaded(held.get());
}

void TdmImage::SaveToStream(TStream& Stream, int32_t Format) {
  if (!image_) return;
  ComPtr<COM::IStream> stream = StreamToIStream(&Stream, false);
  if (!image_->SaveToStream(stream.get(), true, Format, true)) throw Exception(SUnsupportedPictureType);
}

void TdmImage::Reload() {
  error_text_.clear();
  tarvelux::IImageManager* manager = Manager();
  tarvelux::IImage* image = nullptr;
  // Asks for the manager's current picture instead of requesting the file again, and failing that
  // for its pending text. With neither, the picture held here stays.
  manager->GetCurrentImage(&image);
  if (image) {
    ComPtr<tarvelux::IImage> held = ComPtr<tarvelux::IImage>::Attach(image);
    ImageLoaded(held.get());
    return;
  }
  IString* text = nullptr;
  manager->GetPending(&text);
  if (text) LoadFailed(IStringToStr(ComPtr<IString>::Attach(text)));
}

const QImage* TdmImage::GetGraphic() const {
  // The pointer is borrowed from image_ and must not be kept beyond it; it is null without a
  // picture.
  return image_ ? static_cast<const QImage*>(image_->GetGraphic()) : nullptr;
}

void TdmImage::Assign(const TdmImage& Source) {
  DropNotifier();
  // Both controls then hold the same picture object. The file name is not taken over, and OnChange
  // is not called.
  image_ = Source.image_;
  error_text_ = Source.error_text_;
  if (auto_size_ && image_) SetBounds(Left(), Top(), image_->Width(), image_->Height());
  Invalidate();
}

void TdmImage::BoundsChanged() {
  // A transparent control shows what lies behind it, which changes when it moves.
  if (transparent_) Invalidate();
}

void TdmImage::paintEvent(QPaintEvent* e) {
  if (e->region().isEmpty()) return;
  TCanvas canvas(this);
  const TRect client = ClientRect();
  if (!image_) {
    canvas.Brush().Color = clBtnShadow;
    canvas.FrameRect(client);
    canvas.Draw(2, 2, Glyph(!error_text_.empty() && !loading_ ? "DMIMAGE_LOADERROR" : "DMIMAGE_LOADING"));
  } else {
    // A picture of exactly the control's size covers the area, so the fill is left out; the colour
    // clNone also means no fill.
    if (!transparent_ && (image_->Width() != Width() || image_->Height() != Height()) && Color() != clNone)
      canvas.FillRect(client, Color());
    image_->SetTransparent(transparent_);
    image_->SetProportional(!stretch_);
    if (stretch_) image_->StretchDraw(&canvas, client.Left, client.Top, client.Right - client.Left,
                                      client.Bottom - client.Top);
    else image_->Draw(&canvas, 0, 0);
  }
  // Drawn over a picture as well, because a failed Reload sets the text and leaves the old picture
  // in place.
  if (!error_text_.empty()) DrawLoadFailure(canvas, client, error_text_);
}

void DrawLoadFailure(TCanvas& Canvas, const TRect& Box, const std::string& Text) {
  Canvas.Draw(Box.Left + 2, Box.Top + 2, Glyph("DMIMAGE_LOADERROR"));
  // Starts 20 pixels in, to the right of the sign, and wraps inside the box. DT_NOPREFIX shows an
  // ampersand as it is instead of underlining the next letter.
  TRect text{Box.Left + 20, Box.Top + 2, Box.Right - 2, Box.Bottom - 2};
  Canvas.Brush().Style = bsClear;
  Canvas.DrawText(Text, text, DT_WORDBREAK | DT_NOPREFIX);
}
