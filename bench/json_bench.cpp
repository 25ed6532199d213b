// The JSON model's parser and writer against nlohmann-json and RapidJSON, on the
// two standard documents (read in place from the shared bench data) and on a 2 KB
// reply shaped like the postal tracking answer. Every benchmark reports the
// document's bytes per second; a table of the three side by side, with our speed
// as a ratio of each peer's, follows the usual output.
//
// Every side gets the same characters: the documents are first brought to
// Windows-1252 (the system's text; a character outside it becomes "?"). Our
// parser reads those bytes; the peers read the same characters in UTF-8. Every
// writer escapes what lies outside ASCII, as ours does, and the table gives the
// size of what each writes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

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
      std::fprintf(stderr, "json_bench: %s not found under %s; skipped\n", name, dir.c_str());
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

void Bytes(benchmark::State& state, const TDoc& doc) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.Text.size()));
}

void ParseOurs(benchmark::State& state, const TDoc& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseJSON(doc.Text));
  Bytes(state, doc);
}
void ParseNlohmann(benchmark::State& state, const TDoc& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc.Utf8));
  Bytes(state, doc);
}
void ParseRapid(benchmark::State& state, const TDoc& doc) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.Utf8.c_str(), doc.Utf8.size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  Bytes(state, doc);
}

void WriteOurs(benchmark::State& state, const TDoc& doc) {
  auto root = ParseJSON(doc.Text);
  size_t size = 0;
  for (auto _ : state) {
    std::string text = root->GetText();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["written"] = double(size);
  Bytes(state, doc);
}
void WriteNlohmann(benchmark::State& state, const TDoc& doc) {
  auto j = nlohmann::json::parse(doc.Utf8);
  size_t size = 0;
  for (auto _ : state) {
    std::string text = j.dump(-1, ' ', true);  // non-ASCII escaped
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["written"] = double(size);
  Bytes(state, doc);
}
void WriteRapid(benchmark::State& state, const TDoc& doc) {
  rapidjson::Document d;
  d.Parse(doc.Utf8.c_str(), doc.Utf8.size());
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> w(buf);  // non-ASCII escaped
    d.Accept(w);
    size = buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.counters["written"] = double(size);
  Bytes(state, doc);
}

// Keeps every run's speed for the closing table.
class TTableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) speed_[r.benchmark_name()] = it->second.value;
      auto w = r.counters.find("written");
      if (w != r.counters.end()) written_[r.benchmark_name()] = w->second.value;
    }
  }
  void Table(const std::vector<TDoc>& docs) const {
    std::printf("\n%-18s %-6s %12s %12s %12s %10s %10s\n", "document", "op", "ours MB/s", "nlohmann", "rapidjson",
                "ours/nl", "ours/rapid");
    for (const auto& doc : docs) {
      for (const char* op : {"parse", "write"}) {
        double s[3];
        const char* who[] = {"ours", "nlohmann", "rapidjson"};
        for (int i = 0; i < 3; ++i) {
          auto it = speed_.find(std::string(op) + "/" + who[i] + "/" + doc.Name);
          s[i] = it == speed_.end() ? 0 : it->second / 1e6;
        }
        std::printf("%-18s %-6s %12.1f %12.1f %12.1f %10.2f %10.2f\n", doc.Name.c_str(), op, s[0], s[1], s[2],
                    s[1] > 0 ? s[0] / s[1] : 0, s[2] > 0 ? s[0] / s[2] : 0);
        if (std::string(op) == "write") {
          double w[3];
          for (int i = 0; i < 3; ++i) {
            auto it = written_.find(std::string(op) + "/" + who[i] + "/" + doc.Name);
            w[i] = it == written_.end() ? 0 : it->second;
          }
          std::printf("%-18s %-6s %12.0f %12.0f %12.0f   (bytes written)\n", "", "", w[0], w[1], w[2]);
        }
      }
    }
  }

private:
  std::map<std::string, double> speed_, written_;
};

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<TDoc> docs = LoadDocs();
  using Fn = void (*)(benchmark::State&, const TDoc&);
  struct {
    const char* op;
    const char* who;
    Fn fn;
  } const cases[] = {{"parse", "ours", ParseOurs},         {"parse", "nlohmann", ParseNlohmann},
                     {"parse", "rapidjson", ParseRapid},   {"write", "ours", WriteOurs},
                     {"write", "nlohmann", WriteNlohmann}, {"write", "rapidjson", WriteRapid}};
  for (const auto& doc : docs)
    for (const auto& c : cases)
      benchmark::RegisterBenchmark((std::string(c.op) + "/" + c.who + "/" + doc.Name).c_str(), c.fn, doc)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  TTableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Table(docs);
  benchmark::Shutdown();
  return 0;
}
