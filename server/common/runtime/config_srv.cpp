/*
 * Reads the calling user's configuration parameters from the ERP, keeps the rows in a recordset
 * and answers typed lookups from them. The lookups go through Find, which scans the held rows,
 * loads a missing name on its own and leaves the match in current_, from where the getters convert
 * it. Names already read are remembered, so a later load adds rows just for new ones. GetConfigSrv
 * shares one instance per call context and library module. Loading needs a current context and
 * input.
 */
#include "server/common/runtime/config_srv.h"

#include <algorithm>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvRecordsetImpl.h"

namespace {

const char kParamsType[] = "quintaris.confs_usuario.params";
const char kErrorPrefix[] = "Erro em ConfigSrv.\r\n";
// The result columns of the ERP method, in the order of the parameter rows.
struct TColumn {
  const char* Name;
  char Letter;  // texts of any length, integers
};
// Serves twice: ParamsDefinitions builds the held rows from it and DoLoad copies these columns, so
// a column added here is also requested from the command's result.
const TColumn kColumns[] = {{"PARAM_NAME", 'A'},  {"PARAM_VALUE", 'A'}, {"PARAM_VALUE_DATA", 'A'},
                            {"PARAM_VTYPE", 'N'}, {"PARAM_LEVEL", 'N'}, {"CONFIGURACAO", 'N'}};

std::unique_ptr<TORVSymbolDefs> ParamsDefinitions() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = kParamsType;
  for (const TColumn& column : kColumns) {
    TORVSymbolDef* d = defs->AddSymbol(column.Name);
    d->TypeLetter = column.Letter;
    d->Size = 0;
  }
  // Comes after the last AddSymbol so that it covers all the columns.
  defs->Rebuild();
  return defs;
}

// Only a null value gives def; converting anything else is left to AsInteger.
int IntOf(const Variant& v, int def) { return v.IsClear() ? def : v.AsInteger(); }

// Characters a parameter name can hold: letters (also accented ones),
// digits, "_", ".", "-", blanks and the apostrophe, which is doubled when
// quoted. Anything else (a comma, a parenthesis, a control character) could
// change how the ERP method reads the list and is refused.
bool IsParamNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '.' || c == '-' || c == ' ' || c == '\'') return true;
  // In Latin-1 the accented letters fill 0xC0 to 0xFF except for the multiplication sign 0xD7 and
  // the division sign 0xF7. The parameter must stay unsigned, as a signed char would make these
  // bytes negative and fail the range test.
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

// The ERP method reads PARAMS as a text of quoted, upper-cased names joined by
// commas: 'A','B'.
std::string QuotedNameList(const std::vector<std::string>& names) {
  // For the names ab and d'x the result is 'AB','D''X'. An empty list gives an empty text, which
  // DoLoad avoids by leaving PARAMS out.
  std::string list;
  for (const std::string& name : names) {
    // One refused character rejects the whole list; DoLoad turns the exception into an output
    // message and a false result.
    for (unsigned char c : name)
      if (!IsParamNameChar(c)) throw Exception("Nome de par\xE2metro inv\xE1lido: " + name);
    if (!list.empty()) list += ',';
    list += '\'';
    for (char c : AnsiUpperCase(name)) {
      if (c == '\'') list += '\'';
      list += c;
    }
    list += '\'';
  }
  return list;
}

void AddOutputMessage(const std::string& text) {
  // Without a current output the message is dropped silently.
  if (ComPtr<IorvOutput> output = CurrentOutput()) output->AddMessage(0, text);
}

}  // namespace

TConfigSrv::TConfigSrv() : rows_(std::make_unique<TorvRecordset>()) {
  rows_->SetDefinitions(ParamsDefinitions());
  rows_->SetAppendOnly(true);
  // PARAM_VALUE_DATA can hold a whole stored recordset, which GetData loads back from the text.
  rows_->SetKeepLongValues(true);
}

TConfigSrv::~TConfigSrv() = default;

bool TConfigSrv::Load(const std::string& object_name) { return DoLoad(object_name, nullptr); }

bool TConfigSrv::LoadParams(const std::vector<std::string>& names) { return DoLoad({}, &names); }

