// GCC 12 at -O3 inlines the byte comparison of two bookmarks into the
// selection set's insertion and, not seeing that a vector's length is never
// negative, warns that memcmp may read more than any object holds. The
// warning is raised inside the set's own code, so only a pragma ahead of the
// includes reaches it.
#if defined(__GNUC__) && !defined(__clang__)  // a warning of GCC alone
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include "client/common/record_editor/method_input.h"
#include "client/common/frame/frame_services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "client/common/calls/orvclient.h"
#include "client/common/controls/StatusPanel.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/core/module_resources.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/painter.h"
#include "client/common/paint/panels.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/vcl/combo_box.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/graphics.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {
const char kSaveMethod[] = "quintaris.configuracoes.gravaparam";
const char kReadMethod[] = "quintaris.configuracoes.lerparam";
const char kDeleteMethod[] = "QUINTARIS.CONFIGURACOES.DELETEPARAM";
const char kDefaultMethod[] = "quintaris.utils.default";
const char kListName[] = "MRU";
const char kDefaultEntry[] = "< Padr\xE3o >";
const char kSelectionField[] = "_checked";

TfrmMethodInput* g_dialog = nullptr;  // the unit's one dialog while Execute runs

std::string StreamBytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// The height of a taskbar along the top or bottom of the screen: what the
// desktop keeps of the screen's height; 0 when it keeps none.
int TaskbarHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() - screen->availableGeometry().height() : 0;
}
}  // namespace

// ---- the glyph buttons

TGlyphButton::TGlyphButton(TComponent* owner, const char* glyph) : TFlatButton(owner) {
  image_ = CreatePainterImage();
  if (image_) image_->LoadFromResource(ClientModuleInstance(), glyph);
}

// ---- the selection column

TSelectionField::TSelectionField(TDataSet* DataSet, const std::string& Name)
    : TField(DataSet, TFieldType::ftBoolean, Name) {
  SetFieldKind(TFieldKind::fkCalculated);
  SetDisplayLabel("Sele\xE7\xE3o");
}

void TSelectionField::SetValue(const Variant& Value) {
  TDataSet* ds = DataSet();
  if (ds && ds->State() == TDataSetState::dsCalcFields) {
    TField::SetValue(Value);
    return;
  }
  // A tick is no data of the row: the handler keeps it, and the row is shown
  // again through the calculation, which reads it back.
  if (OnToggle) OnToggle(this, !Value.IsClear() && Value.AsBoolean());
  if (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert)) ds->Cancel();
  else if (ds && ds->Active()) ds->Resync(0);
}

// ---- the dialog's view

void TMethodInputView::CreateOwnFields() {
  if (Active() || FieldCount() > 0) return;
  BuildFieldDefs();
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) CreateFieldOf(FieldDefs()[i]);
}

void TMethodInputView::DoAfterOpen() {
  // Fields made before opening do not get the definitions' rules on their own.
  if (!DefaultFields()) ApplyFieldRules();
  TorvMethodView::DoAfterOpen();
}

TBookmark TMethodInputView::CalcRowBookmark() const {
  TBookmark b;
  if (State() != TDataSetState::dsCalcFields || !CalcBuffer() || BookmarkSize() <= 0) return b;
  if (GetBookmarkFlag(CalcBuffer()) != TBookmarkFlag::bfCurrent) return b;
  b.resize(size_t(BookmarkSize()));
  GetBookmarkData(CalcBuffer(), b.data());
  return b;
}

// ---- the form

