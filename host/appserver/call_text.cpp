// Call text of the command line: "METHOD(NAME=value, ...)", read by the same
// parser as "#CALL". The command line has no parameters to refer to and no
// declaration order to follow, so every argument is named and literal; values
// stay the text typed (a leading zero of a code survives), NULL is null.
#include "host/appserver/appserver.h"
#include "host/appserver/statement.h"

std::pair<std::string, TParamList> ParseCallText(const std::string& text) {
  TCallText call = ParseMethodCall(text, {});
  TParamList params;
  for (const TCallArg& a : call.Args) {
    if (a.Name.empty()) throw Exception("Par\xE2metro sem nome na chamada: " + (a.ParamRef.empty() ? a.Text : ":" + a.ParamRef));
    if (!a.Literal) throw Exception("Par\xE2metro sem valor na chamada: " + a.Name + "=:" + a.ParamRef);
    params.emplace_back(a.Name, a.Literal->IsNull() ? Variant::Null() : Variant(a.Text));
  }
  return {call.Path, params};
}
