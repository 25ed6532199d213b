#pragma once
// The record editor: the rows of a nested rowset field ('R') of a master data
// set in an extended grid, with a toolbar, permissions of the method-frame
// extensions, nested rowsets on pages of their own, fill methods and the
// matrix. It runs modally over a rowset (Execute, the rowset button) or sits
// embedded in a method frame ("GridView"), writing its rows back to the master
// whenever its grid is left.
//
// Three helpers share the work with this unit (form, build, columns,
// permissions, toolbar, messages): record_lookups (lookup columns),
// record_matrix (group mode, matrix) and record_fill (fill methods). They see
// the editor only through record_host.h.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/common/controls/hint_controls.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_extensions.h"
#include "client/common/frame/method_frame.h"
#include "client/common/record_editor/record_host.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/grids.h"

class TDBGridEx;
class TCustomKXGrid;
class TColumn;
class TLinkList;
class TLink;
class TdmImage;
class TdmPanel;
class TdmSplitter;
class TStringList;
class TorvRecordView;
class TorvMethodView;
class TorvCustomMethodView;
class TRecordEditor;
class TRecordLookups;
class TRecordMatrix;
class TRecordFill;

// A button of the editor's toolbar: a glyph of the toolbar images (0-9) and a hint.
class TRecordToolButton : public TFlatButton {
public:
  TRecordToolButton(TComponent* owner, int image_index);
  std::string ClassName() const override { return "TRecordToolButton"; }
  int ImageIndex() const { return image_index_; }
  std::string Hint;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  int image_index_;
};

// What a link of the page list carries: the nested rowset field and its page.
class TRsInfo : public TComponent {
public:
  explicit TRsInfo(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TRsInfo"; }
  std::string FieldName;
  TRecordEditor* Page = nullptr;
  TLink* Link = nullptr;
};

class TRecordEditor : public TForm, public TRecordHost, public IFrameLookupReload {
public:
  explicit TRecordEditor(TComponent* owner);
  ~TRecordEditor() override;
  std::string ClassName() const override { return "TRecordEditor"; }

  // --- components, in creation order
  TdmPanel* Panel1 = nullptr;      // caption line, shown by Execute
  TdmPanel* Panel2 = nullptr;      // holds the grid (and the frame, the matrix)
  TLinkList* LinkList1 = nullptr;  // "OK", "Cancelar", "Mudar Procura"
  TRecordToolButton* SpeedButton1 = nullptr;  // Inserir
  TRecordToolButton* SpeedButton2 = nullptr;  // Apagar
  TRecordToolButton* SpeedButton6 = nullptr;  // Preenche Coluna
  TRecordToolButton* SpeedButton8 = nullptr;  // Preenche Tudo
  TRecordToolButton* btnCheckAll = nullptr;
  TRecordToolButton* btnUnCheckAll = nullptr;

  // --- state (RecordView, ShownView, the field descriptions and fill
  // methods: record_host.h)
  std::vector<ComPtr<IMethodFrameExtensionHandler>> ExtensionHandlers;
  // The field's options (name=value lines) given by the frame that embeds the editor.
  std::string Options;
  bool InWriteBack = false;
  int FrameFieldLimit = -1;
  TorvMethodFrame* Frame = nullptr;
  TRecordEditor* CurrentPage = nullptr;

  // --- events (RecordName is RecordView's field name)
  using TRecordFieldEvent = std::function<void(TComponent* Sender, const std::string& record, TField* field)>;
  TRecordFieldEvent OnRecordDataChange, OnRecordDataDelete, OnRecordDataAfterScroll;
  std::function<void(TComponent* Sender, const std::string& record, TorvCustomMethodView* view)>
      OnRecordBeforeDataDelete;
  std::function<void(TComponent* Sender, std::string& record, TFieldInfo& info)> OnGetRecordFieldInfo;
  std::function<void(TComponent* Sender, const std::string& record, const TFieldInfo& info, TField* field)>
      OnRecordLookupButtonClick;
  // The grid's lookup-values callback (a column's pick list).
  std::function<void(TCustomKXGrid* sender, const std::string& search_text, TStringList& values)>
      OnGetLookupValues;

