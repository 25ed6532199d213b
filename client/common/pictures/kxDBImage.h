#pragma once
// TkxDBImage: shows and edits a picture kept in a blob field. The field is
// loaded into an inner image control (TdmImage); the user opens a file,
// cuts, copies, pastes, clears or zooms through the pop-up menu and keys, and
// the picture is written back into the field when the record is posted.
// Capturing from a scanner is offered only when a scan source is installed.
//
// While the inner control is still loading a picture, or its load failed,
// posting keeps what the field holds: only a picture cleared on purpose
// clears the field.
#include <functional>
#include <memory>
#include <string>

#include "client/common/pictures/dmImage.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/menus.h"



// The field link of the control: one field by name, editing and
// modification, resetting the record.
class TkxFieldDataLink : public TFieldDataLink {};

class TkxDBImage : public TWinControl {
public:
  explicit TkxDBImage(TComponent* Owner);
  ~TkxDBImage() override;
  std::string ClassName() const override { return "TkxDBImage"; }

  TdmImage* Image() const { return image_; }
  TkxFieldDataLink& DataLink() { return link_; }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& Name) { link_.SetFieldName(Name); }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* Source) { link_.SetDataSource(Source); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool Value) { link_.SetReadOnly(Value); }
  TField* Field() const { return link_.Field(); }

  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle Value);
  bool AutoDisplay() const { return auto_display_; }
  void SetAutoDisplay(bool Value);
  bool Center() const { return center_; }
  void SetCenter(bool Value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);
  bool QuickDraw() const { return quick_draw_; }
  void SetQuickDraw(bool Value);
  bool PictureLoaded() const { return picture_loaded_; }
  int32_t MaxSize() const { return image_->MaxSize(); }
  void SetMaxSize(int32_t Value) { image_->SetMaxSize(Value); }
  TPopupMenu* PopupMenu() const { return menu_.get(); }

  // The commands of the menu and the keys.
  void LoadPicture();
  void OpenPicture();
  void Capture();
  void CutToClipboard();
  void CopyToClipboard();
  void PasteFromClipboard();
  void ClearPicture();
  void ShowZoom();

  // The file the user chose ("Abrir imagem"); empty when none. Tests answer
  // for the dialog.
  static std::function<std::string(const std::string& Title, const std::string& Filter)>& OpenDialog();
  // The picture file the user chooses in the file dialog over Parent, or
  // through OpenDialog when a test answers for it; empty when none. The
  // record editor's picture button asks the same.
  static std::string ChoosePictureFile(QWidget* Parent, const std::string& Title, const std::string& Filter);
  // Acquires one scanned page as a bitmap file; unset, "Capturar" is off.
  static std::function<bool(std::string& BitmapFile)>& ScanSource();

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool ControlEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  bool EditForCommand();
  void PictureChanged();
  void DataChange();
  void UpdateData();
  void MenuClick(TMenuItem* Item);
  TdmImage* image_;
  TkxFieldDataLink link_;
  std::unique_ptr<TPopupMenu> menu_;
  TBorderStyle border_style_ = bsSingle;
  bool auto_display_ = true, center_ = true, stretch_ = false, quick_draw_ = true;
  bool picture_loaded_ = false;
};

// The stored-image form of a scanned bitmap: the 43-byte header ("TBitmap",
// not compressed, the bitmap's length) and the bitmap file.
std::string ScannedImage(const std::string& Bitmap);
