// A method-frame extension module built for the tests. Its handler writes
// what the frame calls into a log the tests read through
// FrameTestExtensionLog, and changes a few descriptions: OBS gets another
// caption, CODIGO and QTD are hidden (QTD has a visibility condition, so it
// stays governed by it). Built with ORV_NIL_HANDLER it gives no handler.
#include <string>

#include "client/common/frame/frame_extensions.h"
#include "server/common/base/orvServerObjs.h"

namespace {

std::string g_log;

std::string Narrow(const std::u16string& text) { return FromWide(text); }

std::string NameOf(IFieldAdapter* field) {
  std::u16string name;
  field->GetFieldName(name);
  return Narrow(name);
}

class THandler : public IMethodFrameExtensionHandler, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IMethodFrameExtensionHandler)
  ORV_IMPLEMENT_IUNKNOWN_END(IMethodFrameExtensionHandler)
  void LookupButtonClick(IFieldAdapter* field) override { g_log += "lookup " + NameOf(field) + "\n"; }
  void DescribeField(IFieldAdapter* field) override {
    const std::string name = NameOf(field);
    g_log += "describe " + name + "\n";
    if (name == "OBS") field->SetCaption(ToWide("Observa\xE7\xE3o externa").c_str());
    if (name == "CODIGO" || name == "QTD") field->SetVisible(false);
  }
  void FieldChanged(IFieldAdapter* field) override {
    std::u16string value;
    field->GetAsString(value);
    g_log += "changed " + NameOf(field) + "=" + Narrow(value) + "\n";
  }
  void Apply(IFieldsAdapter* fields) override {
    ComPtr<IFieldAdapter> qtd;
    fields->FieldByName(u"qtd", qtd);
    g_log += "apply QTD=" + std::to_string(qtd->GetAsInteger()) + "\n";
  }
  void FrameReady(IFieldsAdapter* fields) override { g_log += "ready " + std::to_string(fields->GetCount()) + "\n"; }
  void RecordEditorHook(IInterface*) override {}
};

class TExtension : public IMethodFrameExtension, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IMethodFrameExtension)
  ORV_IMPLEMENT_IUNKNOWN_END(IMethodFrameExtension)
  void GetHandler(const char16_t* transaction, ComPtr<IMethodFrameExtensionHandler>& out) override {
    g_log += "handler " + FromWide(transaction ? transaction : u"") + "\n";
#ifdef ORV_NIL_HANDLER
    out = nullptr;
#else
    out = ComPtr<IMethodFrameExtensionHandler>(new THandler);
#endif
  }
};

}  // namespace

ORV_EXPORT bool DLLCreateObject(IInterface*, TGUID class_id, TGUID iid, void** obj) {
  if (!obj) return false;
  *obj = nullptr;
  if (class_id != IMethodFrameExtension::IID) return false;
  ComPtr<TExtension> made(new TExtension);
  return made->QueryInterface(iid, obj) == S_OK;
}

ORV_EXPORT const char* FrameTestExtensionLog() { return g_log.c_str(); }
ORV_EXPORT void FrameTestExtensionClear() { g_log.clear(); }
