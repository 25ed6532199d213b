#include "client/common/core/settings_store.h"

#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/win/registry.h"
#include "server/common/base/COM.h"

bool TSettingsStore::OpenKey(int32_t level, const char* path) {
  if (level < -1 || level > 2) return false;
  key_ = "SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L" + IntToStr(level) + "\\" + (path ? path : "");
  TRegistry r;
  try {
    return r.OpenKey(key_, true);
  } catch (const Exception&) {
    // Screens open their keys to read them as they open: a hive that cannot
    // be changed reads as empty, and the first write raises saying why.
    return false;
  }
}

void TSettingsStore::ClearValues() {
  TRegistry r;
  if (!r.OpenKey(key_, false)) return;
  for (const auto& name : r.GetValueNames()) r.DeleteValue(name);
}

void TSettingsStore::WriteText(IString* text) {
  TRegistry r;
  r.OpenKey(key_, true);  // raises when the hive cannot be changed
  r.WriteString("", IStringToStr(ComPtr<IString>(text)));
}

void TSettingsStore::ReadText(ComPtr<IString>& text) {
  TRegistry r;
  text = NewString(r.OpenKey(key_, false) ? r.ReadString("") : std::string());
}

void TSettingsStore::WriteValue(const char* name, IString* value) {
  TRegistry r;
  r.OpenKey(key_, true);  // raises when the hive cannot be changed
  r.WriteString(name ? name : "", IStringToStr(ComPtr<IString>(value)));
}

void TSettingsStore::ReadValue(const char* name, ComPtr<IString>& value) {
  TRegistry r;
  value = NewString(r.OpenKey(key_, false) ? r.ReadString(name ? name : "") : std::string());
}

bool TSettingsStore::ValueExists(const char* name) {
  TRegistry r;
  return r.OpenKey(key_, false) && r.ValueExists(name ? name : "");
}

void TSettingsStore::CloseKey(bool) {}  // every write is stored at once

void TSettingsStore::GetKeyText(ComPtr<IString>& text) { text = NewString(key_); }

int32_t TSettingsStore::GetValueCount() {
  TRegistry r;
  return r.OpenKey(key_, false) ? static_cast<int32_t>(r.GetValueNames().size()) : 0;
}

void TSettingsStore::GetValueName(int32_t index, ComPtr<IString>& name) {
  TRegistry r;
  std::vector<std::string> names;
  if (r.OpenKey(key_, false)) names = r.GetValueNames();
  name = NewString(index >= 0 && index < static_cast<int32_t>(names.size()) ? names[index] : std::string());
}
