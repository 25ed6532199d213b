#pragma once
// What others than a screen's author add to a method frame: extension modules
// (".MFE") whose handlers the frame calls when fields are described, changed,
// looked up and applied; custom editors supplied by modules; the stored
// screen customisation; the personalisation dialog. Modules are code, so
// they are opened only from the installation's plug-in folder, by identifier,
// through the object-creation library: the extension file list is that
// folder's "<identifier>.mfe.so" files, and nothing is ever fetched.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/core/DOM.h"
#include "client/common/frame/custom_editors.h"
#include "client/common/frame/field_adapters.h"
#include "client/common/views/orvCustomizer.h"
#include "platform/com/interface.h"

class TControl;
class TField;
class TorvCustomMethodView;
class TorvField;
class TStringList;
class IPersonalizationDialog;
struct TFieldInfo;

// The handler an extension module gives for a method; the frame calls it in
// this slot order.
class IMethodFrameExtensionHandler : public IInterface {
public:
  static constexpr TGUID IID{0x085D4B60, 0xB686, 0x479B, {0xB1, 0xD8, 0x73, 0x6A, 0x9D, 0xAE, 0xAD, 0xDA}};
  virtual void LookupButtonClick(IFieldAdapter* field) = 0;  // 3
  virtual void DescribeField(IFieldAdapter* field) = 0;      // 4
  virtual void FieldChanged(IFieldAdapter* field) = 0;       // 5
  virtual void Apply(IFieldsAdapter* fields) = 0;            // 6
  // The record editor asks before a row is deleted or edited.
  virtual bool MayDeleteRecord() { return true; }            // 7
  virtual bool MayEditRecord() { return true; }              // 8
  virtual void FrameReady(IFieldsAdapter* fields) = 0;       // 9
  virtual void RecordEditorHook(IInterface* record_editor) = 0;  // 10

protected:
  ~IMethodFrameExtensionHandler() = default;
};

// The object an extension module makes: its handler for a method path, or nil.
class IMethodFrameExtension : public IInterface {
public:
  static constexpr TGUID IID{0xC7F06EEE, 0x9517, 0x4166, {0x90, 0x7C, 0x38, 0x9A, 0x2A, 0xEE, 0xED, 0xD5}};
  virtual void GetHandler(const char16_t* transaction, ComPtr<IMethodFrameExtensionHandler>& out) = 0;  // 3

protected:
  ~IMethodFrameExtension() = default;
};

// What a frame hands its custom editors of itself.
class IMethodFrameHost : public IInterface {
public:
  static constexpr TGUID IID{0x797B84BD, 0x1BE9, 0x4DD9, {0x94, 0x4F, 0x13, 0x07, 0xD8, 0x02, 0xB3, 0xA0}};
  // The host window of the document holding the frame (nil outside one).
  virtual void GetHostWindow(ComPtr<IWindow>& out) = 0;        // 3
  virtual void GetFieldsAdapter(ComPtr<IFieldsAdapter>& out) = 0;  // 4

protected:
  ~IMethodFrameHost() = default;
};

// Extension files whose names contain `base` + "_" or equal `base` + ".MFE"
// (case ignored), appended to `out` in list order; true when any was added.
bool MatchExtensionFiles(const std::vector<std::string>& list, const std::string& base,
                         std::vector<std::string>& out);
// The same over the process-wide list, read once from the plug-in folder.
bool FindExtensionFiles(const std::string& base, std::vector<std::string>& out);
// The process-wide list: "<identifier>.mfe" for each "<identifier>.mfe.so" of
// the plug-in folder, sorted; read on first use and never again.
const std::vector<std::string>& ExtensionFileList();
// The base name of a method path's extensions: the path up to its last ".",
// with "." and then "!" replaced by "_" (A!M.O.T gives A_M_O).
std::string ExtensionBaseName(const std::string& transaction);
// The stored customisation's item of a symbol: its visible, required and
// read-only flags, caption, order and default text replace the symbol's.
void ApplyCustomisationItem(TORVSymbolDef& symbol, const TORVCItem& item);

