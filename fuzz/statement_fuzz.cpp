// Statement text of the application-server stand-in: the splitter, the macro
// expander and the call-text parsers (#CALL and the command line). Whatever the
// text, each ends in its own errors or a result in which no bound value ever
// became SQL text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/appserver/appserver.h"
#include "host/appserver/statement.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {

// A value no statement text holds: finding it in expanded SQL means a value was spliced.
const std::string kMarker = "Zq'\";--Mk";

TParamSource Source() {
  TParamSource s;
  s.Value = [](const std::string& name) -> std::optional<Variant> {
    if (name.empty() || name[0] == 'N') return std::nullopt;  // unbound: optional clauses drop
    return Variant(kMarker);
  };
  s.Field = [](const std::string&, const std::string&) -> std::optional<Variant> { return Variant(kMarker); };
  s.Data = [](const std::string&) { return ComPtr<IorvData>(); };
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Texts holding the marker or a placeholder byte already would prove nothing.
  if (text.find(kMarker) != std::string::npos || text.find(kPlaceholder) != std::string::npos) return 0;
  const TParamSource source = Source();
  try {
    for (const TStatement& st : SplitStatements(text)) {
      try {
        if (st.Kind == TStatementKind::Call) {
          TCallText call = ParseCall(st.Text, source);
          if (call.Path.empty()) std::abort();
        } else {
          TExpandedSql e = ExpandSql(st.Text, source, TDateTime(46000));
          if (e.Sql.find(kMarker) != std::string::npos) std::abort();
          size_t marks = 0;
          for (char c : e.Sql) marks += c == kPlaceholder;
          if (marks != e.Params.size()) std::abort();  // one bound value per placeholder
        }
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  try {
    (void)ParseCallText(text);
  } catch (const Exception&) {
  }
  return 0;
}