// A null or empty names list means no restriction by name, and an empty object_name leaves that
// argument out. Everything runs inside the try block, so a missing call context also ends as a
// message and false instead of an exception.
bool TConfigSrv::DoLoad(const std::string& object_name, const std::vector<std::string>* names) {
  try {
    ComPtr<IorvContext> context = CurrentContext();
    ComPtr<IorvInput> input = CurrentInput();
    if (!context || !input) throw Exception("ConfigSrv used outside a server call");
    ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
    cmd->SetParam("LOCAL", input->GetLocal());
    cmd->SetParam("USERNAME", input->GetUserName());
    cmd->SetParam("GROUPNAME", input->GetGroupName());
    cmd->SetParam("MERGE", true);
    // Optional arguments are appended together with their binding, so the statement names just
    // what was set. With one name and no object it ends in ",MERGE=:MERGE,PARAMS=:PARAMS)".
    std::string statement =
        "#Call quintaris.confs_usuario.LerParam(LOCAL=:LOCAL,USERNAME=:USERNAME,GROUPNAME=:GROUPNAME,MERGE=:MERGE";
    if (!object_name.empty()) {
      cmd->SetParam("OBJECT_NAME", object_name);
      statement += ",OBJECT_NAME=:OBJECT_NAME";
    }
    object_name_ = object_name;
    if (names && !names->empty()) {
      // Bound as a text, never spliced into the statement.
      cmd->SetParam("PARAMS", QuotedNameList(*names));
      statement += ",PARAMS=:PARAMS";
    }
    statement += ")";
    cmd->Run(statement);

    // Names are collected here and merged after the loop because one name may come in several
    // rows. Adding each name to loaded_names_ at once would drop its second and later rows.
    std::vector<std::string> noted;
    for (cmd->First(); !cmd->Eof(); cmd->Next()) {
      std::string name = cmd->GetText("PARAM_NAME");
      // Rows of this name are already held from an earlier load; taking them again would duplicate
      // them.
      if (loaded_names_.count(name)) continue;
      rows_->Append();
      rows_->SetFieldValue("PARAM_NAME", name);
      for (const TColumn& column : kColumns) {
        // Columns are read by name: the method's column order is its own.
        std::string_view n = column.Name;
        if (n == "PARAM_NAME") continue;
        rows_->SetFieldValue(n, n == "PARAM_VALUE_DATA" ? Variant(cmd->GetText(column.Name))
                                                        : cmd->GetValueByName(column.Name));
      }
      rows_->PostAppended();
      noted.push_back(std::move(name));
    }
    loaded_names_.insert(noted.begin(), noted.end());
    // Set even when the result had no rows, since it records a successful load and not a found
    // parameter.
    loaded_ = true;
    rows_->First();
    return true;
  } catch (const std::exception& e) {
    // With loaded_ false, Exists answers false without a lookup, and the next Find that misses
    // current_ loads before it scans.
    loaded_ = false;
    object_name_.clear();
    AddOutputMessage(kErrorPrefix + std::string(e.what()));
    return false;
  }
}

// Adds to current_ without resetting it, so Find must clear it first. Each matching row overwrites
// the one before, so the last one visited decides the value, while LargestLevel keeps the maximum:
// levels 3 and then 1 leave Level 1 and LargestLevel 3.
bool TConfigSrv::Scan(const std::string& name) {
  ForEachHeldRow(*rows_, [&] {
    if (!SameText(VarToStr(rows_->FieldValue("PARAM_NAME")), name)) return;
    current_.Found = true;
    current_.Name = name;
    current_.Level = IntOf(rows_->FieldValue("PARAM_LEVEL"), -1);
    current_.Configuracao = IntOf(rows_->FieldValue("CONFIGURACAO"), -1);
    current_.VType = IntOf(rows_->FieldValue("PARAM_VTYPE"), -1);
    Variant value = rows_->FieldValue("PARAM_VALUE");
    // Just one of Value and ValueData is filled, and PARAM_VALUE wins. A parameter with a plain
    // value therefore gives no data in GetData.
    if (VarHasValue(value)) {
      current_.Value = value;
      current_.ValueData.clear();
    } else {
      current_.Value = Variant();
      current_.ValueData = VarToStr(rows_->FieldValue("PARAM_VALUE_DATA"));
    }
    current_.LargestLevel = std::max(current_.LargestLevel, current_.Level);
  });
  return current_.Found;
}

bool TConfigSrv::Find(const std::string& raw_name) {
  std::string name = AnsiUpperCase(raw_name);
  // Repeated lookups of the same found name skip the scan. A miss is not kept, so asking again for
  // an unknown name queries the ERP again.
  if (current_.Found && SameText(name, current_.Name)) return true;
  current_ = {};
  if (!loaded_) LoadParams({name});
  if (!Scan(name)) {
    // The earlier loads may have covered other names or another object, so a miss gets a load of
    // its own before it counts as not found.
    LoadParams({name});
    Scan(name);
  }
  return current_.Found;
}

ComPtr<IString> TConfigSrv::GetObjectName() { return NewString(object_name_); }

// Never starts the first load itself, but once something is loaded Find may still fetch a missing
// name.
bool TConfigSrv::Exists(const std::string& name) { return loaded_ && Find(name); }

bool TConfigSrv::HasValue(const std::string& name) {
  return Find(name) && (VarHasValue(current_.Value) || !current_.ValueData.empty());
}

