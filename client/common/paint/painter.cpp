/*
 * Finds the object that draws a control and remembers the answer under the control's class name.
 * GetControlPainter and its relatives forward to one process-wide TPaintManager, which makes sure
 * a style is loaded before it looks anything up. The style is asked by name, first along the
 * control's C++ classes and then along a table of parent names. Cache entries do not own their
 * painters, so a style, the default painter member or a living control must do so.
 * DonePaintManager destroys the manager, so a reference taken from PaintManager() must not be kept
 * across it.
 */
#include "client/common/paint/painter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <typeinfo>

#include "client/common/paint/default_style.h"
#include "platform/rtl/host_program.h"

// --- simple style ----------------------------------------------------------------

void TSimplePainter::Paint(IControl*, TPaintDC dc, const char*, const TRect& rect, IInterface*) {
  if (!dc) return;
  // The canvas belongs to the caller, so its brush and pen are put back after the box is drawn.
  TBrush brush = dc->Brush();
  TPen pen = dc->Pen();
  dc->Brush() = {clWhite, bsSolid};
  dc->Pen() = {clBlack, psDot, 1};
  dc->Rectangle(rect);
  dc->Brush() = brush;
  dc->Pen() = pen;
}

void TSimplePaintManager::CreateImage(ComPtr<IPainterImage>& out) {
  out = ComPtr<IPainterImage>(CreateCOMObject<TSimplePainterImage>());
}

void TSimplePaintManager::GetPainter(const std::string&, ComPtr<IPainter>& out) {
  // The manager keeps the painter it made, so weak cache entries for it stay valid as long as this
  // manager lives.
  if (!painter_) painter_ = ComPtr<IPainter>(CreateCOMObject<TSimplePainter>());
  out = painter_;
}

namespace {
ComPtr<IPaintManager>& SimpleManagerSlot() {
  static ComPtr<IPaintManager> slot;
  return slot;
}
std::unique_ptr<TPaintManager>& ManagerSlot() {
  static std::unique_ptr<TPaintManager> slot;
  return slot;
}
}  // namespace

ComPtr<IPaintManager> SimplePaintManager() {
  auto& slot = SimpleManagerSlot();
  if (!slot) slot = ComPtr<IPaintManager>(CreateCOMObject<TSimplePaintManager>());
  return slot;
}

// --- TPaintManager ---------------------------------------------------------------

TPainterHolder::TPainterHolder(IPainter* painter) {
  // A painter that is also a component is not kept alive by counting, so its destruction is
  // watched through a component reference. Other painters get a COM weak reference.
  if (auto* c = dynamic_cast<TComponent*>(painter)) {
    control_ = std::make_unique<TComponentReference>(c);
    control_painter_ = painter;
  } else {
    ref_ = TCOMWeakRef::Create(painter);
  }
}

TPainterHolder::~TPainterHolder() = default;

ComPtr<IPainter> TPainterHolder::Painter() const {
  // The raw pointer may dangle once the component has gone, so the reference is tested before the
  // pointer is wrapped.
  if (control_) return control_->Component() ? ComPtr<IPainter>(control_painter_) : nullptr;
  return ref_->Get<IPainter>();
}

// Held strongly here because the cache, which may store this painter for many classes, holds it
// only weakly.
TPaintManager::TPaintManager() : default_painter_(CreateCOMObject<TSimplePainter>()) {}

TPaintManager::~TPaintManager() = default;

void TPaintManager::LoadStyles() {
  // A filled list means a style is in place. That includes one given to SetStyle, which the
  // built-in style therefore never replaces.
  if (!styles_.empty()) return;
  auto lib = std::make_unique<TPainterlib>();
  lib->FileName = StyleFileName();
  // The built-in style, with the colours the file sets when there is one.
  ComPtr<IPaintManager> manager = CreateDefaultPaintManager(ReadStyleColors(lib->FileName));
  if (!manager) manager = SimplePaintManager();
  lib->Manager = TCOMWeakRef::Create(manager.get());
  // Manager is only a weak reference; without Keep the style would die when the local pointer goes
  // out of scope.
  lib->Keep = manager;
  styles_.push_back(std::move(lib));
}