TfrmMethodInput::TfrmMethodInput() {
  SetName("frmMethodInput");
  SetCaption("frmMethodInput");
  SetColor(clWindow);
  setFont(MakeFont("Tahoma", 8));
  SetBounds(0, 0, 490, 260);

  method_ = std::make_unique<TMethodInputView>();
  method_->OnCalcFields = [this](TDataSet*) { MethodCalcFields(); };
  data_source_ = std::make_unique<TDataSource>(method_.get());

  LinkList1 = new TLinkList(this);
  LinkList1->SetName("LinkList1");
  LinkList1->SetParent(this);
  LinkList1->SetAlign(alBottom);
  LinkList1->SetHeight(24);
  LinkList1->SetColor(TColor(0x800000));  // navy
  TFont link_font = LinkList1->Font();
  link_font.SetColor(clWhite);
  link_font.SetStyle(fsBold);
  LinkList1->SetFont(link_font);
  auto add_link = [this](const char* caption, std::function<void()> click) {
    TLink* l = LinkList1->Links().Add();
    l->SetCaption(caption);
    if (click) l->OnClick = [click](TLink*) { click(); };
    return l;
  };
  link_prior_ = add_link("Anterior", [this] { PriorClick(); });
  link_next_ = add_link("Pr\xF3ximo", [this] { NextClick(); });
  link_blank_ = add_link("", nullptr);
  link_ok_ = add_link("(F12) OK", [this] { Button1Click(); });
  link_ok_->SetShortCut(VK_F12);
  link_cancel_ = add_link("Cancelar", [this] { CancelClick(); });

  Panel1 = new TdmPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  CheckBox1 = new TFlatCheckBox(Panel1);
  CheckBox1->SetName("CheckBox1");
  CheckBox1->SetParent(Panel1);
  CheckBox1->SetCaption("&Salvar");
  CheckBox1->SetBounds(4, 4, 64, 18);
  ComboBox1 = new TComboBox(Panel1);
  ComboBox1->SetName("ComboBox1");
  ComboBox1->SetParent(Panel1);
  ComboBox1->SetBounds(72, 2, 170, 21);
  ComboBox1->SetItems({kDefaultEntry});
  ComboBox1->SetItemIndex(0);
  ComboBox1->OnSelect = [this](TControl*) { LoadSelectedSet(); };
  auto add_button = [](TWinControl* parent, const char* name, const char* glyph, const char* hint, int left,
                       int top, std::function<void()> click) {
    auto* b = new TGlyphButton(parent, glyph);
    b->SetName(name);
    b->SetParent(parent);
    b->SetBounds(left, top, 22, 22);
    b->setToolTip(ToQString(hint));
    b->OnClick = [click](TControl*) { click(); };
    return b;
  };
  SpeedButton1 = add_button(Panel1, "SpeedButton1", "INPUT_SAVE", "Salvar Estado da Tela", 246, 2, [this] {
    SaveSetList();
    SaveCurrentSet();
  });
  SpeedButton2 = add_button(Panel1, "SpeedButton2", "INPUT_DELETE", "Deletar Op\xE7\xE3o Selecionada", 272, 2,
                            [this] { DeleteSelectedSet(); });

  Panel2 = new TdmPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetAlign(alLeft);
  Panel2->SetWidth(30);
  Panel2->SetVisible(false);
  btdesmarca = add_button(Panel2, "btdesmarca", "INPUT_UNCHECK_ALL", "Desmarca todos os T\xEDtulos da Sele\xE7\xE3o.", 4,
                          4, [this] { btdesmarcaClick(); });
  btmarca = add_button(Panel2, "btmarca", "INPUT_CHECK_ALL", "Marca todos os T\xEDtulos da Sele\xE7\xE3o", 4, 30,
                       [this] { btmarcaClick(); });

  DBGridEx1 = new TDBGridEx(this);
  DBGridEx1->SetName("DBGridEx1");
  DBGridEx1->SetParent(this);
  DBGridEx1->SetAlign(alClient);
  DBGridEx1->SetVisible(false);
  // The selection column is ticked in the grid (a click on its box, Space).
  DBGridEx1->SetOptions(DBGridEx1->Options() | TDBGridEx::dgeEditing);
  DBGridEx1->SetDataSource(data_source_.get());

  CMFrame = new TorvMethodFrame(this);
  CMFrame->SetName("CMFrame");
  CMFrame->SetParent(this);
  CMFrame->SetAlign(alClient);
  CMFrame->SetViewType(vtParams);
  CMFrame->SetTransparent(true);
  CMFrame->SetTabStop(true);
  CMFrame->OnDataChanged = [this](TCustomMethodFrame* sender, TField* field) { DoFrameDataChanged(sender, field); };
  CMFrame->OnGetVisible = [this](TCustomMethodFrame*, const std::string& field, bool& visible) {
    visible = GetVisible(field, visible);
  };
  ExecuteOnOK = false;
}

