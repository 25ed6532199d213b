#pragma once
// The call's configuration parameters (user- and object-specific settings of
// the ERP), loaded on demand from the ERP and shared by every handler of one
// call context.
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/text.h"
#include "platform/rtl/variant.h"
#include "server/common/base/COM.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/recordset/orvRecordset.h"

class IConfigSrv : public IInterface {
public:
  static constexpr TGUID IID{0x69E4572F, 0xE8C4, 0x4B41, {0x92, 0xF3, 0x08, 0x6E, 0xF9, 0x2B, 0x76, 0xDB}};
  // Both loads answer false after reporting the error to the call's output.
  virtual bool Load(const std::string& object_name) = 0;
  virtual bool LoadParams(const std::vector<std::string>& names) = 0;
  virtual ComPtr<IString> GetObjectName() = 0;
  virtual bool Exists(const std::string& name) = 0;
  virtual bool HasValue(const std::string& name) = 0;
  virtual void Clear() = 0;
  virtual ComPtr<IString> GetStringIntf(const std::string& name, IString* def) = 0;
  virtual std::string GetString(const std::string& name, const std::string& def) = 0;
  virtual bool GetBool(const std::string& name, bool def) = 0;
  virtual double GetFloat(const std::string& name, double def) = 0;
  virtual int GetInt(const std::string& name, int def) = 0;
  virtual double GetFloatValue(const std::string& name, double def) = 0;
  virtual ComPtr<IorvData> GetData(const std::string& name) = 0;
  virtual int GetVType(const std::string& name) = 0;           // -1 when not found
  virtual int GetLevel(const std::string& name) = 0;           // INT_MAX when not found
  virtual int GetLargestLevel(const std::string& name) = 0;    // INT_MAX when not found
  virtual int GetConfiguracao(const std::string& name) = 0;    // INT_MAX when not found

protected:
  ~IConfigSrv() = default;
};

class TConfigSrv final : public IConfigSrv, public TInterfacedObject {
public:
  TConfigSrv();
  ~TConfigSrv() override;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IConfigSrv)
  ORV_IMPLEMENT_IUNKNOWN_END(IConfigSrv)

  bool Load(const std::string& object_name) override;
  bool LoadParams(const std::vector<std::string>& names) override;
  ComPtr<IString> GetObjectName() override;
  bool Exists(const std::string& name) override;
  bool HasValue(const std::string& name) override;
  void Clear() override;
  ComPtr<IString> GetStringIntf(const std::string& name, IString* def) override;
  std::string GetString(const std::string& name, const std::string& def) override;
  bool GetBool(const std::string& name, bool def) override;
  double GetFloat(const std::string& name, double def) override;
  int GetInt(const std::string& name, int def) override;
  double GetFloatValue(const std::string& name, double def) override;
  ComPtr<IorvData> GetData(const std::string& name) override;
  int GetVType(const std::string& name) override;
  int GetLevel(const std::string& name) override;
  int GetLargestLevel(const std::string& name) override;
  int GetConfiguracao(const std::string& name) override;

  // The parameter rows read so far.
  TorvRecordset& Rows() { return *rows_; }

private:
  struct TCurrent {
    std::string Name;
    int VType = -1, Level = -1, LargestLevel = -1, Configuracao = -1;
    Variant Value;
    std::string ValueData;
    bool Found = false;
  };
  bool DoLoad(const std::string& object_name, const std::vector<std::string>* names);
  bool Find(const std::string& name);
  bool Scan(const std::string& name);
  // Found with a value (not only value data).
  bool HasPlainValue(const std::string& name);
  // The value's text; false when the parameter has no value.
  bool ValueText(const std::string& name, std::string& text);
  template <class T, class F>
  T Converted(const std::string& name, T def, F read);
  void ConversionError(const std::string& name);

  std::unique_ptr<TorvRecordset> rows_;
  std::string object_name_;
  bool loaded_ = false;
  std::set<std::string, TextLess> loaded_names_;
  TCurrent current_;
};

// The current call context's configuration parameters of this library.
ComPtr<IConfigSrv> GetConfigSrv();
