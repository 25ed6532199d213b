#pragma once
// The parameter dialog: the user fills a server method's parameters in a
// method frame before it runs, keeps named parameter sets on the application
// server and reloads them; in multi-select mode the dialog runs the method and
// the user ticks the result rows the caller takes over.
//
// Ticks are kept by row identity (the view's bookmarks, which name a row, not
// its texts), so two rows with equal or colliding texts are told apart.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/controls/hint_controls.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/method_frame.h"
#include "client/common/views/orvMethodView.h"

class TDBGridEx;
class TLinkList;
class TLink;
class TFlatCheckBox;
class TComboBox;
class TdmPanel;
class TfrmMethodInput;

// A flat button showing a glyph of the module's resources, as the frame's buttons do.
class TGlyphButton : public TFlatButton {
public:
  TGlyphButton(TComponent* owner, const char* glyph);
  std::string ClassName() const override { return "TGlyphButton"; }
};

// The selection column of the result rows: a calculated Boolean field whose
// writes outside the calculation go to its change handler.
class TSelectionField : public TField {
public:
  TSelectionField(TDataSet* DataSet, const std::string& Name);
  std::string ClassName() const override { return "TSelectionField"; }
  void SetValue(const Variant& Value) override;
  std::function<void(TSelectionField* Sender, bool Value)> OnToggle;
};

// The dialog's own view of the method: the rows of multi-select mode with the
// selection column in front.
class TMethodInputView : public TorvMethodView {
public:
  std::string ClassName() const override { return "TorvMethodView"; }
  // The view's fields made from its definitions, so a field of the dialog's
  // own can join them before the view opens.
  void CreateOwnFields();
  // The identity of the row whose buffer is being calculated (empty outside
  // the calculation or for a row that is not stored).
  TBookmark CalcRowBookmark() const;

protected:
  void DoAfterOpen() override;
};

class TfrmMethodInput : public TDMBase {
public:
  using TFrameDataChanged = std::function<void(TCustomMethodFrame* Sender, TField* Field)>;

  TfrmMethodInput();
  ~TfrmMethodInput() override;
  std::string ClassName() const override { return "TfrmMethodInput"; }

  // Shows the dialog over the caller's view and answers whether the user
  // confirmed. The parameters go back into View; in multi-select mode the
  // ticked result rows become View's rows.
  static bool Execute(TorvMethodView* View, bool HideSetControls, const std::vector<std::string>* HiddenFields,
                      TFrameDataChanged OnFrameDataChanged, ComPtr<IInterface> Document, bool MultiSelect,
                      bool ReuseDialog, bool ExecuteOnOK);
  // The dialog of the running Execute (null when none runs).
  static TfrmMethodInput* Current();
  // Stands in for the user while the dialog is shown modally (tests): called
  // once when it shows; a dialog still open when it returns is cancelled.
  static std::function<void(TfrmMethodInput*)>& ModalDriver();

  // --- components
  TorvMethodFrame* CMFrame = nullptr;
  TMethodInputView* orvMethod() const { return method_.get(); }
  TLinkList* LinkList1 = nullptr;
  TdmPanel* Panel1 = nullptr;
  TFlatCheckBox* CheckBox1 = nullptr;
  TComboBox* ComboBox1 = nullptr;
  TGlyphButton* SpeedButton1 = nullptr;  // saves the list and the current set
  TGlyphButton* SpeedButton2 = nullptr;  // deletes the selected set
  TDBGridEx* DBGridEx1 = nullptr;
  TDataSource* DataSource1() const { return data_source_.get(); }
  TdmPanel* Panel2 = nullptr;
  TGlyphButton* btdesmarca = nullptr;
  TGlyphButton* btmarca = nullptr;
  TLink* LinkPrior() const { return link_prior_; }
  TLink* LinkNext() const { return link_next_; }
  TLink* LinkOK() const { return link_ok_; }
  TLink* LinkCancel() const { return link_cancel_; }

  bool ExecuteOnOK = false;
  bool MultiSelect = false;
  TFrameDataChanged OnFrameDataChanged;

  // --- the links
  void Button1Click();  // OK (F12)
  void NextClick();     // next wizard step
  void PriorClick();    // previous wizard step
  void CancelClick();

  // --- saved sets
  void LoadSetList();
  void SaveSetList();
  void SaveCurrentSet();
  void LoadSelectedSet();
  void DeleteSelectedSet();
  // Why a set cannot carry this name (empty when it can): the list's own
  // name, a line break (the list is one name per line) and a backslash (the
  // delete path is split at the last one) are refused.
  static std::string SetNameRefusal(const std::string& Name);

  // --- selection of the result rows
  void ToggleRowSelection(bool Value);
  void btmarcaClick();
  void btdesmarcaClick();
  bool IsRowSelected(const TBookmark& Row) const { return selected_.count(Row) != 0; }
  size_t SelectedCount() const { return selected_.size(); }

  // --- modal showing
  // 0 while the dialog is open; 1 OK, 2 Cancel.
  int ModalResult() const { return modal_result_; }
  int ShowModal();

  virtual void DoFrameDataChanged(TCustomMethodFrame* Sender, TField* Field);

  bool IsShortCut(uint16_t key, TShiftState shift) override;

protected:
  bool QueryOwn(const TGUID& iid, void** obj) override;

private:
  void CloseModal(int result);
  void PlaceSetPanel();
  void UpdateLinks();
  void FitHeight();
  void MethodCalcFields();
  void DeleteUnselectedRows();
  // Runs the dialog's method under the busy sign over the parameters.
  void ExecuteBusy();
  // The key of the dialog's method: "SavedMethods\" + the method path.
  std::string SetKey() const;
  // The stored value of a name under K0, then K; false when none came back.
  bool ReadStored(const std::string& Name, std::string& Value);
  void WriteStored(const std::string& Name, const std::string& Value);
  bool GetVisible(const std::string& Field, bool Visible);
  void Bind(TorvMethodView* caller, bool hide_set_controls, const std::vector<std::string>* hidden);

  std::unique_ptr<TMethodInputView> method_;
  std::unique_ptr<TDataSource> data_source_;
  std::set<TBookmark> selected_;
  std::vector<std::string> hidden_fields_;
  bool has_hidden_fields_ = false;
  ComPtr<IInterface> document_;
  TLink* link_prior_ = nullptr;
  TLink* link_next_ = nullptr;
  TLink* link_blank_ = nullptr;
  TLink* link_ok_ = nullptr;
  TLink* link_cancel_ = nullptr;
  int modal_result_ = 0;
};
