/*
 * Creates, feeds and hosts the editors that a frame takes from outside for its fields. An item
 * makes its control on first request and tracks it through a reference that notices when the
 * control is freed elsewhere. Lookup rows travel from the item's view through HandOnRows and
 * SetExtensionData into the hosted document, and Apply brings the edited value back to the frame.
 * The container gives the control its place in the layout, or shows a caption and a reason when
 * the editor could not be loaded.
 */
#include "client/common/frame/custom_editors.h"

#include "client/common/frame/linked_params.h"
#include "client/common/pictures/dmImage.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/vcl/canvas.h"

// --- TCustomEditorItem ----------------------------------------------------------------------------

TCustomEditorItem::TCustomEditorItem() : data_view_(std::make_unique<TorvMethodView>()) {
  data_view_->OnRefreshDone = [this](TorvCustomMethodView*) { HandOnRows(); };
}

// Without a recordset the text stays empty, and the document is still given an empty stream. The
// host passed on is the one from the last LoadCustomData, or null before that.
void TCustomEditorItem::HandOnRows() {
  std::string rows;
  if (TorvRecordset* rs = data_view_->GetViewRecordset()) rs->SaveToString(rows);
  TStringStream data(rows);
  SetExtensionData(data, host_);
}

// The control goes first, while the item is still whole, because OnDestroyEditor receives the
// item. The view's callback captures this object and is cleared before the view is destroyed.
TCustomEditorItem::~TCustomEditorItem() {
  DestroyControl();
  data_view_->OnRefreshDone = nullptr;
}

void TCustomEditorItem::LoadCustomData(const std::string& method_path, TDataSet* data, IInterface* host) {
  // Stored before the run, since the finished refresh hands it on with the rows. It is a plain
  // pointer that holds no reference, so the host must outlive its use here.
  host_ = host;
  data_view_->SetTransaction(method_path);
  if (CopyLinkedParams(data_view_.get(), data).Changed) data_view_->Execute();
}

TControl* TCustomEditorItem::Control() const {
  return control_ ? dynamic_cast<TControl*>(control_->Component()) : nullptr;
}

// The parent matters only when a control is made. If the earlier control was freed elsewhere,
// Control() gives null and a new one is created.
TControl* TCustomEditorItem::GetControl(TWinControl* parent) {
  if (TControl* c = Control()) return c;
  TControl* c = CreateEditor(parent);
  control_ = c ? std::make_unique<TComponentReference>(c) : nullptr;
  return c;
}

TControl* TCustomEditorItem::CreateEditor(TWinControl* parent) {
  if (!OnCreateEditor) throw Exception("Can not create custom editor for field " + FieldName);
  TControl* control = nullptr;
  OnCreateEditor(this, parent, control);
  // Still null if the handler made nothing; GetControl then keeps no reference and asks again next
  // time.
  return control;
}

void TCustomEditorItem::DestroyControl() {
  TControl* c = Control();
  // Dropped before the handler runs, so Control() already answers null during the teardown. When a
  // handler is set, freeing the control is left to it.
  control_.reset();
  if (!c) return;
  if (OnDestroyEditor)
    OnDestroyEditor(this, c->Parent(), c);
  else
    delete c;
}

ComPtr<ICustomEditorData> TCustomEditorItem::EditorData() const {
  return ComponentInterface<ICustomEditorData>(dynamic_cast<TdmDocument*>(Control()));
}

void TCustomEditorItem::SetExtensionData(TStream& data, IInterface* host) {
  ComPtr<ICustomEditorData> editor = EditorData();
  if (!editor) return;
  // The caller may have left the position at the end after writing.
  data.Seek(0, TSeekOrigin::soBeginning);
  editor->LoadData(DefinitionType.c_str(), StreamToIStream(&data, false).get());
  editor->SetHostFrame(host);
}

void TCustomEditorItem::RefreshEditor() {
  if (ComPtr<ICustomEditorData> editor = EditorData()) editor->RefreshData();
}

