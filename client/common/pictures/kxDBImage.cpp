/*
 * Moves a picture between a blob field and the child control image_, and runs the commands that
 * change it. The field link drives the data path: its data-change callback marks the picture as
 * not loaded and may read the field, and its update callback writes image_ back. Menu, keys and
 * mouse reach the same command methods. A command that changes the picture first gets the link
 * into edit mode, then replaces what image_ holds, then calls PictureChanged. picture_loaded_ ties
 * these together: it stops repeated loads and decides whether a change counts as one of the
 * record.
 */
#include "client/common/pictures/kxDBImage.h"

#include <QBuffer>
#include <QClipboard>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>

#include "client/common/pictures/picture_core.h"
#include "platform/vcl/canvas.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/win/messages.h"

namespace {
// The position is the command: MenuClick switches on it, and the separator takes index 2. Moving
// "Capturar" from index 1 also affects the constructor and the context menu, which enable it by
// number.
const char* const kMenuCaptions[] = {"Abrir...", "Capturar", "-", "Cortar", "Copiar", "Colar", "Apagar", "Zoom"};

// The cast gives null both without an application and with a console-only one; the clipboard,
// dialogs and screens need the graphical kind.
bool HasGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

// A bitmap of 1000 bytes gives 1043: the header with Size 1000, then the bytes unchanged, which
// LoadGraphicFromStream reads without inflating.
std::string ScannedImage(const std::string& Bitmap) {
  TKximgHeader h{"TBitmap", false, int32_t(Bitmap.size())};
  return KximgHeader(h) + Bitmap;
}

// One slot shared by all controls, made on the first call and empty until someone assigns it
// through the reference.
std::function<std::string(const std::string&, const std::string&)>& TkxDBImage::OpenDialog() {
  static std::function<std::string(const std::string&, const std::string&)> dialog;
  return dialog;
}

std::string TkxDBImage::ChoosePictureFile(QWidget* Parent, const std::string& Title, const std::string& Filter) {
  if (OpenDialog()) return OpenDialog()(Title, Filter);
  if (!HasGui()) return {};
  return Utf8ToCp1252(QFileDialog::getOpenFileName(Parent, ToQString(Title), {},
                                                   QStringLiteral("Imagens (*.BMP *.bmp *.JPG *.jpg *.GIF *.gif "
                                                                  "*.IMG *.img *.ICO *.ico *.PNG *.png)"))
                          .toStdString());
}

std::function<bool(std::string&)>& TkxDBImage::ScanSource() {
  static std::function<bool(std::string&)> source;
  return source;
}

TkxDBImage::TkxDBImage(TComponent* Owner) : TWinControl(Owner), menu_(std::make_unique<TPopupMenu>()) {
  SetBounds(Left(), Top(), 105, 105);
  SetTabStop(true);
  SetColor(clWindow);
  image_ = new TdmImage(this);
  image_->SetName("Image");
  image_->SetStretch(true);
  image_->SetAutoSize(false);
  image_->SetParent(this);
  image_->SetAlign(alClient);
  for (int i = 0; i < 8; ++i) {
    auto item = std::make_unique<TMenuItem>();
    item->SetName("MenuItem" + std::to_string(i));
    item->SetCaption(kMenuCaptions[i]);
    item->OnClick = [this](TMenuItem* sender) { MenuClick(sender); };
    if (i == 1) item->Enabled = bool(ScanSource());
    menu_->Items()->Add(std::move(item));
  }
  link_.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
  link_.OnUpdateData = [this](TFieldDataLink*) { UpdateData(); };
}

// The callbacks hold this, so they go before the source is detached; a notification sent by the
// detaching would otherwise run on a control being destroyed.
TkxDBImage::~TkxDBImage() {
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.SetDataSource(nullptr);
}

void TkxDBImage::SetBorderStyle(TBorderStyle Value) {
  if (border_style_ == Value) return;
  border_style_ = Value;
  Invalidate();
}

void TkxDBImage::SetAutoDisplay(bool Value) {
  if (auto_display_ == Value) return;
  auto_display_ = Value;
  if (Value) LoadPicture();
  Invalidate();
}

void TkxDBImage::SetCenter(bool Value) {
  center_ = Value;
  Invalidate();
}

void TkxDBImage::SetStretch(bool Value) {
  stretch_ = Value;
  Invalidate();
}

void TkxDBImage::SetQuickDraw(bool Value) {
  quick_draw_ = Value;
  Invalidate();
}

// Edit may be refused, so the state is asked afterwards; on false the commands return with the
// picture untouched.
bool TkxDBImage::EditForCommand() {
  link_.Edit();
  return link_.Editing();
}

void TkxDBImage::PictureChanged() {
  // A first change of a picture never loaded is no change of the record.
  if (picture_loaded_) link_.Modified();
  // From here LoadPicture returns at once, so the field's old content cannot replace the new
  // picture until DataChange clears the flag.
  picture_loaded_ = true;
}

// The flag must fall first, or LoadPicture would return early and keep showing the previous
// record's picture.
void TkxDBImage::DataChange() {
  picture_loaded_ = false;
  if (auto_display_) LoadPicture();
}

void TkxDBImage::LoadPicture() {
  TField* field = link_.Field();
  if (picture_loaded_ || !field || !field->IsBlob()) return;
  if (field->IsNull()) {
    image_->SetFileName("");
  } else {
    auto stream = field->DataSet()->CreateBlobStream(field, TBlobStreamMode::bmRead);
    if (stream && stream->Size() > 0) {
      stream->SetPosition(0);
      image_->LoadFromStream(*stream);
    } else {
      image_->SetFileName("");
    }
  }
  // Set for a null or empty field too: a picture then pasted into that record counts as a
  // modification in PictureChanged.
  picture_loaded_ = true;
}

void TkxDBImage::UpdateData() {
  TField* field = link_.Field();
  if (!field) return;
  if (image_->Image()) {
    auto stream = field->DataSet()->CreateBlobStream(field, TBlobStreamMode::bmWrite);
    if (!stream) return;
    // Drops the old bytes first; a 300-byte picture written over a 500-byte one would otherwise
    // keep 200 old bytes at its end.
    stream->SetSize(0);
    image_->SaveToStream(*stream, 0);
    return;
  }
  // No picture yet or none to be had: what the field holds stays.
  if (image_->Loading() || !image_->ErrorText().empty()) return;
  field->SetValue(Variant::Null());
}

void TkxDBImage::OpenPicture() {
  if (!EditForCommand()) return;
  const std::string title = "Abrir imagem", filter = "Imagens |*.BMP;*.JPG;*.GIF;*.IMG;*.WMF;*.ICO";
  const std::string file = ChoosePictureFile(this, title, filter);
  if (file.empty()) return;
  image_->SetFileName(file);
  PictureChanged();
}

// The source is checked before edit mode is asked for, so without a scanner the record is not
// touched.
void TkxDBImage::Capture() {
  if (!ScanSource() || !EditForCommand()) return;
  std::string bitmap;
  if (!ScanSource()(bitmap) || bitmap.empty()) return;
  TStringStream stream(ScannedImage(bitmap));
  image_->LoadFromStream(stream);
  PictureChanged();
}

// Needs no edit mode, as the record does not change.
void TkxDBImage::CopyToClipboard() {
  const QImage* picture = image_->GetGraphic();
  if (picture && HasGui()) QGuiApplication::clipboard()->setImage(*picture);
}

void TkxDBImage::CutToClipboard() {
  if (!EditForCommand()) return;
  // Copying comes first because ClearPicture empties image_.
  CopyToClipboard();
  ClearPicture();
}

void TkxDBImage::PasteFromClipboard() {
  if (!EditForCommand() || !HasGui()) return;
  QImage picture = QGuiApplication::clipboard()->image();
  if (picture.isNull()) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // image_ loads from bytes, so the clipboard's pixels are written as a bitmap file in memory; the
  // pasted picture is a bitmap whatever it was before.
  picture.save(&buffer, "BMP");
  TStringStream stream(bytes.toStdString());
  image_->LoadFromStream(stream);
  PictureChanged();
}

void TkxDBImage::ClearPicture() {
  if (!EditForCommand()) return;
  image_->SetFileName("");
  PictureChanged();
}

void TkxDBImage::ShowZoom() {
  if (!image_->Image() || !HasGui()) return;
  TStringStream copy;
  image_->SaveToStream(copy, 0);
  // Saving leaves the position at the end; the zoom control must read from the start.
  copy.SetPosition(0);
  TForm form(nullptr);
  form.SetCaption("Zoom de imagem");
  QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
  // Two thirds of the screen, centred: 1920 x 1080 gives 1280 x 720 at offset 320, 180.
  int w = int(std::lround(screen.width() * 2.0 / 3)), h = int(std::lround(screen.height() * 2.0 / 3));
  form.SetBounds(screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2, w, h);
  form.SetColor(clWhite);
  form.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  auto* zoom = new TdmImage(&form);
  zoom->SetStretch(true);
  zoom->SetParent(&form);
  zoom->SetAlign(alClient);
  zoom->LoadFromStream(copy);
  // Show does not wait, and the form lives on this stack frame; the nested loop holds the method
  // here until the form closes.
  QEventLoop loop;
  form.OnClose = [&loop](TCustomForm*, TCloseAction&) { loop.quit(); };
  form.setWindowModality(Qt::ApplicationModal);
  form.Show();
  loop.exec();
}

void TkxDBImage::MenuClick(TMenuItem* Item) {
  // An item not found ends at Count, which like the separator's 2 matches no case.
  int index = 0;
  while (index < menu_->Items()->Count() && menu_->Items()->Items(index) != Item) ++index;
  switch (index) {
    case 0: OpenPicture(); break;
    case 1: Capture(); break;
    case 3: CutToClipboard(); break;
    case 4: CopyToClipboard(); break;
    case 5: PasteFromClipboard(); break;
    case 6: ClearPicture(); break;
    case 7: ShowZoom(); break;
  }
}

bool TkxDBImage::WantsKey(uint16_t key, TShiftState) const { return key == VK_RETURN || key == VK_ESCAPE; }

// A handled key is set to 0 at the end; the early returns leave it for others, as with Insert
// alone or C without Ctrl.
void TkxDBImage::KeyDown(uint16_t& key, TShiftState shift) {
  const bool ctrl = shift & ssCtrl, sh = shift & ssShift;
  switch (key) {
    case VK_DELETE:
      if (sh) CutToClipboard();
      else ClearPicture();
      break;
    case VK_INSERT:
      if (sh) PasteFromClipboard();
      else if (ctrl) CopyToClipboard();
      else return;
      break;
    case 'X':
      if (!ctrl) return;
      CutToClipboard();
      break;
    case 'C':
      if (!ctrl) return;
      CopyToClipboard();
      break;
    case 'V':
      if (!ctrl) return;
      PasteFromClipboard();
      break;
    // Of use when automatic display is off; a picture already loaded stays as it is.
    case VK_RETURN: LoadPicture(); break;
    case VK_ESCAPE: link_.Reset(); break;
    default: return;
  }
  key = 0;
}

bool TkxDBImage::ControlEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && TabStop() && CanFocus()) SetFocus();
      break;
    case QEvent::MouseButtonDblClick:
      OpenPicture();
      return true;
    case QEvent::ContextMenu: {
      // Asked again at each opening, since a scan source may be installed after the control was
      // made.
      menu_->Items()->Items(1)->Enabled = bool(ScanSource());
      TPoint at = ClientToScreen({Width() / 2, Height() / 2});
      menu_->Popup(at.X, at.Y);
      return true;
    }
    case QEvent::FocusIn: Invalidate(); break;
    case QEvent::FocusOut:
      // The record takes the picture before the focus leaves; a refusal keeps it here.
      try {
        link_.UpdateRecord();
      } catch (const std::exception& ex) {
        // The exception stops here because Qt does not support exceptions passing through its
        // event delivery.
        if (CanFocus()) SetFocus();
        MessageBoxA(0, ex.what(), nullptr, MB_ICONERROR);
      }
      Invalidate();
      break;
    default: break;
  }
  return TWinControl::ControlEvent(e);
}

// Paints only the background and frame; the picture is drawn by the child image_.
void TkxDBImage::paintEvent(QPaintEvent*) {
  TCanvas canvas(this);
  canvas.FillRect(ClientRect(), clWindow);
  if (border_style_ == bsSingle) {
    canvas.Brush().Color = clBtnShadow;
    canvas.FrameRect(ClientRect());
  }
}
