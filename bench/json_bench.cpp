// The JSON model's parser and writer against RapidJSON, simdjson (parse only) and
// nlohmann-json, on the two standard documents (read in place from the shared
// bench data; skipped with a message when absent) and on a 2 KB reply shaped like
// the postal tracking answer.
//
// Every side gets the same characters: the documents are first brought to
// Windows-1252 (the system's text; a character outside it becomes "?"). Our
// parser reads those bytes; the peers read the same characters in UTF-8. Every
// writer escapes what lies outside ASCII, as ours does.
//
// The sides run in interleaved rounds (bench_rounds.h): warm-up rounds first, the
// order turned every round, each figure the median of the rounds' thread CPU
// times. The time is the making of a side's result only: every side's previous
// tree (or written text) is released before its run starts, outside the timed
// run, so that no side pays for its last result inside the next run. Each side
// is used as it normally is: a fresh tree per document for ours, RapidJSON and
// nlohmann-json, one parser kept across documents for simdjson (a parser that
// keeps its buffers is how it is meant to be used; its tree lives in them, so it
// has nothing to release). Ours has no parser object to keep; its own reuse, the
// largest arena blocks a freed document leaves for the next parse, works by
// itself. After every round each side's last tree is checked: its counts of
// objects, arrays, members, strings, string characters, numbers and literals
// must equal those of a walk over the document (RapidJSON's tree); a writer's
// text is parsed again by the same side and counted the same way.
// Usage: json_bench [rounds] (default 15).
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <simdjson.h>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_rounds.h"
#include "platform/json/JSON.h"
#include "platform/rtl/text.h"

