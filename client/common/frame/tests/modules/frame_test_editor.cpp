// A custom editor module built for the tests and the demo (LIBNAME
// "TestEditor", the file TestEditor.mfe.so): for a field it makes a screen
// with a caption line and a memo holding the field's text, on a pale yellow
// ground. The memo's text is what it loads and saves through the editor
// data interface. For a field named FALHA it raises instead of making one.
#include <string>

#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/custom_editors.h"
#include "client/common/library/ClientLibrary.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/memo.h"

namespace {

// The ground of the editor, picked out by the screenshot test (BGR).
constexpr TColor kEditorGround = TColor(0xCCFFFF);

std::string ReadAll(COM::IStream* data) {
  std::string text;
  if (!data) return text;
  char buffer[4096];
  while (int32_t n = data->Read(buffer, sizeof buffer)) {
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

class TTestEditorScreen : public TDMBase, public ICustomEditorData {
public:
  TTestEditorScreen() {
    SetName("TestEditorScreen");
    SetColor(kEditorGround);
    caption_ = new TLabel(this);
    caption_->SetName("Titulo");
    caption_->SetBounds(8, 6, 300, 18);
    caption_->SetCaption("Editor de teste");
    caption_->SetParent(this);
    memo_ = new TCustomMemo(this);
    memo_->SetName("Texto");
    memo_->SetBounds(8, 28, 300, 80);
    memo_->SetParent(this);
  }
  std::string ClassName() const override { return "TestEditorScreen"; }

  HRESULT QueryInterface(const TGUID& iid, void** obj) override { return TDMBase::QueryInterface(iid, obj); }
  int32_t AddRef() override { return TDMBase::AddRef(); }
  int32_t Release() override { return TDMBase::Release(); }

  void LoadData(const char* definition, COM::IStream* data) override {
    definition_ = definition ? definition : "";
    memo_->SetText(ReadAll(data));
  }
  void SaveData(const char*, COM::IStream* data) override {
    const std::string text = memo_->Text();
    if (data) data->Write(text.data(), static_cast<int32_t>(text.size()));
  }
  void SetHostFrame(IInterface* host) override { has_host_ = host != nullptr; }
  void CommitData() override {}
  void RefreshData() override {}

protected:
  bool QueryOwn(const TGUID& iid, void** obj) override {
    if (iid == ICustomEditorData::IID) {
      *obj = static_cast<ICustomEditorData*>(this);
      AddRef();
      return true;
    }
    return TDMBase::QueryOwn(iid, obj);
  }
  bool ExecuteCommand() override { return true; }

private:
  TLabel* caption_;
  TCustomMemo* memo_;
  std::string definition_;
  bool has_host_ = false;
};

// Makes the editor screen for a field inside the frame's container.
class TTestEditors : public TCOMObject, public ICustomEditor {
public:
  using TCOMObject::TCOMObject;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ICustomEditor)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateEditor(const char* field, IFrame* container, ComPtr<IInterface>& out) override {
    out = nullptr;
    if (field && std::string(field) == "FALHA") throw Exception("O editor de teste recusa FALHA");
    ComPtr<IDocumentFactory> factory = Supports<IDocumentFactory>(CreateDocumentFactory(nullptr));
    if (!factory) return;
    ComPtr<IDocument> document;
    factory->CreateDocument(container, "TestEditorScreen", document);
    out = document;
  }
};

ComPtr<IorvObject> CreateTestEditors(const ComPtr<IInterface>& owner) {
  return CreateCOMObject<TTestEditors>(owner);
}

void RegisterEditor() {
  RegisterDMClass<TTestEditorScreen>("TestEditorScreen");
  RegisterClassObject(ICustomEditor::IID, &CreateTestEditors);
}

__attribute__((constructor)) void LoadLibrary() { StartClientLibrary({{"TestEditor", RegisterEditor, nullptr}}); }
__attribute__((destructor)) void UnloadLibrary() { StopClientLibrary(); }

}  // namespace

ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()
