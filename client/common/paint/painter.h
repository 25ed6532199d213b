#pragma once
// The painter and style layer: every painted control asks for the painter of
// its class and names the part to draw; the painter draws it as the current
// style wants. The style here is built in (the default style, which draws
// every part the controls ask for); a style file, when there is one, only
// changes the default style's colours: it is read as data, never run.
//
// Resolution of a control's painter: the cache by the control's class name;
// then the nearest parent that is a painter itself; then the style by an
// override name or by the class name and its ancestors' names; then an
// optional fallback; then the simple painter (a white box with a dotted
// border). The answer is cached under the control's class name, weakly, so
// the cache never keeps a painter alive.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"
#include "platform/com/interface.h"
#include "platform/vcl/canvas.h"
#include "server/common/base/COM.h"
#include "server/common/support/GHash.h"

// The device context painters draw on; null when only measuring.
using TPaintDC = TCanvas*;

class IPainter : public IInterface {
public:
  static constexpr TGUID IID{0xED1DEA11, 0x261F, 0x4154, {0x90, 0xF9, 0xC5, 0xCC, 0xA8, 0x7E, 0x63, 0x77}};
  virtual void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) = 0;
  virtual void Measure(IControl* control, TPaintDC dc, const char* part, TRect& rect, IInterface* data) = 0;
  virtual bool QueryFlag(IControl* control, const char* name) = 0;
};

class IPainterImage : public IInterface {
public:
  static constexpr TGUID IID{0x465F43FC, 0x0304, 0x4747, {0xB5, 0x3D, 0x7D, 0x26, 0x35, 0x0B, 0x00, 0x4B}};
  virtual void LoadFromResource(void* module, const char* resource_name) = 0;
  virtual void Draw(TPaintDC dc, const TRect& rect) = 0;
};

class IPaintManager : public IInterface {
public:
  static constexpr TGUID IID{0x4D396134, 0x0FC9, 0x4EF9, {0x8F, 0x57, 0xF7, 0x9A, 0x10, 0x59, 0x33, 0x8F}};
  virtual void CreateImage(ComPtr<IPainterImage>& out) = 0;
  virtual void GetPainter(const std::string& class_name, ComPtr<IPainter>& out) = 0;
};

// What a control with a text tells its painter.
class ITextControl : public IInterface {
public:
  static constexpr TGUID IID{0x420F8572, 0x11E2, 0x4C5E, {0xB5, 0x4B, 0xFB, 0x4A, 0x64, 0x07, 0x13, 0x59}};
  virtual std::string GetText() = 0;
  virtual int32_t GetAlignment() = 0;  // TAlignment
};

enum TAlignment : int32_t { taLeftJustify, taRightJustify, taCenter };

// A counted object that painters take part in (weak references need it).
class TPainterObject : public TCOMObject, public IPainter {
public:
  using TCOMObject::TCOMObject;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPainter)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void Measure(IControl*, TPaintDC, const char*, TRect&, IInterface*) override {}
  bool QueryFlag(IControl*, const char*) override { return false; }
};

// A white box with a dotted black border; measures nothing, answers no flag.
class TSimplePainter : public TPainterObject {
public:
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override;
};

class TSimplePainterImage : public TCOMObject, public IPainterImage {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPainterImage)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void LoadFromResource(void*, const char*) override {}
  void Draw(TPaintDC, const TRect&) override {}
};

// One simple painter for every class name.
class TSimplePaintManager : public TCOMObject, public IPaintManager {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPaintManager)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateImage(ComPtr<IPainterImage>& out) override;
  void GetPainter(const std::string& class_name, ComPtr<IPainter>& out) override;

private:
  ComPtr<IPainter> painter_;
};
// The process-wide simple style, made on first use.
ComPtr<IPaintManager> SimplePaintManager();

// A painter class that a control may name as its fallback.
using TPainterFactory = ComPtr<IPainter> (*)();

class TPainterHolder {
public:
  explicit TPainterHolder(IPainter* painter);
  ~TPainterHolder();
  ComPtr<IPainter> Painter() const;  // null once the painter has gone

private:
  ComPtr<TCOMWeakRef> ref_;
  // A control that paints its children: watched by free notification.
  std::unique_ptr<TComponentReference> control_;
  IPainter* control_painter_ = nullptr;
};

struct TPainterlib {
  std::string FileName;
  ComPtr<TCOMWeakRef> Manager;
  ComPtr<IPaintManager> Keep;  // a style lives as long as the manager
};

class TPaintManager {
public:
  TPaintManager();
  ~TPaintManager();
  TPaintManager(const TPaintManager&) = delete;
  TPaintManager& operator=(const TPaintManager&) = delete;

  // Loads the style once; a failed load is not retried.
  void LoadStyles();
  ComPtr<IPainter> GetPainter(TControl* control, TPainterFactory fallback = nullptr, std::string_view class_name = {});
  // Null when no style knows the name (a miss is not cached).
  ComPtr<IPainter> GetPainterByName(std::string_view name);
  ComPtr<IPainterImage> CreateImage();

  // Uses `manager` as the style from now on (tests; a host with its own).
  void SetStyle(ComPtr<IPaintManager> manager, std::string_view file_name);
  const std::vector<std::unique_ptr<TPainterlib>>& Styles() const { return styles_; }
  int CacheCount() const { return cache_.Count(); }
  IPainter* DefaultPainter() const { return default_painter_.get(); }

private:
  void Cache(std::string_view key, IPainter* painter);
  TObjectHashList<TPainterHolder> cache_{1000};
  std::vector<std::unique_ptr<TPainterlib>> styles_;
  ComPtr<IPainter> default_painter_;
};

// The process-wide manager, made on first use.
TPaintManager& PaintManager();
// Drops the manager (its cache and style) and the simple style; the next use
// makes them again.
void DonePaintManager();

ComPtr<IPainter> GetControlPainter(TControl* control);
ComPtr<IPainter> GetControlPainterEx(TControl* control, TPainterFactory fallback, std::string_view class_name);
ComPtr<IPainter> GetPainterByClassName(std::string_view class_name);
ComPtr<IPainterImage> CreatePainterImage();
ComPtr<IControl> ControlAsIControl(TControl* control);

// Class names of the controls and their ancestors, for the style's answer by
// an ancestor's name ("TdmPanel" is drawn as "TdmCustomPanel" when the style
// knows no "TdmPanel"). Empty for the root.
std::string ParentClassName(std::string_view class_name);
// The names of the control's classes, its own first, up to TControl.
std::vector<std::string> ClassChain(const TControl& control);
void RegisterClassParent(std::string_view class_name, std::string_view parent);

// The style file: "metro.stl" in the host program's folder, by full path (no
// folder listing, no other name). Its lines "Name=$BBGGRR" set colours of the
// default style; anything else in it is ignored.
std::string StyleFileName();
