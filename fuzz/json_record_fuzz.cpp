// Replies of the postal service's REST API into records, the way the gateway
// reads them: whatever the text, JsonToRecord ends in the system's own errors
// or a filled record of every field kind (nested records included), which reads
// back and writes as valid JSON. The helpers the handlers run over reply text
// (IsValidJson, ParseJsonDate, the UTF-8 conversion) see the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "gf_correios_api/JsonRecordSerializer.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetImpl.h"

namespace {

struct TFieldSpec {
  const char* Name;
  char Letter;
  int Size;
  int Decimals;
};

void AddFields(TORVSymbolDefs& defs, std::initializer_list<TFieldSpec> fields) {
  for (const TFieldSpec& f : fields) {
    TORVSymbolDef* s = defs.AddSymbol(f.Name);
    s->TypeLetter = f.Letter;
    s->Size = static_cast<uint16_t>(f.Size);
    s->Decimals = static_cast<uint8_t>(f.Decimals);
  }
}

// A reply record with a field of every kind and a list of nested records.
ComPtr<IorvWriteData> NewReply() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->LibraryName = "FUZZ";
  defs->TypeName = "FUZZ.JSON.REPLY";
  AddFields(*defs, {{"texto", 'A', 20, 0},
                    {"memo", 'A', 0, 0},
                    {"inteiro", 'N', 0, 0},
                    {"valor", 'N', 0, 2},
                    {"seq", '+', 0, 0},
                    {"ok", 'B', 0, 0},
                    {"dia", 'D', 0, 0},
                    {"hora", 'T', 0, 0},
                    {"momento", 'H', 0, 0},
                    {"preco", 'M', 0, 0},
                    {"bytes", 'I', 0, 0},
                    {"itens", 'R', 0, 0}});
  TORVSymbolDefs* item = defs->GetItem(defs->Count() - 1)->CreateStoredNested();
  item->TypeName = "FUZZ.JSON.ITEM";
  AddFields(*item, {{"codigo", 'A', 10, 0}, {"qtd", 'N', 0, 0}, {"data", 'H', 0, 0}});
  item->Rebuild();
  defs->Rebuild();
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(std::move(defs));
  return RecordsetData(rs.release(), true);
}

// Reads every value back, nested records included.
void ReadAll(IorvData* data, int depth) {
  for (data->First(); !data->Eof(); data->Next()) {
    for (int i = 0; i < data->FieldCount(); ++i) {
      if (data->IsDataField(i)) {
        if (depth < 4)
          if (ComPtr<IorvData> nested = data->GetDataField(data->FieldName(i))) ReadAll(nested.get(), depth + 1);
      } else {
        (void)data->GetValue(i);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)IsValidJson(text);
  try {
    ParseJsonDate(text);
  } catch (const Exception&) {
  }
  (void)Utf8ToSingleByte(text);
  ComPtr<IorvWriteData> reply = NewReply();
  try {
    JsonToRecord(text, reply.get());
  } catch (const Exception&) {
    return 0;
  }
  ReadAll(reply.get(), 0);
  try {
    // No row gives no text; any row gives JSON a reader takes.
    reply->First();
    const bool rows = !reply->Eof();
    const std::string json = RecordToJson(reply.get());
    if (rows ? !IsValidJson(Cp1252ToUtf8(json)) : !json.empty()) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
