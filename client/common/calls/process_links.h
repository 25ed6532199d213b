#pragma once
// The desktop client's process links: commands it knows for a field name or
// a lookup key, which a frame offers in a field's menu. The host window hands
// out the service (its link service of kind 0); the service answers the
// links of a lookup key (operation 11) or of a field name (operation 7).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/interface.h"
#include "server/common/base/COM.h"

class IProcessLink : public IInterface {
public:
  static constexpr TGUID IID{0x6B1C39E2, 0x7A44, 0x4F0B, {0x9D, 0x31, 0x52, 0x08, 0xC4, 0x6E, 0x1A, 0x77}};
  // 3 and 4 form a link; kinds 3 and 4 open a screen.
  virtual int32_t GetKind() = 0;                           // 3
  virtual void GetIdentifier(ComPtr<IString>& out) = 0;    // 4: what the restriction test names
  virtual void GetCaption(ComPtr<IString>& out) = 0;       // 5: the menu text
  virtual void GetTitle(ComPtr<IString>& out) = 0;         // 6: the opened screen's title
  virtual void GetCommand(ComPtr<IString>& out) = 0;       // 7: the link command

protected:
  ~IProcessLink() = default;
};

class IProcessLinks : public IInterface {
public:
  static constexpr TGUID IID{0x6B1C39E3, 0x7A44, 0x4F0B, {0x9D, 0x31, 0x52, 0x08, 0xC4, 0x6E, 0x1A, 0x77}};
  virtual int32_t GetCount() = 0;                                   // 3
  virtual void GetItem(int32_t index, ComPtr<IProcessLink>& out) = 0;  // 4

protected:
  ~IProcessLinks() = default;
};

class IProcessLinkService : public IInterface {
public:
  static constexpr TGUID IID{0x6B1C39E4, 0x7A44, 0x4F0B, {0x9D, 0x31, 0x52, 0x08, 0xC4, 0x6E, 0x1A, 0x77}};
  ORV_RESERVED(3, 4, 5, 6)
  virtual void GetFieldLinks(const char* field_name, ComPtr<IProcessLinks>& out) = 0;  // 7
  ORV_RESERVED(8, 9, 10)
  virtual void GetKeyLinks(const char* lookup_key, ComPtr<IProcessLinks>& out) = 0;  // 11

protected:
  ~IProcessLinkService() = default;
};

// One link as a host keeps it, and a list of such links as the service hands
// them out.
struct TProcessLinkData {
  int32_t Kind = 0;
  std::string Id, Caption, Title, Command;
};

class TProcessLinkList : public IProcessLinks, public TInterfacedObject {
public:
  explicit TProcessLinkList(std::vector<TProcessLinkData> items) : items_(std::move(items)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IProcessLinks)
  ORV_IMPLEMENT_IUNKNOWN_END(IProcessLinks)
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  void GetItem(int32_t index, ComPtr<IProcessLink>& out) override {
    out = index >= 0 && size_t(index) < items_.size() ? ComPtr<IProcessLink>(new TLink(items_[size_t(index)]))
                                                      : nullptr;
  }

private:
  class TLink : public IProcessLink, public TInterfacedObject {
  public:
    explicit TLink(TProcessLinkData data) : data_(std::move(data)) {}
    ORV_IMPLEMENT_IUNKNOWN_BEGIN
    ORV_IMPLEMENT_IUNKNOWN_ENTRY(IProcessLink)
    ORV_IMPLEMENT_IUNKNOWN_END(IProcessLink)
    int32_t GetKind() override { return data_.Kind; }
    void GetIdentifier(ComPtr<IString>& out) override { out = NewString(data_.Id); }
    void GetCaption(ComPtr<IString>& out) override { out = NewString(data_.Caption); }
    void GetTitle(ComPtr<IString>& out) override { out = NewString(data_.Title); }
    void GetCommand(ComPtr<IString>& out) override { out = NewString(data_.Command); }

  private:
    TProcessLinkData data_;
  };
  std::vector<TProcessLinkData> items_;
};