TfrmMethodInput::~TfrmMethodInput() {
  // The frame and the grid let go of the view before it goes.
  if (CMFrame) CMFrame->SetMethodView(nullptr);
  if (DBGridEx1) DBGridEx1->SetDataSource(nullptr);
  if (g_dialog == this) g_dialog = nullptr;
}

TfrmMethodInput* TfrmMethodInput::Current() { return g_dialog; }

std::function<void(TfrmMethodInput*)>& TfrmMethodInput::ModalDriver() {
  static std::function<void(TfrmMethodInput*)> driver;
  return driver;
}

bool TfrmMethodInput::QueryOwn(const TGUID& iid, void** obj) {
  // The dialog acts within its caller's document.
  if (iid == IDocument::IID && document_) return document_->QueryInterface(iid, obj) == S_OK;
  return TDMBase::QueryOwn(iid, obj);
}

void TfrmMethodInput::DoFrameDataChanged(TCustomMethodFrame* Sender, TField* Field) {
  if (OnFrameDataChanged) OnFrameDataChanged(Sender, Field);
}

bool TfrmMethodInput::GetVisible(const std::string& Field, bool Visible) {
  if (!has_hidden_fields_) return Visible;
  return Visible && !std::binary_search(hidden_fields_.begin(), hidden_fields_.end(), AnsiUpperCase(Field));
}

// ---- Execute

void TfrmMethodInput::Bind(TorvMethodView* caller, bool hide_set_controls, const std::vector<std::string>* hidden) {
  if (hide_set_controls) {
    ComboBox1->SetVisible(false);
    CheckBox1->SetVisible(false);
    SpeedButton1->SetVisible(false);
  }
  method_->SetTransaction(caller->GetTransaction());
  has_hidden_fields_ = hidden != nullptr;
  hidden_fields_.clear();
  if (hidden) {
    for (const std::string& name : *hidden) hidden_fields_.push_back(AnsiUpperCase(name));
    std::sort(hidden_fields_.begin(), hidden_fields_.end());
  }
  if (!hide_set_controls) LoadSetList();
  // The caller's parameter values, in the parameter recordset's text form.
  if (TorvRecordset* from = caller->GetParamsRecordset(); from && method_->GetParamsRecordset()) {
    std::string text;
    from->SaveToString(text);
    method_->GetParamsRecordset()->LoadFromString(text);
  }
  std::string caption;
  {
    TORVInterfaces* cat = GetORVInterfaces();
    cat->Lock();
    TScopeExit unlock([cat] { cat->Unlock(); });
    if (TORVInterface* entry = cat->GetInterface(method_->GetTransaction())) caption = entry->GetCaption();
  }
  SetCaption(caption);
  const TRect screen = ScreenRect();
  SetWidth(std::max(screen.Right - screen.Left - 100, 200));
}

void TfrmMethodInput::FitHeight() {
  const int screen_h = ScreenRect().Height();
  int h = CMFrame->GetContentHeight() + Panel1->Height() + 20;
  if (h >= screen_h - 100) h = screen_h - 100;
  SetHeight(std::max(h, 140));
}

bool TfrmMethodInput::Execute(TorvMethodView* View, bool HideSetControls, const std::vector<std::string>* HiddenFields,
                              TFrameDataChanged OnFrameDataChanged, ComPtr<IInterface> Document, bool MultiSelect,
                              bool ReuseDialog, bool ExecuteOnOK) {
  if (!View) return false;
  std::unique_ptr<TfrmMethodInput> made;
  if (!ReuseDialog || !g_dialog) {
    made = std::make_unique<TfrmMethodInput>();
    g_dialog = made.get();
  }
  TfrmMethodInput* dlg = g_dialog;
  TScopeExit clear([&made] {
    if (made && g_dialog == made.get()) g_dialog = nullptr;
  });
  dlg->OnFrameDataChanged = std::move(OnFrameDataChanged);
  dlg->document_ = std::move(Document);
  dlg->MultiSelect = MultiSelect;
  dlg->Bind(View, HideSetControls, HiddenFields);
  dlg->ExecuteOnOK = ExecuteOnOK;
  dlg->CMFrame->SetMethodView(dlg->method_.get());
  dlg->FitHeight();
  const bool ok = dlg->ShowModal() == 1;
  if (ok) {
    // The parameters, then in multi-select mode the rows the user kept.
    if (TorvRecordset* from = dlg->method_->GetParamsRecordset(); from && View->GetParamsRecordset()) {
      std::string text;
      from->SaveToString(text);
      View->GetParamsRecordset()->LoadFromString(text);
      View->ParamsChanged();
    }
    if (MultiSelect) {
      std::string rows;
      dlg->method_->GetViewRecordset()->SaveToString(rows);
      View->Close();
      View->GetViewRecordset()->LoadFromString(rows);
      View->Reopen();
      View->First();
    }
    if (dlg->CheckBox1->Checked()) {
      dlg->SaveSetList();
      dlg->SaveCurrentSet();
    }
  }
  return ok;
}

