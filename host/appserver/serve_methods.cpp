// The stand-in's own methods for remote clients.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "host/appserver/serve.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"
#include "platform/rtl/unique_fd.h"

namespace {

constexpr int64_t kMaxChunk = 1 << 20;  // bytes one readfile call may ask for

std::mutex g_files_lock;
std::string g_files_folder;  // canonical, ends in "/"; empty: no files are served

std::string FilesFolder() {
  std::lock_guard guard(g_files_lock);
  return g_files_folder;
}

// The served file's real path: a relative name inside the files folder, no
// ".." part, and after resolving links still inside it. Empty when the name is
// not acceptable or the file does not exist.
std::string ServedFile(const std::string& name) {
  std::string folder = FilesFolder();
  if (folder.empty() || name.empty()) return {};
  std::string rel = Cp1252ToUtf8(name);
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.front() == '/') return {};
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return {};
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  char real[PATH_MAX];
  if (!::realpath((folder + rel).c_str(), real)) return {};
  std::string path = real;
  if (path.compare(0, folder.size(), folder) != 0) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

// orvsystem.tasks.cancel: the remote client's call with that request id is
// told to stop; CANCELADO says whether one was running.
void TasksCancel(IorvInput* input, IorvOutput* output, IorvContext*) {
  Variant id = input->GetParamByIndex(0);
  bool found = !id.IsClear() && CancelRunningRequest(id.AsInteger());
  output->SetValue("CANCELADO", found);
}

// ORVSYSTEM.SYSTEM.NOW: the server's clock.
void SystemNow(IorvInput*, IorvOutput* output, IorvContext*) { output->SetValue("NOW", Now()); }

// orvsystem.files.fileinfo: name and size of a served file (size 0 when there is none).
void FilesFileInfo(IorvInput* input, IorvOutput* output, IorvContext*) {
  std::string name = VarToStr(input->GetParamByIndex(0));
  std::string path = ServedFile(name);
  struct stat st {};
  int64_t size = !path.empty() && ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  output->SetValue("FILENAME", name);
  output->SetValue("SIZE", size);
}

// orvsystem.files.readfile: up to NBYTES bytes from POSITION, deflated when
// COMPRESS asks for it and it makes them smaller.
void FilesReadFile(IorvInput* input, IorvOutput* output, IorvContext*) {
  std::string path = ServedFile(input->GetParamText("FILENAME"));
  Variant position = input->GetParam("POSITION"), wanted = input->GetParam("NBYTES");
  int64_t at = position.IsClear() ? 0 : position.AsInt64();
  int64_t n = wanted.IsClear() ? 0 : std::min(wanted.AsInt64(), kMaxChunk);
  std::string data;
  if (!path.empty() && at >= 0 && n > 0) {
    // Without waiting: a named pipe put in the file's place would wait for a writer.
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
      data.resize(size_t(n));
      ssize_t got = ::pread(fd.Get(), data.data(), data.size(), off_t(at));
      data.resize(got > 0 ? size_t(got) : 0);
    }
  }
  Variant compress = input->GetParam("COMPRESS");
  bool compressed = false;
  std::string body = data;
  if (!compress.IsClear() && compress.AsBoolean() && !data.empty()) {
    uLongf len = compressBound(uLong(data.size()));
    std::string packed(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) == Z_OK &&
        len < data.size()) {
      packed.resize(len);
      body = std::move(packed);
      compressed = true;
    }
  }
  output->SetValue("NBYTES", int32_t(data.size()));
  output->SetValue("BUFFER", body);
  output->SetValue("COMPRESS", compressed);
  output->SetValue("COMPBYTES", compressed ? int32_t(body.size()) : 0);
}