// What the extensions read and change of the frame they serve (the method
// frame implements it).
class TExtendedFrame {
public:
  // The frame as a control: the document holding it, whether it is going.
  virtual TControl* FrameControl() = 0;
  virtual TorvCustomMethodView* GetMethodView() const = 0;
  // The view edited: the bound view or the frame's parameters.
  virtual TorvCustomMethodView* EditedView() const = 0;
  virtual int FieldCount() const = 0;
  virtual TorvField* Field(int index) const = 0;
  virtual TorvField* FindField(std::string_view name) const = 0;
  virtual bool Compact() const = 0;
  virtual void SetCompact(bool compact) = 0;
  // Puts the edited view into edit mode (appending a row to an empty one).
  virtual void EditView() = 0;
  // The form's own hook on a field's description.
  virtual void GetFieldInfo(TFieldInfo& info) = 0;
  // Items the frame adds to the list the personalisation dialog gets.
  virtual void AddConfigItems(TStringList& list) = 0;

protected:
  ~TExtendedFrame() = default;
};

// A frame's extensions, customisation and custom editors.
class TFrameExtensions {
public:
  explicit TFrameExtensions(TExtendedFrame& frame);
  ~TFrameExtensions();
  TFrameExtensions(const TFrameExtensions&) = delete;
  TFrameExtensions& operator=(const TFrameExtensions&) = delete;

  TCustomEditors CustomEditors;
  TBehaviorList Behaviors;
  // Set by a hosting dialog (parameter dialog, record editor): the store to
  // read the customisation from, the configuration name and second text.
  ComPtr<ISettingsStore> Store;
  std::string ConfigName;
  std::string ConfigText;
  // The frame loads its lists asynchronously: a custom editor's module is
  // then opened in the background when the host library can, and its
  // document arrives in the container later.
  bool AsyncEditorLoads = true;
  // Module openings under way.
  int PendingEditorLoads() const { return static_cast<int>(requests_.size()); }

  const std::vector<ComPtr<IMethodFrameExtensionHandler>>& Handlers() const { return handlers_; }
  // The store of the customisation: the one set, else the document site's.
  ComPtr<ISettingsStore> CustomisationStore() const;

  // Loads the extensions of the view's method, reads and applies the stored
  // customisation, then tells every handler the frame is ready.
  void LoadExtensions();
  // The form's field hook, then every handler's describe operation over a
  // copy of the description, which is taken back.
  void ApplyFieldInfoHooks(TFieldInfo& info);
  // A field's change reaches the handlers; a record change (no field) the custom editors.
  void FieldChanged(TField* field);
  void LookupButtonClicked(const TFieldInfo& info);
  // Every custom editor writes its value (before the view is posted).
  void ApplyCustomEditors();
  // Every handler's apply operation (after the view is posted).
  void Applied();
  // Custom editor items for the definitions of editor kind 10 ("LIBNAME").
  void LoadCustomEditorItems();
  // Hands the field's value to the editor of an item made for an extension.
  void LoadEditorValue(TCustomEditorItem* item);
  // With the frame's lookup lists: the editors of fields with a lookup get its
  // rows (run again when a linked parameter changed) and refresh.
  void LoadCustomLookups();
  // The personalisation dialog; true when it changed the configuration.
  bool ShowConfigDialog(const std::string& field_name);
  // Whether the dialog has something to configure: a name the frame's
  // customisation is kept under and a settings store to keep it in.
  bool CanConfigure() const;
  IMethodFrameHost* Host() const;
  ComPtr<IFieldsAdapter> FieldsAdapter() const;

  // Makes the personalisation dialog (null when it cannot be made); by
  // default the outside library "quenmirab.dll".
  using TDialogFactory = std::function<ComPtr<IPersonalizationDialog>()>;
  static TDialogFactory& DialogFactory();

private:
  class THost;
  void OpenExtension(const std::string& file, const std::string& transaction, bool tell_failure);
  void ReadCustomisation(TMethodViewCustomizer& customizer, ISettingsStore* store);
  // The name the customisation is kept under: the view's structure name, else its method's path.
  std::string CustomisationName() const;
  void ApplyCustomisation(TMethodViewCustomizer& customizer);
  void CreateEditorDocument(TCustomEditorItem* item, TWinControl* parent, TControl*& control);
  struct TEditorRequest;
  static void EditorModuleOpened(void* user_data, const char* text, uint8_t status, int32_t progress, void** obj);
  // The end of an editor module's opening: the item of that file, while its
  // container still stands, gets the editor object of its field; without
  // one the clerk is told why (`why`: the library's reason when no module
  // object was made).
  void EditorModuleLoaded(const std::string& file, TdmDocument* container, ComPtr<IInterface> made,
                          const std::string& why);
  TExtendedFrame& frame_;
  std::vector<std::unique_ptr<TEditorRequest>> requests_;
  std::vector<ComPtr<IMethodFrameExtensionHandler>> handlers_;
  ComPtr<THost> host_;
};