// ---- modal showing

int TfrmMethodInput::ShowModal() {
  modal_result_ = 0;
  UpdateLinks();
  CentreOnScreen(*this);
  PlaceSetPanel();
  auto& driver = ModalDriver();
  // The user types into the first field the frame offers, not into the set
  // controls that were made first.
  return WaitModal(
      *this, modal_result_, driver ? std::function<void()>([&] { driver(this); }) : nullptr,
      [this](int result) { CloseModal(result); }, [this] { CMFrame->SetFocus(); });
}

void TfrmMethodInput::PlaceSetPanel() {
  // At the bottom right, just above the links.
  Panel1->SetBounds(Width() - 300, Height() - LinkList1->Height() - 26, 300, 26);
  Panel1->BringToFront();
}

void TfrmMethodInput::CloseModal(int result) {
  modal_result_ = result;
  Hide();
}

void TfrmMethodInput::UpdateLinks() {
  const bool wizard = CMFrame->IsWizard();
  link_prior_->SetVisible(wizard);
  link_next_->SetVisible(wizard);
  link_blank_->SetVisible(wizard);
  link_ok_->SetVisible(!wizard);
  link_cancel_->SetVisible(true);
  Panel1->SetColor(LinkList1->Color());
}

bool TfrmMethodInput::IsShortCut(uint16_t key, TShiftState shift) {
  if (key == VK_RETURN) {
    if (link_next_->Visible()) NextClick();
    else if (link_ok_->Visible()) Button1Click();
    return true;
  }
  if (key == VK_ESCAPE) {
    if (link_cancel_->Visible()) CancelClick();
    return true;
  }
  return TDMBase::IsShortCut(key, shift);
}

// ---- the links

void TfrmMethodInput::NextClick() {
  if (CMFrame->IsLastWizardStep()) {
    Button1Click();
    return;
  }
  // The check moves the wizard one step on (showing its page): the user goes on
  // typing in the first editor of that step.
  CMFrame->CheckRequiredFields();
  if (TFrameClient* page = CMFrame->CurrentPage()) page->SelectFirstEditor();
}

void TfrmMethodInput::PriorClick() { CMFrame->PreviousWizardStep(); }

void TfrmMethodInput::CancelClick() { CloseModal(2); }

void TfrmMethodInput::Button1Click() {
  // A set to be saved after OK must carry a name the store can keep.
  if (CheckBox1->Checked() && ComboBox1->ItemIndex() != 0) {
    if (std::string refusal = SetNameRefusal(ComboBox1->Text()); !refusal.empty()) throw Exception(refusal);
  }
  CMFrame->ApplyChanges();
  if (ExecuteOnOK) ExecuteBusy();
  if (!MultiSelect) {
    CloseModal(1);
    return;
  }
  if (!DBGridEx1->Visible()) {
    // First press: run the method and offer its rows, every one ticked.
    if (!method_->FindField(kSelectionField)) {
      const bool was_active = method_->Active();
      if (was_active) method_->Close();
      method_->CreateOwnFields();
      auto field = std::make_unique<TSelectionField>(method_.get(), kSelectionField);
      field->OnToggle = [this](TSelectionField*, bool value) { ToggleRowSelection(value); };
      TField* f = method_->AddField(std::move(field));
      f->SetIndex(0);
    }
    ExecuteBusy();
    if (!method_->Active()) method_->Open();
    // The rows found are chosen, not edited: only their ticks change.
    for (int i = 0; i < method_->FieldCount(); ++i)
      if (TField* f = method_->Fields(i); f->FieldName() != kSelectionField) f->ReadOnly = true;
    DBGridEx1->SetVisible(true);
    Panel2->SetVisible(true);
    CMFrame->SetVisible(false);
    btmarcaClick();
    const int rows = method_->RecordCount();
    if (rows == 1) {
      CloseModal(1);
      return;
    }
    if (rows >= 2) {
      const int needed = rows * DBGridEx1->DefaultRowHeight() + DBGridEx1->ClientRect().Bottom;
      // Taller, by the taskbar's height, only where the taskbar can be told.
      const int taskbar = TaskbarHeight();
      if (needed > Height() && taskbar > 0) {
        CentreOnScreen(*this, ScreenRect().Height() - 6 * taskbar);
        PlaceSetPanel();
      }
    }
    return;
  }
  // Second press: the rows not ticked go; the caller takes the rest.
  DeleteUnselectedRows();
  CloseModal(1);
}

