#pragma once
// What the record editor's helpers (record_lookups, record_matrix,
// record_fill) see of the editor: the views and field descriptions they work
// on, and the few operations and controls they reach. The editor implements
// it; the helpers never include record_editor.h, and the rest of the editor
// stays its own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_extensions.h"
#include "client/common/views/orvRecordView.h"

class TComponent;
class TDataSet;
class TDBGridEx;
class TField;
class TWinControl;
class TorvCustomMethodView;
class TRecordMatrix;

class TRecordHost {
public:
  // --- what the editor and its helpers share
  std::unique_ptr<TorvRecordView> RecordView;
  // The view DataSource1 shows: RecordView, or the grouped view with group fields.
  TorvCustomMethodView* ShownView = nullptr;
  std::vector<TFieldInfo> FieldInfos;  // sorted by order
  std::vector<std::string> ButtonFields;
  // Every field shown as a column (a lookup field for a field with a lookup),
  // in FieldInfos order; the lookups build it.
  std::vector<TField*> ColumnFields;
  // Method paths given by the caller before Build.
  std::vector<std::string> FillMethods;
  bool EditOnly = false;
  TDBGridEx* Grid = nullptr;
  // The lookup-data callback: true when it refreshed the lookup view itself.
  std::function<bool(TComponent* Sender, const std::string& lookup_field, TorvCustomMethodView* view)>
      OnGetLookupData;

  // --- what the helpers ask of the editor
  // The editor as the owner of the dialogs the helpers open and the sender of events.
  virtual TComponent* AsComponent() = 0;
  // The master data set (RecordView's data source's), or null.
  virtual TDataSet* Master() const = 0;
  // The master's rowset field the editor edits.
  virtual const std::string& FieldName() const = 0;
  virtual const TFieldInfo* FindFieldInfo(std::string_view name) const = 0;
  // A field condition: "parent." and a name reads the master's field, any
  // other name the field of ShownView's current row. Empty: if_empty.
  virtual bool Condition(const std::string& text, bool if_empty) const = 0;
  virtual TRecordMatrix& Matrix() const = 0;
  virtual void RefreshLookups() = 0;
  // Extension handlers and stored customisation of a view; the handlers found
  // are added to `handlers`.
  virtual void Customise(TorvCustomMethodView* view, std::vector<ComPtr<IMethodFrameExtensionHandler>>& handlers) = 0;
  // The document interface of the editor (asked of its owners), or null.
  virtual ComPtr<IInterface> DocumentInterface() = 0;
  // The matrix: the panel it is placed on, the fill buttons it shows, and
  // the layout of that panel once it is there.
  virtual TWinControl* MatrixParent() = 0;
  virtual void ShowFillButtons() = 0;
  virtual void Panel2Resize() = 0;

protected:
  ~TRecordHost() = default;
};