namespace {

struct TDoc {
  std::string Name, Text;  // Text: Windows-1252
  std::string Utf8;        // the same characters for the peers
};

std::string TrackingReply() {
  std::string events;
  const char* kinds[][3] = {{"BDE", "01", "Objeto entregue ao destinat\xc3\xa1rio"},
                            {"OEC", "01", "Objeto saiu para entrega ao destinat\xc3\xa1rio"},
                            {"RO", "01", "Objeto em tr\xc3\xa2nsito - por favor aguarde"},
                            {"RO", "01", "Objeto em tr\xc3\xa2nsito - por favor aguarde"},
                            {"PO", "01", "Objeto postado"}};
  for (int i = 0; i < 5; ++i) {
    if (i) events += ",";
    events += std::string("{\"codigo\":\"") + kinds[i][0] + "\",\"tipo\":\"" + kinds[i][1] +
              "\",\"dtHrCriado\":\"2024-03-1" + std::to_string(5 - i) + "T10:2" + std::to_string(i) +
              ":30\",\"descricao\":\"" + kinds[i][2] +
              "\",\"unidade\":{\"codSro\":\"0000" + std::to_string(1000 + i) +
              "\",\"tipo\":\"Centro de Distribui\xc3\xa7\xc3\xa3o\",\"endereco\":{\"cidade\":\"S\xc3\xa3o Paulo\",\"uf\":\"SP\"}}"
              ",\"unidadeDestino\":{\"tipo\":\"Unidade de Tratamento\",\"endereco\":{\"cidade\":\"CAJAMAR\",\"uf\":\"SP\"}}"
              ",\"urlIcone\":\"\\/public-resources\\/img\\/smile.png\"}";
  }
  return "{\"versao\":\"1.0.0\",\"quantidade\":1,\"objetos\":[{\"codObjeto\":\"AA123456789BR\",\"tipoPostal\":{"
         "\"sigla\":\"AA\",\"descricao\":\"ETIQUETA LOGICA SEDEX\",\"categoria\":\"SEDEX\"},"
         "\"dtPrevista\":\"2024-03-16T23:59:59\",\"contrato\":9912345678,\"largura\":20,\"comprimento\":30,"
         "\"altura\":12.5,\"peso\":1.25,\"formato\":\"Pacote\",\"modalidade\":\"F\",\"valorDeclarado\":150.00,"
         "\"eventos\":[" +
         events + "]}],\"tipoResultado\":\"Unico\"}";
}

std::vector<TDoc> LoadDocs() {
  std::vector<TDoc> docs{{"tracking_2KB", TrackingReply(), {}}};
  const char* shared = std::getenv("ORV_SHARED_DIR");  // a checkout elsewhere may point at the data
  std::filesystem::path dir = std::filesystem::path(shared ? shared : ORV_SHARED_DIR) / "bench-data" / "json";
  for (const char* name : {"twitter.json", "citm_catalog.json"}) {
    std::ifstream f(dir / name, std::ios::binary);
    if (!f) {
      std::printf("json_bench: %s not found under %s; skipped\n", name, dir.c_str());
      continue;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    docs.push_back({name, ss.str(), {}});
  }
  for (auto& d : docs) {
    d.Text = Utf8ToCp1252(d.Text);
    d.Utf8 = Cp1252ToUtf8(d.Text);
  }
  return docs;
}

// What a tree holds. Characters are Unicode code points (a surrogate pair is one).
struct TCounts {
  int64_t Objects = 0, Arrays = 0, Members = 0, Strings = 0, Chars = 0, Numbers = 0, Literals = 0;
  bool operator==(const TCounts&) const = default;
};

int64_t Utf8Chars(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void Count(const TJSONbase& node, TCounts& c) {
  switch (node.GetKind()) {
    case jkList:
    case jkObject: {
      const bool object = node.GetKind() == jkObject;
      ++(object ? c.Objects : c.Arrays);
      const int n = node.GetCount();
      if (object) c.Members += n;
      for (int i = 0; i < n; ++i) Count(*node.GetItem(i), c);
      break;
    }
    case jkString: {
      ++c.Strings;
      std::u16string w = node.GetWideValue();
      for (size_t i = 0; i < w.size(); ++i)
        c.Chars += !(w[i] >= 0xDC00 && w[i] <= 0xDFFF && i > 0 && w[i - 1] >= 0xD800 && w[i - 1] <= 0xDBFF);
      break;
    }
    case jkInteger:
    case jkFloat: ++c.Numbers; break;
    default: ++c.Literals;
  }
}

void Count(const rapidjson::Value& v, TCounts& c) {
  if (v.IsObject()) {
    ++c.Objects;
    c.Members += v.MemberCount();
    for (const auto& m : v.GetObject()) Count(m.value, c);
  } else if (v.IsArray()) {
    ++c.Arrays;
    for (const auto& e : v.GetArray()) Count(e, c);
  } else if (v.IsString()) {
    ++c.Strings;
    c.Chars += Utf8Chars({v.GetString(), v.GetStringLength()});
  } else if (v.IsNumber()) {
    ++c.Numbers;
  } else {
    ++c.Literals;
  }
}

void Count(simdjson::dom::element v, TCounts& c) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::OBJECT: {
      ++c.Objects;
      simdjson::dom::object o;
      if (v.get_object().get(o) == simdjson::SUCCESS)
        for (auto m : o) ++c.Members, Count(m.value, c);
      break;
    }
    case T::ARRAY: {
      ++c.Arrays;
      simdjson::dom::array a;
      if (v.get_array().get(a) == simdjson::SUCCESS)
        for (auto e : a) Count(e, c);
      break;
    }
    case T::STRING:
      ++c.Strings;
      c.Chars += Utf8Chars(v.get_string().value_unsafe());
      break;
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE: ++c.Numbers; break;
    default: ++c.Literals;
  }
}

void Count(const nlohmann::json& v, TCounts& c) {
  if (v.is_object()) {
    ++c.Objects;
    c.Members += int64_t(v.size());
    for (const auto& m : v.items()) Count(m.value(), c);
  } else if (v.is_array()) {
    ++c.Arrays;
    for (const auto& e : v) Count(e, c);
  } else if (v.is_string()) {
    ++c.Strings;
    c.Chars += Utf8Chars(v.get_ref<const std::string&>());
  } else if (v.is_number()) {
    ++c.Numbers;
  } else {
    ++c.Literals;
  }
}

template <class T>
TCounts CountsOf(const T& root) {
  TCounts c;
  Count(root, c);
  return c;
}

std::unique_ptr<rapidjson::Document> RapidParse(const std::string& utf8) {
  auto d = std::make_unique<rapidjson::Document>();
  d->Parse(utf8.c_str(), utf8.size());
  return d;
}

void PrintCounts(const TDoc& doc, const TCounts& c) {
  std::printf("%s: %zu bytes; %lld objects, %lld arrays, %lld members, %lld strings (%lld characters), %lld numbers, "
              "%lld literals\n",
              doc.Name.c_str(), doc.Text.size(), (long long)c.Objects, (long long)c.Arrays, (long long)c.Members,
              (long long)c.Strings, (long long)c.Chars, (long long)c.Numbers, (long long)c.Literals);
}

// Parse: ours against each peer, in one set of interleaved rounds.
bool BenchParse(const TDoc& doc, const TCounts& expected, int rounds) {
  const simdjson::padded_string padded(doc.Utf8);
  simdjson::dom::parser simd;
  std::unique_ptr<TJSONarray> ours;
  std::unique_ptr<rapidjson::Document> rapid;
  simdjson::dom::element simdRoot;
  nlohmann::json nl;
  // Run makes the result into an empty place; Prepare (untimed) empties it.
  std::vector<TBenchSide> sides{
      {"ours", [&] { ours = ParseJSON(doc.Text); }, [&] { return ours && CountsOf(*ours) == expected; },
       [&] { ours.reset(); }},
      {"rapidjson", [&] { rapid = RapidParse(doc.Utf8); },
       [&] { return rapid && !rapid->HasParseError() && CountsOf<rapidjson::Value>(*rapid) == expected; },
       [&] { rapid.reset(); }},
      {"simdjson",
       [&] {
         auto r = simd.parse(padded);
         if (r.error()) simdRoot = {};
         else simdRoot = r.value_unsafe();
       },
       [&] { return CountsOf(simdRoot) == expected; }, [&] { simdRoot = {}; }},
      {"nlohmann", [&] { nl = nlohmann::json::parse(doc.Utf8); }, [&] { return CountsOf(nl) == expected; },
       [&] { nl = nlohmann::json(); }},
  };
  bool ok = RunInterleaved(sides, rounds);
  const double mb = double(doc.Text.size()) / 1e6, t0 = sides[0].Median();
  std::printf("  parse  %-14s %9s %9s %14s\n", "", "MB/s", "us", "ours/peer");
  for (const auto& s : sides)
    std::printf("  parse  %-14s %9.1f %9.1f %14s\n", s.Name.c_str(), mb / s.Median(), s.Median() * 1e6,
                &s == &sides[0] ? "" : (std::to_string(s.Median() / t0).substr(0, 5) + "x").c_str());
  return ok;
}

// Write: the compact text of the tree each side parsed; the text is checked by
// parsing it again.
bool BenchWrite(const TDoc& doc, const TCounts& expected, int rounds) {
  const auto ours = ParseJSON(doc.Text);
  const auto rapid = RapidParse(doc.Utf8);
  const nlohmann::json nl = nlohmann::json::parse(doc.Utf8);
  // As in the parse: every side writes into a fresh buffer of its own, and the
  // last text is released before the next run, untimed.
  std::string oursText, nlText;
  std::optional<rapidjson::StringBuffer> rapidText;
  std::vector<TBenchSide> sides{
      {"ours", [&] { oursText = ours->GetText(); },
       [&] {
         auto again = ParseJSON(oursText);
         return again && CountsOf(*again) == expected;
       },
       [&] { std::string().swap(oursText); }},
      {"rapidjson",
       [&] {
         rapidText.emplace();
         rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> w(*rapidText);
         rapid->Accept(w);
       },
       [&] {
         auto again = RapidParse(std::string(rapidText->GetString(), rapidText->GetSize()));
         return !again->HasParseError() && CountsOf<rapidjson::Value>(*again) == expected;
       },
       [&] { rapidText.reset(); }},
      {"nlohmann", [&] { nlText = nl.dump(-1, ' ', true); },
       [&] { return CountsOf(nlohmann::json::parse(nlText)) == expected; }, [&] { std::string().swap(nlText); }},
  };
  bool ok = RunInterleaved(sides, rounds);
  const double mb = double(doc.Text.size()) / 1e6, t0 = sides[0].Median();
  const size_t written[] = {oursText.size(), rapidText ? rapidText->GetSize() : 0, nlText.size()};
  for (size_t i = 0; i < sides.size(); ++i)
    std::printf("  write  %-14s %9.1f %9.1f %14s  (%zu bytes written)\n", sides[i].Name.c_str(), mb / sides[i].Median(),
                sides[i].Median() * 1e6, i == 0 ? "" : (std::to_string(sides[i].Median() / t0).substr(0, 5) + "x").c_str(),
                written[i]);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  const int rounds = check ? 1 : argc > 1 ? std::max(4, std::atoi(argv[1])) : 15;
  bool ok = true;
  std::printf("JSON parse and write, %d rounds after 2 warm-up rounds, medians of thread CPU time; ours/peer is the "
              "peer's time over ours (above 1: ours is faster)\n",
              rounds);
  for (const TDoc& doc : LoadDocs()) {
    const auto reference = RapidParse(doc.Utf8);
    if (reference->HasParseError()) {
      std::printf("%s: RapidJSON cannot parse it; skipped\n", doc.Name.c_str());
      ok = false;
      continue;
    }
    const TCounts expected = CountsOf<rapidjson::Value>(*reference);
    PrintCounts(doc, expected);
    ok &= BenchParse(doc, expected, rounds);
    ok &= BenchWrite(doc, expected, rounds);
  }
  if (!ok) std::printf("json_bench: some side's result differed (see above)\n");
  return ok ? 0 : 1;
}