void TConfigSrv::Clear() {
  rows_->Clear();
  // Must go together with the rows: names left here would make the next load skip the rows just
  // dropped.
  loaded_names_.clear();
  loaded_ = false;
  current_ = {};
}

bool TConfigSrv::HasPlainValue(const std::string& name) { return Find(name) && VarHasValue(current_.Value); }

// Leaves text untouched when it answers false.
bool TConfigSrv::ValueText(const std::string& name, std::string& text) {
  if (!HasPlainValue(name)) return false;
  text = VarToStr(current_.Value);
  return true;
}

void TConfigSrv::ConversionError(const std::string& name) {
  AddOutputMessage(kErrorPrefix + std::string("Convers\xE3o inv\xE1lida para campo ") + name + ".");
}

// Runs a getter; a conversion that fails gives the default and a message.
template <class T, class F>
T TConfigSrv::Converted(const std::string& name, T def, F read) {
  try {
    return read();
  } catch (const std::exception&) {
    ConversionError(name);
    return def;
  }
}

std::string TConfigSrv::GetString(const std::string& name, const std::string& def) {
  return Converted(name, def, [&] {
    std::string text;
    if (ValueText(name, text)) return text;
    // ValueText has already run Find, so current_ belongs to this name or is empty.
    return current_.Found && !current_.ValueData.empty() ? current_.ValueData : def;
  });
}

ComPtr<IString> TConfigSrv::GetStringIntf(const std::string& name, IString* def) {
  return NewString(GetString(name, def ? IStringToStr(ComPtr<IString>(def)) : std::string()));
}

bool TConfigSrv::GetBool(const std::string& name, bool def) {
  return Converted(name, def, [&] {
    std::string text;
    if (!ValueText(name, text)) return def;
    // Only the exact texts "F" and "0" are false; "f" or "N" would count as true.
    return text != "F" && text != "0";
  });
}

double TConfigSrv::GetFloat(const std::string& name, double def) {
  return Converted(name, def, [&] {
    std::string text;
    if (!ValueText(name, text)) return def;
    const char separator = GetDecimalSeparator();
    // Both marks become the active separator, so "12.5" and "12,5" read alike. Texts must not
    // carry grouping marks: "1.234,5" would end up with two separators.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '.' || c == ','; }, separator);
    return StrToFloat(text);
  });
}

int TConfigSrv::GetInt(const std::string& name, int def) {
  return Converted(name, def, [&] { return HasPlainValue(name) ? current_.Value.AsInteger() : def; });
}

double TConfigSrv::GetFloatValue(const std::string& name, double def) {
  // Converts the variant directly, without the separator handling of GetFloat.
  return Converted(name, def, [&] { return HasPlainValue(name) ? current_.Value.AsFloat() : def; });
}

// Does not go through Converted, so a failure here reaches the caller as an exception. An unknown
// parameter or one without value data gives an empty pointer.
ComPtr<IorvData> TConfigSrv::GetData(const std::string& name) {
  if (!Find(name) || current_.ValueData.empty()) return {};
  auto rs = std::make_unique<TorvRecordset>();
  rs->LoadFromString(current_.ValueData);
  // The literal is split because a hexadecimal escape takes all following hex digits and would
  // swallow the "d".
  if (rs->FieldCount() == 0) throw Exception("Conte\xFA" "do do par\xE2metro " + name + " inv\xE1lido.");
  // The unique_ptr frees the recordset if loading or the check throws; release hands it on only
  // after both have passed.
  return ComPtr<IorvData>(RecordsetData(rs.release(), true));
}

int TConfigSrv::GetVType(const std::string& name) { return Find(name) ? current_.VType : -1; }

// INT_MAX stands for not found, while -1 means the row exists with a null level.
int TConfigSrv::GetLevel(const std::string& name) { return Find(name) ? current_.Level : INT_MAX; }

int TConfigSrv::GetLargestLevel(const std::string& name) { return Find(name) ? current_.LargestLevel : INT_MAX; }

int TConfigSrv::GetConfiguracao(const std::string& name) { return Find(name) ? current_.Configuracao : INT_MAX; }

ComPtr<IConfigSrv> GetConfigSrv() {
  ComPtr<IorvContext> context = CurrentContext();
  if (!context) throw Exception("ConfigSrv used outside a server call");
  // The module handle in the key gives each library its own instance within a shared context.
  const std::string key = "orvFramework.ConfigSrv." + std::to_string(LibraryModuleHandle());
  if (auto existing = Supports<IConfigSrv>(context->GetObject(key))) return existing;
  ComPtr<IConfigSrv> created(new TConfigSrv);
  // Later calls in this context find the object here, along with the rows it has already loaded.
  context->SetObject(key, ComPtr<IInterface>(created));
  return created;
}