void TfrmMethodInput::ExecuteBusy() {
  TBusySign busy(this, CMFrame);
  method_->Execute();
}

void TfrmMethodInput::DeleteUnselectedRows() {
  method_->SoftUpdates = true;
  method_->DisableControls();
  TScopeExit enable([this] { method_->EnableControls(); });
  method_->First();
  while (!method_->Eof()) {
    if (IsRowSelected(method_->GetBookmark())) method_->Next();
    else method_->Delete();
  }
  method_->First();
}

// ---- selection

void TfrmMethodInput::MethodCalcFields() {
  TField* f = method_->FindField(kSelectionField);
  if (!f) return;
  f->SetValue(Variant(IsRowSelected(method_->CalcRowBookmark())));
}

void TfrmMethodInput::ToggleRowSelection(bool Value) {
  TBookmark row = method_->GetBookmark();
  if (row.empty()) return;
  if (Value) selected_.insert(row);
  else selected_.erase(row);
  if (DBGridEx1->OnChangedRowCheck) DBGridEx1->OnChangedRowCheck(DBGridEx1);
}

void TfrmMethodInput::btmarcaClick() {
  if (!method_->Active()) return;
  method_->DisableControls();
  {
    TScopeExit enable([this] { method_->EnableControls(); });
    for (method_->First(); !method_->Eof(); method_->Next()) {
      TBookmark row = method_->GetBookmark();
      if (!row.empty()) selected_.insert(row);
    }
    method_->First();
  }
  method_->Resync(0);
}

void TfrmMethodInput::btdesmarcaClick() {
  selected_.clear();
  if (!method_->Active()) return;
  method_->First();
  method_->Resync(0);
}

// ---- saved sets

std::string TfrmMethodInput::SetNameRefusal(const std::string& Name) {
  if (SameText(Trim(Name), kListName))
    return "O nome \"" + Trim(Name) + "\" \xE9 reservado para a lista de configura\xE7\xF5" "es; escolha outro nome.";
  if (Name.find_first_of("\r\n") != std::string::npos)
    return "O nome da configura\xE7\xE3o n\xE3o pode ter quebras de linha.";
  if (Name.find('\\') != std::string::npos)
    return "O nome da configura\xE7\xE3o n\xE3o pode conter o caractere \"\\\".";
  return {};
}

std::string TfrmMethodInput::SetKey() const { return "SavedMethods\\" + method_->GetTransaction(); }

bool TfrmMethodInput::ReadStored(const std::string& Name, std::string& Value) {
  for (const std::string& key : {SetKey() + "0", SetKey()}) {
    std::unique_ptr<TorvClientRecordset> rs;
    CallMethod(kReadMethod, {"parametro", "tipo", "chave"}, {Variant(Name), Variant("M"), Variant(key)}, rs);
    if (!rs || rs->RecordCount() == 0) continue;
    rs->First();
    const int32_t i = rs->FieldIndex("VALOR_M");
    if (i < 0 || rs->IsFieldNull(i)) return false;
    Value = rs->GetFieldData(i);
    return true;
  }
  return false;
}