// The fields of a box that the adjust-volumes screen edits.
constexpr const char* kBoxFields[] = {"TIPO_VOLUME", "ALTURA", "LARGURA", "COMPRIMENTO", "PESO"};
constexpr char kBoxType[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CAIXA";

// One value as the read mark keeps it: a number in ten-thousandths (the
// columns' precision), empty for null.
std::string MarkOf(const Variant& value) {
  if (value.IsClear()) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", std::nearbyint(value.AsFloat() * 10000));
  return text;
}

// The read mark of the current box of `box`: its edited fields as read,
// separated by ";".
template <class TRow>  // a data set or a command's current row
std::string ReadMark(TRow* box) {
  std::string mark;
  for (size_t i = 0; i < std::size(kBoxFields); ++i) mark += (i ? ";" : "") + MarkOf(box->GetValueByName(kBoxFields[i]));
  return mark;
}

// The parts of a text separated by `separator`.
std::vector<std::string> Parts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS: the boxes of one
// shipping operation (code and type, by position) as one row: the operation
// and its boxes in the rowset CAIXAS. An operation without boxes has no row.
// The row also tells what was read, for ALTERACAIXAS to tell this reader's
// changes from another's: CAIXAS_LIDAS the numbers of the boxes read (a
// long text: however many boxes there are, all of them), and each box's LIDA
// its edited fields as read.
void ConsultaCaixas(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("COD_OPERACAO", input->GetParamByIndex(0));
  cmd->SetParam("TIPO_OPERACAO", input->GetParamByIndex(1));
  cmd->Run(
      "SELECT VOLUME_EVENTO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO, NUMERO_OBJETO FROM VOLUMES_EVENTO "
      "WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO ORDER BY VOLUME_EVENTO");
  cmd->First();
  if (cmd->Eof()) return;
  ComPtr<IorvWriteData> boxes = context->CreateData(kBoxType, 0);
  std::string read;
  for (; !cmd->Eof(); cmd->Next()) {
    boxes->Append();
    for (const char* field : {"VOLUME_EVENTO", "TIPO_VOLUME", "ALTURA", "LARGURA", "COMPRIMENTO", "PESO", "NUMERO_OBJETO"})
      boxes->SetValueByName(field, cmd->GetValueByName(field));
    boxes->SetValueByName("LIDA", Variant(ReadMark(cmd.get())));
    boxes->Post();
    read += (read.empty() ? "" : ";") + IntToStr(cmd->GetValueByName("VOLUME_EVENTO").AsInt64());
  }
  output->SetValue("COD_OPERACAO", input->GetParamByIndex(0));
  output->SetValue("TIPO_OPERACAO", input->GetParamByIndex(1));
  output->SetValue("CAIXAS_LIDAS", Variant(read));
  ComPtr<IorvData> rows(boxes.get());
  output->SetValue("CAIXAS", Variant(ComPtr<IInterface>(static_cast<IInterface*>(rows.get()))));
}

// A box as the screen shows it: its place among the boxes sent (from 1).
std::string BoxName(int64_t position, int64_t count) {
  return "Volume " + IntToStr(position) + " de " + IntToStr(count);
}

// Why a box cannot be written, or empty when it can.
std::string RefusalOf(IorvData* box, const std::string& name) {
  Variant weight = box->GetValueByName("PESO");
  if (weight.IsClear() || weight.AsFloat() <= 0) return name + ": o peso deve ser maior que zero.";
  for (const char* measure : {"ALTURA", "LARGURA", "COMPRIMENTO"}) {
    Variant v = box->GetValueByName(measure);
    if (!v.IsClear() && v.AsFloat() < 0) return name + ": " + measure + " n\xE3o pode ser negativo.";
  }
  return {};
}

// The refusal of a change to a box that is no longer stored.
std::string DeletedMeanwhile(const std::string& name) {
  return name + " foi exclu\xED" "do por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
}

// The box number kept for a key whose box the screen deleted again.
constexpr int64_t kDeletedOnItsScreen = 0;

// What one call of ALTERACAIXAS does to one box it names.
struct TBoxWrite {
  enum TKind { kInsert, kUpdate } Kind = kInsert;
  std::vector<Variant> Values;  // kBoxFields, in order
  int64_t Number = 0;           // kUpdate: the stored box
  std::string Changes;          // kUpdate: the SET list of the fields written
  std::string Key;              // kInsert: the screen's key of the new box (may be empty)
};

// QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS: the boxes of the
// operation (the rowset CAIXAS) as one screen read them with CONSULTACAIXAS
// and left them, in one call. Other clerks may have saved the same operation
// since that read: only what this screen changed is written, so nothing they
// stored is lost, and a field both changed keeps this, the later, save:
// - a box without a number is a new box and is inserted; its key
//   (CHAVE_INCLUSAO), when it has one, is stored with the number it got, and
//   a later call with that key (the same save repeated after its answer was
//   lost) writes that box instead of inserting another;
// - a box's field is written only when it differs from the box as read (its
//   LIDA); a box without LIDA is written whole;
// - a stored box is deleted only when this screen read it (CAIXAS_LIDAS) and
//   the call no longer names it, or when an earlier call of this save added
//   it and the screen deleted it since (its key in CHAVES_EXCLUIDAS); boxes
//   other clerks added since the read are kept, and a box this screen left
//   unchanged that another clerk deleted stays deleted. A key in
//   CHAVES_EXCLUIDAS stays known as deleted, whether a call added its box or
//   not yet: a call adding it that arrives later adds nothing.
// The saves of one screen are told apart by the screen's key (CHAVE_TELA)
// and the save's number (GRAVACAO), which grows with each save of the
// screen. The number applied last is kept per screen key, and that row is
// locked before anything is read: two copies of one save run one after the
// other, and a save whose number is not above the one kept (the same save
// again, or one that arrived after a later save of its screen) writes
// nothing and answers as a success, so it never undoes what came after it.
// A call without them (an older screen) is not ordered so.
// Boxes without an operation code are refused. Everything is checked before
// anything is written: a box without a positive weight or with a negative
// measure, or a change to a box another clerk deleted since the read,
// refuses the whole call, nothing is written and the answer says which box
// and why (ANERROROCCURRED, MESSAGE), naming it as the screen shows it: its
// place among the boxes sent, also given alone (CAIXA_RECUSADA) for the
// screen to show that box. The call runs in one transaction, so a failing
// statement undoes everything written before it; two calls that add a box
// with one key cannot both add it (the key is the table's primary key).
void AlteraCaixas(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvData> boxes = input->GetParamData("CAIXAS");
  auto refuse = [&](const std::string& reason, int64_t position) {
    output->SetValue("ANERROROCCURRED", true);
    output->SetValue("MESSAGE", reason);
    if (position > 0) output->SetValue("CAIXA_RECUSADA", Variant(position));
  };
  if (input->GetParam("COD_OPERACAO").IsClear()) {
    // Boxes of no operation (added on a screen that read none) would be dropped in silence.
    if (boxes) {
      boxes->First();
      if (!boxes->Eof())
        refuse("Os volumes n\xE3o t\xEAm opera\xE7\xE3o (COD_OPERACAO): nada foi gravado.", 0);
    }
    return;
  }
  if (!boxes) return;

  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("COD_OPERACAO", input->GetParam("COD_OPERACAO"));
  cmd->SetParam("TIPO_OPERACAO", input->GetParam("TIPO_OPERACAO"));
  const std::string screen = input->GetParamText("CHAVE_TELA");
  const Variant save = input->GetParam("GRAVACAO");
  const bool ordered = !screen.empty() && !save.IsClear();
  if (ordered) {
    // The screen's row, made when missing and locked (an update of nothing)
    // until the call ends: a copy of this save waits here for this one.
    cmd->SetParam("CHAVE_TELA", Variant(screen));
    cmd->SetParam("GRAVACAO", save);
    cmd->Run("INSERT INTO VOLUMES_EVENTO_GRAVACOES (CHAVE_TELA, GRAVACAO) VALUES (:CHAVE_TELA, 0) "
             "ON CONFLICT (CHAVE_TELA) DO NOTHING");
    cmd->Run("UPDATE VOLUMES_EVENTO_GRAVACOES SET GRAVACAO = GRAVACAO WHERE CHAVE_TELA = :CHAVE_TELA "
             "#RETURN(GRAVACAO)");
    cmd->First();
    if (!cmd->Eof() && cmd->GetValueByName("GRAVACAO").AsInt64() >= save.AsInt64()) return;
  }

  int64_t count = 0;
  for (boxes->First(); !boxes->Eof(); boxes->Next()) ++count;
  int64_t position = 0;
  for (boxes->First(); !boxes->Eof(); boxes->Next())
    if (std::string refusal = RefusalOf(boxes.get(), BoxName(++position, count)); !refusal.empty())
      return refuse(refusal, position);

  // The stored boxes, read before anything is written (a cursor is not kept
  // open under the writes) and after the screen's row is locked.
  std::set<int64_t> stored;
  cmd->Run("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
  for (cmd->First(); !cmd->Eof(); cmd->Next())
    if (Variant number = cmd->GetValueByName("VOLUME_EVENTO"); !number.IsClear()) stored.insert(number.AsInt64());

  // The box an earlier call of this save added with `key`, if any
  // (kDeletedOnItsScreen: the screen deleted it again).
  auto addedWith = [&](const std::string& key) -> std::optional<int64_t> {
    cmd->SetParam("CHAVE_INCLUSAO", Variant(key));
    cmd->Run("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO_INCLUSOES WHERE CHAVE_INCLUSAO = :CHAVE_INCLUSAO");
    cmd->First();
    if (cmd->Eof()) return std::nullopt;
    return cmd->GetValueByName("VOLUME_EVENTO").AsInt64();
  };

  const bool keyed = boxes->FieldIndex("CHAVE_INCLUSAO") >= 0, marked = boxes->FieldIndex("LIDA") >= 0;
  std::vector<TBoxWrite> writes;
  std::set<int64_t> named;
  position = 0;
  for (boxes->First(); !boxes->Eof(); boxes->Next()) {
    ++position;
    TBoxWrite w;
    for (const char* field : kBoxFields) w.Values.push_back(boxes->GetValueByName(field));
    const Variant number = boxes->GetValueByName("VOLUME_EVENTO");
    if (number.IsClear()) {
      w.Key = keyed ? boxes->GetText("CHAVE_INCLUSAO") : std::string();
      if (!w.Key.empty()) {
        if (const std::optional<int64_t> added = addedWith(w.Key)) {
          if (*added == kDeletedOnItsScreen) continue;  // a late call: its screen deleted the box since
          // Added by an earlier call of this save: that box is this one, written whole.
          w.Kind = TBoxWrite::kUpdate;
          w.Number = *added;
          if (!stored.count(w.Number)) return refuse(DeletedMeanwhile(BoxName(position, count)), position);
          for (const char* field : kBoxFields)
            w.Changes += std::string(w.Changes.empty() ? "" : ", ") + field + " = :" + field;
          named.insert(w.Number);
        }
      }
      writes.push_back(std::move(w));
      continue;
    }
    w.Kind = TBoxWrite::kUpdate;
    w.Number = number.AsInt64();
    named.insert(w.Number);
    // The fields this screen changed: those that differ from the box as read.
    const std::vector<std::string> marks = Parts(marked ? boxes->GetText("LIDA") : std::string(), ';');
    for (size_t i = 0; i < std::size(kBoxFields); ++i)
      if (marks.size() != std::size(kBoxFields) || marks[i] != MarkOf(w.Values[i]))
        w.Changes += std::string(w.Changes.empty() ? "" : ", ") + kBoxFields[i] + " = :" + kBoxFields[i];
    if (w.Changes.empty()) continue;
    // Written back, a box another clerk deleted would return without what
    // only the stored box had (its object number): the clerk decides anew.
    if (!stored.count(w.Number)) return refuse(DeletedMeanwhile(BoxName(position, count)), position);
    writes.push_back(std::move(w));
  }

  // The boxes to delete: those read and left out, and those an earlier call
  // of this save added that the screen deleted since (CHAVES_EXCLUIDAS), when
  // they are still stored for this operation.
  std::set<int64_t> doomed;
  if (const std::string text = input->GetParamText("CAIXAS_LIDAS"); !text.empty())
    for (const std::string& part : Parts(text, ';'))
      if (const std::optional<int64_t> number = TryStrToInt64(part);
          number && stored.count(*number) && !named.count(*number))
        doomed.insert(*number);
  std::vector<std::string> droppedKeys;  // keys of boxes this call deletes, or that no call added yet
  if (const std::string text = input->GetParamText("CHAVES_EXCLUIDAS"); !text.empty())
    for (const std::string& key : Parts(text, ';')) {
      if (key.empty()) continue;
      const std::optional<int64_t> added = addedWith(key);
      if (!added) {
        droppedKeys.push_back(key);
      } else if (*added != kDeletedOnItsScreen && stored.count(*added) && !named.count(*added)) {
        doomed.insert(*added);
        droppedKeys.push_back(key);
      }
    }
  for (int64_t number : doomed) {
    cmd->SetParam("VOLUME_EVENTO", Variant(number));
    cmd->Execute(
        "DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = :VOLUME_EVENTO "
        "AND COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
  }
  cmd->SetParam("VOLUME_EVENTO", Variant(kDeletedOnItsScreen));
  for (const std::string& key : droppedKeys) {
    cmd->SetParam("CHAVE_INCLUSAO", Variant(key));
    cmd->Execute("UPDATE VOLUMES_EVENTO_INCLUSOES SET VOLUME_EVENTO = :VOLUME_EVENTO WHERE CHAVE_INCLUSAO = :CHAVE_INCLUSAO");
    cmd->Execute("INSERT INTO VOLUMES_EVENTO_INCLUSOES (CHAVE_INCLUSAO, VOLUME_EVENTO) VALUES (:CHAVE_INCLUSAO, :VOLUME_EVENTO) "
                 "ON CONFLICT (CHAVE_INCLUSAO) DO NOTHING");
  }
  for (const TBoxWrite& w : writes) {
    for (size_t i = 0; i < std::size(kBoxFields); ++i) cmd->SetParam(kBoxFields[i], w.Values[i]);
    if (w.Kind == TBoxWrite::kUpdate) {
      cmd->SetParam("VOLUME_EVENTO", Variant(w.Number));
      cmd->Run("UPDATE VOLUMES_EVENTO SET " + w.Changes +
               " WHERE VOLUME_EVENTO = :VOLUME_EVENTO AND COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
      continue;
    }
    cmd->Run(
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (:COD_OPERACAO, :TIPO_OPERACAO, :TIPO_VOLUME, :ALTURA, :LARGURA, :COMPRIMENTO, :PESO)"
        "#RETURN(VOLUME_EVENTO)");
    if (w.Key.empty()) continue;
    cmd->First();
    cmd->SetParam("VOLUME_EVENTO", cmd->GetValueByName("VOLUME_EVENTO"));
    cmd->SetParam("CHAVE_INCLUSAO", Variant(w.Key));
    cmd->Run("INSERT INTO VOLUMES_EVENTO_INCLUSOES (CHAVE_INCLUSAO, VOLUME_EVENTO) VALUES (:CHAVE_INCLUSAO, :VOLUME_EVENTO)");
  }
  // This save is the screen's last one applied.
  if (ordered)
    cmd->Run("UPDATE VOLUMES_EVENTO_GRAVACOES SET GRAVACAO = :GRAVACAO WHERE CHAVE_TELA = :CHAVE_TELA");
}

// QUINTARIS!GF_CORREIOS_API.UTILS.LIMPARLOGS: the error log rows of one
// movement (ORIGEM, TIPO_ORIGEM, both as text) are removed, so the label
// printing that follows starts from a clean log.
void LimparLogs(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("ORIGEM", input->GetParam("ORIGEM"));
  cmd->SetParam("TIPO_ORIGEM", input->GetParam("TIPO_ORIGEM"));
  cmd->Execute("DELETE FROM GF_CORREIOS_API_LOGERRO WHERE ORIGEM = :ORIGEM AND TIPO_ORIGEM = :TIPO_ORIGEM");
}

// QUINTARIS!TESTES.EDITOR.BUSCAR: the rows the test screen's record editor
// fetches ("Buscar Dados"): two stores, two months.
void EditorBuscar(IorvInput*, IorvOutput* output, IorvContext*) {
  struct TRow {
    const char* store;
    const char* month;
    int quantity;
  };
  for (const TRow& r : {TRow{"Centro", "Jan", 10}, TRow{"Centro", "Fev", 12}, TRow{"Norte", "Jan", 7},
                        TRow{"Norte", "Fev", 9}}) {
    output->NewRow();
    output->SetValue("LOJA", Variant(r.store));
    output->SetValue("MES", Variant(r.month));
    output->SetValue("QTD", Variant(r.quantity));
  }
}

// QUINTARIS!TESTES.EDITOR.CIDADES: the cities the test screen's deliveries
// look up, the one of the code asked (SIGLA) or all of them.
void EditorCidades(IorvInput* input, IorvOutput* output, IorvContext*) {
  struct TCity {
    int code;
    const char* abbreviation;
    const char* name;
    const char* state;
  };
  const std::string asked = input->GetParamText("SIGLA");
  for (const TCity& c : {TCity{1, "BEL", "Bel\xE9m", "PA"}, TCity{2, "SAO", "S\xE3o Paulo", "SP"},
                         TCity{3, "FLN", "Florian\xF3polis", "SC"}}) {
    if (!asked.empty() && asked != c.abbreviation) continue;
    output->NewRow();
    output->SetValue("CODIGO", Variant(c.code));
    output->SetValue("SIGLA", Variant(c.abbreviation));
    output->SetValue("NOME", Variant(c.name));
    output->SetValue("UF", Variant(c.state));
  }
}

// QUINTARIS!TESTES.GRADE.CLIENTES: the clients the test screen's grid shows
// (its columns are configured by the user).
void GradeClientes(IorvInput*, IorvOutput* output, IorvContext*) {
  struct TClient {
    int code;
    const char* name;
    const char* city;
  };
  for (const TClient& c : {TClient{1, "Ana Ribeiro", "Natal"}, TClient{2, "Bruno Costa", "Recife"},
                           TClient{3, "Carla Dias", "Florian\xF3polis"}}) {
    output->NewRow();
    output->SetValue("CODIGO", Variant(c.code));
    output->SetValue("NOME", Variant(c.name));
    output->SetValue("CIDADE", Variant(c.city));
  }
}

// QUINTARIS!TESTES.EDITOR.ENVIOS: the shipments the test screen's record
// editor fetches from what the user entered: the way there and the way back;
// sent in several boxes (VOLUMES), each box there is a shipment of its own
// ("OBS 2/4") and the way back one.
void EditorEnvios(IorvInput* input, IorvOutput* output, IorvContext*) {
  const std::string from = input->GetParamText("CEP_ORIGEM"), to = input->GetParamText("CEP_DESTINO"),
                    note = input->GetParamText("OBS");
  int boxes = std::atoi(input->GetParamText("VOLUMES").c_str());
  if (boxes < 1 || boxes > 99) boxes = 1;
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (int k = 1; k <= boxes; ++k)
    rows.emplace_back(from, to, boxes == 1 ? note : note + " " + std::to_string(k) + "/" + std::to_string(boxes));
  rows.emplace_back(to, from, note + " (volta)");
  for (const auto& [a, b, text] : rows) {
    output->NewRow();
    output->SetValue("CEP_ORIGEM", Variant(a));
    output->SetValue("CEP_DESTINO", Variant(b));
    output->SetValue("OBS", Variant(text));
  }
}

}  // namespace

void InstallServeMethods(TAppServer& Server, const std::string& FilesFolder) {
  {
    std::lock_guard guard(g_files_lock);
    g_files_folder.clear();
    char real[PATH_MAX];
    if (!FilesFolder.empty() && ::realpath(FilesFolder.c_str(), real)) {
      g_files_folder = real;
      if (g_files_folder.back() != '/') g_files_folder += '/';
    }
  }
  Server.RegisterHostMethod("orvsystem.tasks.cancel", TasksCancel);
  Server.RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", SystemNow);
  Server.RegisterHostMethod("orvsystem.files.fileinfo", FilesFileInfo);
  Server.RegisterHostMethod("orvsystem.files.readfile", FilesReadFile);
  Server.RegisterHostMethod("QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS", ConsultaCaixas);
  Server.RegisterHostMethod("QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS", AlteraCaixas);
  Server.RegisterHostMethod("QUINTARIS!GF_CORREIOS_API.UTILS.LIMPARLOGS", LimparLogs);
  Server.RegisterHostMethod("QUINTARIS!TESTES.EDITOR.BUSCAR", EditorBuscar);
  Server.RegisterHostMethod("QUINTARIS!TESTES.EDITOR.CIDADES", EditorCidades);
  Server.RegisterHostMethod("QUINTARIS!TESTES.GRADE.CLIENTES", GradeClientes);
  Server.RegisterHostMethod("QUINTARIS!TESTES.EDITOR.ENVIOS", EditorEnvios);
}
