#pragma once
// Editors a method frame takes from outside for some fields: one
// TCustomEditorItem per such field in the frame's CustomEditors. An item makes
// its control on first need (usually a document container holding a screen
// of another module) and exchanges the field's value with the hosted
// document through ICustomEditorData; the frame hosts the control in a
// TCustomEditorContainter.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/core/DOM.h"
#include "client/common/documents/DocumentContainer.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/controls.h"

class TDataSet;
class TorvMethodView;

// The data interface of a document that edits a field for a frame. It shares
// its id with the untitled-document query, so a document container passes it
// on to the document it holds.
class ICustomEditorData : public IInterface {
public:
  static constexpr TGUID IID = IID_IUntitledDocument;
  virtual void LoadData(const char* definition, COM::IStream* data) = 0;  // 3
  virtual void SaveData(const char* definition, COM::IStream* data) = 0;  // 4
  // The frame's host interface (IMethodFrameHost).
  virtual void SetHostFrame(IInterface* host) = 0;                        // 5
  virtual void CommitData() = 0;                                          // 6
  virtual void RefreshData() = 0;                                         // 7

protected:
  ~ICustomEditorData() = default;
};

// What a custom editor module makes: the editor object (a document) for a
// field, hosted by `container`.
class ICustomEditor : public IInterface {
public:
  static constexpr TGUID IID{0xBBA6FCEE, 0x7B3D, 0x494C, {0x99, 0x89, 0xB0, 0x4E, 0x24, 0xE0, 0x67, 0x3D}};
  virtual void CreateEditor(const char* field_name, IFrame* container, ComPtr<IInterface>& out) = 0;  // 3

protected:
  ~ICustomEditor() = default;
};

class TCustomEditorItem {
public:
  using TEditorEvent = std::function<void(TCustomEditorItem* sender, TWinControl* parent, TControl*& control)>;
  TCustomEditorItem();
  ~TCustomEditorItem();
  TCustomEditorItem(const TCustomEditorItem&) = delete;
  TCustomEditorItem& operator=(const TCustomEditorItem&) = delete;

  std::string FieldName;
  // The screen link, or the module file of an item made for an extension.
  std::string Link;
  bool Extension = false;
  bool CustomLookup = false;
  // The catalogue type text of the field's definition, handed to the document.
  std::string DefinitionType;
  TEditorEvent OnCreateEditor;
  TEditorEvent OnDestroyEditor;
  std::function<void(TCustomEditorItem* sender, TStream& data)> OnGetExtensionData;

  TControl* Control() const;
  // The control, made with CreateEditor on first use.
  TControl* GetControl(TWinControl* parent);
  // Raises "Can not create custom editor for field X" without OnCreateEditor.
  TControl* CreateEditor(TWinControl* parent);
  void DestroyControl();
  // The editor's data interface, when the control is a document container
  // whose document answers it.
  ComPtr<ICustomEditorData> EditorData() const;
  // Hands `data` (read from its start) to the hosted document, then the frame's host.
  void SetExtensionData(TStream& data, IInterface* host);
  void RefreshEditor();
  // The rows of the field's lookup, for an item with CustomLookup: each run's
  // rows, as text, go to the hosted document.
  TorvMethodView* DataView() const { return data_view_.get(); }
  // Points DataView at the lookup method, copies its linked parameters from
  // `data` and runs it when one of them changed; `host` is the frame's host
  // interface handed on with the rows.
  void LoadCustomData(const std::string& method_path, TDataSet* data, IInterface* host);
  // DataView's rows, as text, to the hosted document (an editor that arrives
  // after its rows gets them so).
  void HandOnRows();
  // The hosted document commits and writes its value; OnGetExtensionData
  // receives it from its start.
  void Apply();

private:
  // The control, forgotten when its parent frees it.
  std::unique_ptr<TComponentReference> control_;
  std::unique_ptr<TorvMethodView> data_view_;
  IInterface* host_ = nullptr;
};

class TCustomEditors {
public:
  TCustomEditorItem* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TCustomEditorItem* Items(int index) const { return items_.at(size_t(index)).get(); }
  // The first item of that field (case ignored), or null.
  TCustomEditorItem* FindByFieldName(std::string_view name) const;
  void ClearControls();
  void Clear() { items_.clear(); }
  // Removes the items made for extensions.
  void RemoveExtensionItems();

private:
  std::vector<std::unique_ptr<TCustomEditorItem>> items_;
};

// Hosts a custom editor's control, at least MinHeight pixels high.
class TCustomEditorContainter : public TWinControl {
public:
  explicit TCustomEditorContainter(TComponent* owner);
  ~TCustomEditorContainter() override;
  std::string ClassName() const override { return "TCustomEditorContainter"; }
  TControl* Control() const { return control_; }
  void SetControl(TControl* control);
  int MinHeight = 300;

  // The editor did not come: the field keeps its place, showing its caption
  // and, where the editor would be, the error sign and the reason.
  void ShowLoadFailure(const std::string& caption, const std::string& reason);
  // The caption's label while a failure shows, else null.
  TLabel* FailureCaption() const { return failure_caption_; }
  const std::string& FailureReason() const { return failure_reason_; }

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  TControl* control_ = nullptr;
  TLabel* failure_caption_ = nullptr;
  std::string failure_reason_;
};