void TCustomEditorItem::Apply() {
  ComPtr<ICustomEditorData> editor = EditorData();
  if (!editor) return;
  // Committed before saving, so that the saved value includes edits still pending in the document.
  editor->CommitData();
  TStringStream data;
  editor->SaveData(DefinitionType.c_str(), StreamToIStream(&data, false).get());
  data.Seek(0, TSeekOrigin::soBeginning);
  if (OnGetExtensionData) OnGetExtensionData(this, data);
}

// --- TCustomEditors -------------------------------------------------------------------------------

TCustomEditorItem* TCustomEditors::Add() {
  // Items are held by pointer, so those handed out stay valid when the vector grows.
  items_.push_back(std::make_unique<TCustomEditorItem>());
  return items_.back().get();
}

TCustomEditorItem* TCustomEditors::FindByFieldName(std::string_view name) const {
  for (auto& item : items_)
    if (SameText(item->FieldName, name)) return item.get();
  return nullptr;
}

void TCustomEditors::ClearControls() {
  for (auto& item : items_) item->DestroyControl();
}

void TCustomEditors::RemoveExtensionItems() {
  // Erasing an item also destroys its control, and pointers to that item become invalid.
  std::erase_if(items_, [](const auto& item) { return item->Extension; });
}

// --- TCustomEditorContainter ----------------------------------------------------------------------

TCustomEditorContainter::TCustomEditorContainter(TComponent* owner) : TWinControl(owner) {}

TCustomEditorContainter::~TCustomEditorContainter() {
  if (control_) control_->RemoveFreeNotification(this);
}

// The previous control is only forgotten, not freed or hidden. Null just detaches it.
void TCustomEditorContainter::SetControl(TControl* control) {
  if (control_) control_->RemoveFreeNotification(this);
  control_ = control;
  if (!control) return;
  control->FreeNotification(this);
  if (MinHeight == 0) MinHeight = 300;
  // With a MinHeight of 300, a control 120 high gets 300 and one 450 high keeps 450.
  SetHeight(std::max(control->Height(), MinHeight));
  control->SetAlign(alClient);
  control->SetParent(this);
  // (An editor that failed while it was being made stays hidden behind what is told.)
  control->SetVisible(!failure_caption_);
}

void TCustomEditorContainter::ShowLoadFailure(const std::string& caption, const std::string& reason) {
  // The empty document would cover what is told.
  if (control_) control_->Hide();
  // A repeated failure reuses the label and replaces only the texts.
  if (!failure_caption_) {
    failure_caption_ = new TLabel(this);
    failure_caption_->SetParent(this);
  }
  failure_caption_->SetCaption(caption);
  failure_caption_->SetBounds(0, 2, failure_caption_->Width(), failure_caption_->Height());
  failure_reason_ = reason;
  // Room for the caption, the sign and a few lines of the reason: the
  // container keeps that height in the frame's layout (a row's would hide them).
  const int needed = failure_caption_->Height() + 3 + 60;
  setProperty("orvOwnHeight", true);
  setMinimumHeight(needed);
  // Only grows: a label 15 high needs 78, and a taller container keeps its height.
  if (Height() < needed) SetHeight(needed);
  update();
}

void TCustomEditorContainter::paintEvent(QPaintEvent* e) {
  TWinControl::paintEvent(e);
  if (!failure_caption_) return;
  // The sign and the reason as a picture that failed shows them, under the caption.
  TCanvas canvas(this);
  const int top = failure_caption_->Top() + failure_caption_->Height() + 3;
  DrawLoadFailure(canvas, TRect{0, top, Width(), Height()}, failure_reason_);
}

void TCustomEditorContainter::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  // Without this, a control freed elsewhere would leave a dangling pointer for the next resize.
  if (operation == opRemove && component == control_) control_ = nullptr;
}

void TCustomEditorContainter::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  // A hosted screen keeps the size it was shown with: it takes its site's new bounds.
  if (auto* document = dynamic_cast<TdmDocument*>(control_)) {
    document->SetBounds(0, 0, Width(), Height());
    // The container may not hold a document yet when it is resized.
    if (ComPtr<IDocument> shown = document->Document()) shown->Show();
  }
}