  // --- interface
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* value);
  const std::string& FieldName() const override;
  void SetFieldName(const std::string& value);
  const std::string& RecordName() const { return FieldName(); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  void SetEditOnly(bool value);
  // Disabling the editor makes it read-only, enabling it editable again.
  void SetEnabled(bool value) override;
  // Whether the grid takes edits.
  bool GridEditable() const;
  // Modal editing of (source, field); true when closed with "OK" (the rows
  // were then written back to the master).
  bool Execute(TDataSource* source, const std::string& field_name);
  void RefreshLookups() override;
  // The frame's refresh of its lookups: the lookup views run again when their
  // parameters changed or they hold no row, and the rows show their new texts.
  void ReloadFrameLookups(bool deep) override;
  void Build();
  TDataSet* Master() const override;
  const TFieldInfo* FindFieldInfo(std::string_view name) const override;
  bool Condition(const std::string& text, bool if_empty) const override;
  TRecordLookups& Lookups() const { return *lookups_; }
  TRecordMatrix& Matrix() const override { return *matrix_; }
  TRecordFill& Fill() const { return *fill_; }

  // --- build step shared with the fills
  // Extension handlers and stored customisation of a view (ShownView and the
  // fill methods' views); the handlers found are added to `handlers`.
  void Customise(TorvCustomMethodView* view, std::vector<ComPtr<IMethodFrameExtensionHandler>>& handlers) override;

  // --- toolbar, links and keys
  void InsertClick();
  void DeleteClick();
  void FetchDataClick();
  void OKClick();
  void CancelClick();
  void Panel2Resize() override;
  void GridExit();

  // --- modal showing
  int ModalResult() const { return modal_result_; }  // 0 open, 1 OK, 2 Cancel
  int ShowModal();
  // Stands in for the user while the editor is shown modally (tests, scripts):
  // called once when it shows; an editor still open when it returns is cancelled.
  static std::function<void(TRecordEditor*)>& ModalDriver();
  // The editors Execute is running, innermost last.
  static const std::vector<TRecordEditor*>& Running();

  // Opened on a screen narrower than 640 pixels: borderless and maximised.
  bool SmallScreen() const { return small_screen_; }

  // The frames' host interface and what it hands the extensions.
  ComPtr<IMethodFrameHost> HostInterface();
  ComPtr<IFieldsAdapter> FieldsAdapter();
  // The document interface is asked of the owner and its parents when the
  // form has none; the frames' host interface is the editor's own.
  bool GetInterface(const TGUID& iid, void** obj) override;

  void WndProc(TMessage& message) override;
  bool IsShortCut(uint16_t key, TShiftState shift) override;

protected:
  void resizeEvent(QResizeEvent* e) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void showEvent(QShowEvent* e) override;

private:
  // What only the helpers ask of the editor (record_host.h).
  TComponent* AsComponent() override { return this; }
  ComPtr<IInterface> DocumentInterface() override;
  TWinControl* MatrixParent() override;
  void ShowFillButtons() override;

  // --- components and state of its own
  TdmPanel* Panel3 = nullptr;
  TLinkList* LinkList2 = nullptr;  // page links of nested rowsets
  TdmPanel* Panel5 = nullptr;      // the toolbar
  TRecordToolButton* SpeedButton3 = nullptr;  // Anterior
  TRecordToolButton* SpeedButton4 = nullptr;  // Próximo
  TRecordToolButton* SpeedButton5 = nullptr;  // Buscar Dados
  TRecordToolButton* SpeedButton7 = nullptr;  // Preenche Linha
  std::unique_ptr<TDataSource> DataSource1;
  TdmImage* PaintImage = nullptr;  // paints picture cells
  TdmImage* LoadImage = nullptr;   // loads a picture file into a field
  std::unique_ptr<TorvMethodView> GroupedView;  // ShownView with group fields
  bool Building = false;
  TdmSplitter* FrameSplitter = nullptr;
  std::vector<TRsInfo*> Pages;

  // --- build steps
  void BuildFieldInfos();
  // The screen customisation stored for the view's object name, onto its
  // symbols and fields.
  void ApplyStoredCustomisation(TorvCustomMethodView* view);
  ComPtr<ISettingsStore> SettingsStore();
  void BuildColumns();
  void BuildPages();
  void BuildFrameLayout();
  void RebuildFieldList();  // message 3333 and the grid's column configuration

  // --- data change (DataSource1's handler; message 3324 with no sender)
  void DataChange(TDataSource* sender, TField* field);
  // --- toolbar and page links
  void PriorClick();
  void NextClick();
  void CheckAll(bool value);
  void ChangeSearchClick();
  void ShowPage(TRsInfo* page);  // null: "Principal"

  void CreateComponents();
  void BindViewEvents();
  void BeforeEdit();
  void BeforeDelete();
  void BeforeInsert();
  void BeforePost();
  void FirstEditableColumn();
  void AfterDelete();
  void Renumber();
  TField* AutoNumberField() const;
  void SetNumber(TField* field, int32_t number);
  void GridEditButton();
  void DrawPictureCell(const TRect& rect, TColumn* column, bool& do_default);
  void LoadPictureInto(TField* field);
  void CloseModal(int result);
  void FreeViews();

  std::unique_ptr<TRecordLookups> lookups_;
  std::unique_ptr<TRecordMatrix> matrix_;
  std::unique_ptr<TRecordFill> fill_;
  bool read_only_ = false;
  int modal_result_ = 0;
  bool in_build_ = false;
  bool renumbering_ = false;
  bool small_screen_ = false;
  std::vector<std::unique_ptr<TorvField>> adapter_fields_;
  // A picture the clerk chose that could not be read: nothing is stored, and
  // its cell shows the failure's sign and reason while its row stays
  // current, as the image control shows its record's failed load.
  struct TPictureFailure {
    TBookmark Row;  // empty: the row being inserted
    std::string Field;
    std::string Reason;
  };
  std::optional<TPictureFailure> picture_failure_;
  // The failure's reason when it belongs to the cell of `field` being painted.
  const std::string* PictureFailureIn(TField* field);
};

// The screen width the editor takes for its size rules (the primary screen's
// unless a test sets one; 0 restores it).
int RecordEditorScreenWidth();
void SetRecordEditorScreenWidth(int width);

// The width `count` characters of a field take in `font`: codes and numbers
// are made of capitals and digits, so their average width, rounded up.
int CharactersWidth(const TFont& font, int count);
// Room the grid's cell painter keeps beside a cell's text (4 pixels left, 5
// right) and the grid line.
constexpr int kCellTextMargin = 10;

// The record editor in the frame's registry ("GridView", "Image") and behind
// the rowset button.
void RegisterRecordEditor();
