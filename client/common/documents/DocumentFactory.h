#pragma once
// Screen links, the document factory and the module loader.
//
// A screen link is: target "," library "." class "&" command text, e.g.
// _blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=1. The factory creates a
// registered screen by class name; the loader opens a link: it obtains the
// named library's factory through the object-creation library (which takes
// library names as identifiers and opens modules of the plug-in folder only),
// creates the screen, hands it its command text and tells the notifier. Loads
// finish on the user-interface thread through the instantiator's window.
#include <functional>
#include <string>
#include <string_view>

#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"

// {8181811D-2341-7777-D555-900016263534}
inline constexpr TGUID CLSID_DocumentFactory = IDocumentFactory::IID;
constexpr uint32_t WM_ORV_INSTANTIATE = 5025;
constexpr uint32_t WM_ORV_LOADPROGRESS = 5026;

std::string GetLinkTarget(std::string_view link);
std::string GetObjectPath(std::string_view link);
std::string GetLinkParams(std::string_view link);  // from the "&" on, "&" included
int LinkParamsPos(std::string_view link);           // 1-based position of "&", 0 when absent
// A link in its parts: the library is the object path up to its first ".",
// the class the rest; the command is the text after the first "&".
struct TScreenLink {
  std::string Target, ObjectPath, Library, ClassName, Command;
};
TScreenLink SplitScreenLink(std::string_view link);

// This library's file name without folder and extension (set at start-up).
const std::string& ModuleName();
void InitModuleName();
void DoneModuleName();

class TDocumentFactory : public TCOMObject, public IDocumentFactory {
public:
  using TCOMObject::TCOMObject;
  ~TDocumentFactory() override;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IDocumentFactory)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateDocument(IFrame* site, const char* name, ComPtr<IDocument>& out) override;
};
ComPtr<IorvObject> CreateDocumentFactory(const ComPtr<IInterface>& owner);

struct TLoadInfo;

class TLoader : public TCOMObject, public ILoader {
public:
  using TCOMObject::TCOMObject;
  ~TLoader() override;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ILoader)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void Load(IFrame* site, const char* link, INotifier* notifier) override;
  void Cancel() override;
  void Detach() override;

  bool Pending() const { return pending_ != nullptr; }

private:
  friend struct TInstantiator;
  int32_t request_ = 0;
  TLoadInfo* pending_ = nullptr;
};
ComPtr<IorvObject> CreateLoader(const ComPtr<IInterface>& owner);

// Runs what a module does once it is loaded (making its objects, handing
// them their data) where the loading library called back, nothing of ours
// above: what it raises is told as a failed load and goes no further.
void GuardModuleLoad(const std::function<void()>& work) noexcept;

// Module start and stop: registers the factory and the named loader; the
// instantiator's window goes at stop.
void InitDocumentFactory();
void InitLoader();
void DoneLoader();