void TPaintManager::SetStyle(ComPtr<IPaintManager> manager, std::string_view file_name) {
  // Cached answers came from the old style, so they go before the new one is installed.
  cache_.Clear();
  styles_.clear();
  auto lib = std::make_unique<TPainterlib>();
  lib->FileName = file_name;
  lib->Manager = TCOMWeakRef::Create(manager.get());
  lib->Keep = manager;
  styles_.push_back(std::move(lib));
}

void TPaintManager::Cache(std::string_view key, IPainter* painter) {
  // The first entry for a key stays; a later painter for the same key is ignored.
  if (!cache_.Exists(key)) cache_.Add(key, new TPainterHolder(painter));
}

ComPtr<IPainter> TPaintManager::GetPainter(TControl* control, TPainterFactory fallback, std::string_view class_name) {
  LoadStyles();
  if (!control) return default_painter_;
  std::string key = control->ClassName();
  if (TPainterHolder* h = cache_.Find(key)) return h->Painter();
  ComPtr<IPainter> result;
  for (TControl* p = control->Parent(); p && !result; p = p->Parent()) result = ComponentInterface<IPainter>(p);
  if (!result) {
    // An override name replaces the whole search by class: if no style knows it, the next step is
    // the fallback, not the ancestors.
    if (!class_name.empty()) {
      result = GetPainterByName(class_name);
    } else {
      // The control's own class chain first, so no class is left out; then the
      // platform's intermediate classes that have no class of their own here.
      for (const std::string& name : ClassChain(*control)) {
        if (result) break;
        result = GetPainterByName(name);
      }
      // For "TdmSplitter" the table gives "TSplitter", "TGraphicControl", "TControl" and so on up
      // to "TObject", whose parent is empty and ends the loop.
      for (std::string name = key; !name.empty() && !result; name = ParentClassName(name)) result = GetPainterByName(name);
    }
  }
  if (!result && fallback) result = fallback();
  if (!result) result = default_painter_;
  // When the style knew the class name itself, GetPainterByName has already stored it and this
  // does nothing. It matters for answers from a parent, an ancestor's name, the fallback or the
  // default.
  Cache(key, result.get());
  return result;
}

ComPtr<IPainter> TPaintManager::GetPainterByName(std::string_view name) {
  LoadStyles();
  // This is the same cache GetPainter fills, so a name can return the answer stored for a control
  // of that class.
  if (TPainterHolder* h = cache_.Find(name)) return h->Painter();
  std::string n(name);
  for (const auto& lib : styles_) {
    ComPtr<IPaintManager> m = lib->Manager->Get<IPaintManager>();
    if (!m) continue;
    ComPtr<IPainter> p;
    m->GetPainter(n, p);
    if (p) {
      Cache(name, p.get());
      return p;
    }
  }
  return nullptr;
}

ComPtr<IPainterImage> TPaintManager::CreateImage() {
  LoadStyles();
  ComPtr<IPainterImage> image;
  // LoadStyles leaves at least one entry, so front() is valid. The image stays null if the style's
  // manager has gone.
  if (ComPtr<IPaintManager> m = styles_.front()->Manager->Get<IPaintManager>()) m->CreateImage(image);
  return image;
}

TPaintManager& PaintManager() {
  auto& slot = ManagerSlot();
  if (!slot) slot = std::make_unique<TPaintManager>();
  return *slot;
}

void DonePaintManager() {
  ManagerSlot().reset();
  SimpleManagerSlot() = nullptr;
}

ComPtr<IPainter> GetControlPainter(TControl* control) { return PaintManager().GetPainter(control); }