void TfrmMethodInput::WriteStored(const std::string& Name, const std::string& Value) {
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod(kSaveMethod, {"parametro", "tipo", "chave", "valor_m"},
             {Variant(Name), Variant("M"), Variant(SetKey() + "0"), Variant(Value)}, rs);
}

void TfrmMethodInput::LoadSetList() {
  std::string text;
  if (!ReadStored(kListName, text)) return;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  if (lines.empty()) return;
  lines.pop_back();  // the stored index
  if (lines.empty()) lines.push_back(kDefaultEntry);
  ComboBox1->SetItems(lines);
  ComboBox1->SetItemIndex(0);
}

void TfrmMethodInput::SaveSetList() {
  const std::string name = ComboBox1->Text();
  const auto& items = ComboBox1->Items();
  int index = ComboBox1->ItemIndex();
  if (std::find(items.begin(), items.end(), name) == items.end()) {
    // A new name: refused before anything is stored.
    if (std::string refusal = SetNameRefusal(name); !refusal.empty()) throw Exception(refusal);
    ComboBox1->AddItem(name);
  }
  std::string text;
  for (const std::string& item : ComboBox1->Items()) text += item + "\r\n";
  text += std::to_string(index);
  WriteStored(kListName, text);
}

void TfrmMethodInput::SaveCurrentSet() {
  if (ComboBox1->ItemIndex() == 0) return;
  const std::string name = ComboBox1->Text();
  if (std::string refusal = SetNameRefusal(name); !refusal.empty()) throw Exception(refusal);
  CMFrame->ApplyChanges();
  TorvRecordset* params = method_->GetParamsRecordset();
  if (!params) return;
  TMemoryStream s;
  params->SaveToStream(&s, 1);
  WriteStored(name, StreamBytes(s));
}

void TfrmMethodInput::LoadSelectedSet() {
  if (ComboBox1->ItemIndex() <= 0) {
    // Binding the view to another method and back starts its parameters
    // again from their defaults.
    const std::string path = method_->GetTransaction();
    CMFrame->SetActive(false);
    CMFrame->SetMethodView(nullptr);
    method_->SetTransaction(kDefaultMethod);
    method_->SetTransaction(path);
    CMFrame->SetMethodView(method_.get());
    CMFrame->SetActive(true);
    return;
  }
  std::string bytes;
  if (!ReadStored(ComboBox1->Text(), bytes) || bytes.empty()) return;
  TMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  std::unique_ptr<TorvRecordset> saved = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  saved->LoadFromStream(&s, true);
  if (saved->RecordCount() == 0) return;
  saved->First();
  CMFrame->EditView();
  // The frame edits the parameters through its own view of them.
  TDataSet* params = CMFrame->EditedView();
  if (!params) return;
  for (int32_t i = 0; i < method_->ParamCount(); ++i) {
    TORVSymbolDef* d = method_->ParamDef(i);
    // Dates and date-times are never taken from a saved set.
    if (!d || d->TypeLetter == 'D' || d->TypeLetter == 'H') continue;
    const int32_t at = saved->FieldIndex(d->Name);
    if (at < 0 || saved->IsFieldNull(at)) continue;
    Variant v = saved->FieldValueByIndex(at);
    if (v.IsClear() || VarToStr(v).empty()) continue;
    if (TField* f = params->FindField(d->Name)) f->SetValue(v);
  }
}

void TfrmMethodInput::DeleteSelectedSet() {
  if (ComboBox1->ItemIndex() <= 0) return;
  const std::string name = ComboBox1->Text();
  if (std::string refusal = SetNameRefusal(name); !refusal.empty()) throw Exception(refusal);
  const std::string question = "Confirma exclus\xE3o da configura\xE7\xE3o \"" + name + "\"";
  if (MessageBoxA(0, question.c_str(), "Quintaris Prisma", MB_YESNO | MB_ICONQUESTION | 0x100) != IDYES) return;
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod(kDeleteMethod, {}, {Variant(SetKey() + "\\" + name)}, rs);
  std::vector<std::string> items = ComboBox1->Items();
  items.erase(items.begin() + ComboBox1->ItemIndex());
  ComboBox1->SetItems(items);
  ComboBox1->SetItemIndex(0);
  SaveSetList();
  LoadSelectedSet();
}
