// Call text of the command line: "METHOD(NAME=value, ...)".
#include "host/appserver/appserver.h"

std::pair<std::string, TParamList> ParseCallText(const std::string& text) {
  std::string s = Trim(text);
  size_t open = s.find('(');
  if (open == std::string::npos) return {s, {}};
  if (s.back() != ')') throw Exception("Missing ')' in call text: " + s);
  std::string name = Trim(s.substr(0, open));
  std::string args = s.substr(open + 1, s.size() - open - 2);
  TParamList params;
  size_t i = 0;
  auto skip = [&] {
    while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
  };
  while (true) {
    skip();
    if (i >= args.size()) break;
    size_t eq = args.find('=', i);
    if (eq == std::string::npos) throw Exception("Expected NAME=value in call text: " + args.substr(i));
    std::string pname = Trim(args.substr(i, eq - i));
    if (pname.empty()) throw Exception("Empty parameter name in call text");
    i = eq + 1;
    skip();
    std::string value;
    if (i < args.size() && (args[i] == '\'' || args[i] == '"')) {
      char q = args[i++];
      size_t end = args.find(q, i);
      if (end == std::string::npos) throw Exception("Unterminated quote in call text");
      value = args.substr(i, end - i);
      i = end + 1;
      skip();
    } else {
      size_t end = args.find(',', i);
      if (end == std::string::npos) end = args.size();
      value = Trim(args.substr(i, end - i));
      i = end;
    }
    params.emplace_back(pname, Variant(value));
    skip();
    if (i < args.size()) {
      if (args[i] != ',') throw Exception("Expected ',' in call text at: " + args.substr(i));
      ++i;
    }
  }
  return {name, params};
}