ComPtr<IPainter> GetControlPainterEx(TControl* control, TPainterFactory fallback, std::string_view class_name) {
  return PaintManager().GetPainter(control, fallback, class_name);
}

ComPtr<IPainter> GetPainterByClassName(std::string_view class_name) {
  return PaintManager().GetPainterByName(class_name);
}

ComPtr<IPainterImage> CreatePainterImage() { return PaintManager().CreateImage(); }

ComPtr<IControl> ControlAsIControl(TControl* control) {
  if (!control) return nullptr;
  return ComPtr<IControl>(new TControlAdapter(control));
}

// --- class names -----------------------------------------------------------------

std::vector<std::string> ClassChain(const TControl& control) {
  std::vector<std::string> names;
  // typeid on a reference gives the object's real class, not TControl. The loop then follows the
  // compiler's own type records from each class to its first base, and ends at TControl or at a
  // class without bases.
  const std::type_info* type = &typeid(control);
  while (type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, not
    // delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    std::string n = status == 0 && name ? name.get() : type->name();
    // Classes of the system are named plainly; a local class keeps its last part.
    if (size_t colon = n.rfind("::"); colon != std::string::npos) n.erase(0, colon + 2);
    names.push_back(n);
    if (*type == typeid(TControl)) break;
    // The first base is the class the control is built on (the others are interfaces).
    if (auto* si = dynamic_cast<const abi::__si_class_type_info*>(type)) type = si->__base_type;
    else if (auto* vmi = dynamic_cast<const abi::__vmi_class_type_info*>(type); vmi && vmi->__base_count > 0)
      type = vmi->__base_info[0].__base_type;
    else type = nullptr;
  }
  return names;
}

namespace {
// The transparent comparison lets ParentClassName search with a string_view without building a
// string.
std::map<std::string, std::string, std::less<>>& ClassParents() {
  static std::map<std::string, std::string, std::less<>> parents = {
      {"TComponent", "TPersistent"},
      {"TPersistent", "TObject"},
      {"TControl", "TComponent"},
      {"TWinControl", "TControl"},
      {"TGraphicControl", "TControl"},
      {"TCustomControl", "TWinControl"},
      {"TLabel", "TCustomLabel"},
      {"TCustomLabel", "TGraphicControl"},
      {"TScrollingWinControl", "TWinControl"},
      {"TScrollBox", "TScrollingWinControl"},
      {"TSplitter", "TGraphicControl"},
      {"TCustomForm", "TScrollingWinControl"},
      {"TForm", "TCustomForm"},
      {"TCustomEdit", "TWinControl"},
      {"TEdit", "TCustomEdit"},
      {"TCustomPanel", "TCustomControl"},
      {"TBufferedWinControl", "TCustomControl"},
      {"TBackground", "TBufferedWinControl"},
      {"TdmCustomPanel", "TBackground"},
      {"TdmPanel", "TdmCustomPanel"},
      {"TdmScrollBox", "TScrollBox"},
      {"TdmSplitter", "TSplitter"},
      {"TFlatEdit", "TEdit"},
      {"TFlatCheckBox", "TCustomControl"},
      {"TCustomLinkList", "TCustomControl"},
      {"TLinkList", "TCustomLinkList"},
      {"TLinkButton", "TCustomLinkList"},
      {"TWizardHeader", "TCustomLinkList"},
  };
  return parents;
}
}  // namespace

std::string ParentClassName(std::string_view class_name) {
  auto& m = ClassParents();
  auto it = m.find(class_name);
  return it == m.end() ? std::string() : it->second;
}

// An existing parent is overwritten. Painters already cached are not looked up again, so register
// before the first control of the class asks for one. The parents must not form a ring, as the
// walk in GetPainter ends only at a painter or an empty name.
void RegisterClassParent(std::string_view class_name, std::string_view parent) {
  ClassParents()[std::string(class_name)] = std::string(parent);
}

std::string StyleFileName() { return HostProgramFolder() + "metro.stl"; }
