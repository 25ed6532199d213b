#pragma once
// The host's settings store over the user's registry hive: levels -1 to 2,
// each a key SOFTWARE\KESTRAN\BRAQ\SETTINGS\L<level> with a sub-key per path.
#include <cstdint>
#include <string>

#include "client/common/core/DOM.h"

class TSettingsStore : public ISettingsStore, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISettingsStore)
  ORV_IMPLEMENT_IUNKNOWN_END(ISettingsStore)
  bool OpenKey(int32_t level, const char* path) override;
  void ClearValues() override;
  void WriteText(IString* text) override;
  void ReadText(ComPtr<IString>& text) override;
  void WriteValue(const char* name, IString* value) override;
  void ReadValue(const char* name, ComPtr<IString>& value) override;
  bool ValueExists(const char* name) override;
  void CloseKey(bool commit) override;
  void GetKeyText(ComPtr<IString>& text) override;
  int32_t GetValueCount() override;
  void GetValueName(int32_t index, ComPtr<IString>& name) override;

private:
  std::string key_;
};
