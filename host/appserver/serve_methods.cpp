// The stand-in's own methods for remote clients.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "host/appserver/serve.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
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
// The columns that hold the screen's keys (CHAVE_TELA, CHAVE_INCLUSAO).
constexpr size_t kKeyLength = 40;
// The largest save number: the most the parameter's 10 digits hold.
constexpr int64_t kMaxSaveNumber = 9999999999;

// One value as the read mark keeps it: a number in ten-thousandths (the
// columns' precision), empty for null. A value whose ten-thousandths are
// infinite (which another program may store on SQLite) or no number is
// marked by its bits: "0" and 20 digits, as no number in ten-thousandths is
// written. (The longest marks are cut at 63 digits, as they always were.)
std::string MarkOf(const Variant& value) {
  if (value.IsClear()) return {};
  const double d = value.AsFloat(), scaled = std::nearbyint(d * 10000);
  char text[64];
  if (!std::isfinite(scaled)) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    std::snprintf(text, sizeof text, "0%020" PRIu64, bits);
    return text;
  }
  // + 0.0: -0 marks as 0 does.
  std::snprintf(text, sizeof text, "%.0f", scaled + 0.0);
  return text;
}

// A box's edited fields, each as MarkOf gives it, in kBoxFields order; empty
// when not known.
using TMark = std::vector<std::string>;

template <class TRow>  // a data set or a command's current row
TMark MarkOfRow(TRow* box) {
  TMark mark;
  for (const char* field : kBoxFields) mark.push_back(MarkOf(box->GetValueByName(field)));
  return mark;
}

std::string Joined(const TMark& mark, char separator) {
  std::string text;
  for (size_t i = 0; i < mark.size(); ++i) text += (i ? std::string(1, separator) : "") + mark[i];
  return text;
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

// A mark from its text, empty when the text is not one: a value for each
// field, each empty or a whole number as MarkOf writes it.
TMark MarkFromText(const std::string& text, char separator) {
  TMark mark = Parts(text, separator);
  if (mark.size() != std::size(kBoxFields)) return {};
  for (const std::string& value : mark) {
    const std::string_view digits = std::string_view(value).substr(value.starts_with('-') ? 1 : 0);
    if (!value.empty() && (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos))
      return {};
  }
  return mark;
}

// The boxes a read listed (CAIXAS_LIDAS), in the order read: each box's
// number and, after "=", its mark as read ("," between the fields). A read
// of an older release gave the numbers alone. An entry that is not one has
// no number; a mark that is not one is empty.
struct TBoxRead {
  std::optional<int64_t> Number;
  TMark Mark;
};
std::vector<TBoxRead> BoxesRead(const std::string& text) {
  std::vector<TBoxRead> boxes;
  if (text.empty()) return boxes;
  for (const std::string& part : Parts(text, ';')) {
    const size_t equals = part.find('=');
    boxes.push_back({TryStrToInt64(part.substr(0, equals)),
                     equals == std::string::npos ? TMark() : MarkFromText(part.substr(equals + 1), ',')});
  }
  return boxes;
}

// QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS: the boxes of one
// shipping operation (code and type, by position) as one row: the operation
// and its boxes in the rowset CAIXAS. An operation without boxes has no row.
// The row also tells what was read, for ALTERACAIXAS to tell this reader's
// changes from another's: CAIXAS_LIDAS the boxes read (a long text: however
// many boxes there are, all of them) with their edited fields as read, and
// each box's LIDA its edited fields as read.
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
    const TMark mark = MarkOfRow(cmd.get());
    boxes->SetValueByName("LIDA", Variant(Joined(mark, ';')));
    boxes->Post();
    read += (read.empty() ? "" : ";") + IntToStr(cmd->GetValueByName("VOLUME_EVENTO").AsInt64()) + "=" + Joined(mark, ',');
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

// The measures and the weight, with their captions: their fields on the
// screen (N 15.4) take at most 11 whole digits and 4 decimals, counted as the
// screen counts what is typed, and their columns (NUMERIC(15,4)) hold no more.
// A value past them no screen sends, and the engines would round, cut or
// refuse it each in its own way. (The box type comes as the rows' 32-bit
// integer, as the screen and the table keep it.)
constexpr const char* kSizedFields[][2] = {
    {"ALTURA", "Altura"}, {"LARGURA", "Largura"}, {"COMPRIMENTO", "Comprimento"}, {"PESO", "Peso"}};
constexpr int64_t kWholeDigits = 11, kDecimals = 4;

// A finite number's text as a clerk would have typed it: its shortest exact
// form, without an exponent while it is short enough.
std::string NumberText(double d) {
  char text[400];
  const auto form = std::fabs(d) < 1e15 ? std::chars_format::fixed : std::chars_format::general;
  return std::string(text, std::to_chars(text, text + sizeof text, d, form).ptr);
}

// Why `v`, sent for the field `caption` of the measures or the weight, is
// not stored as sent, or empty when it is.
std::string ValueRefusal(const Variant& v, const char* caption) {
  if (v.IsClear()) return {};
  const double d = v.AsFloat();
  if (!std::isfinite(d)) return std::string("o valor enviado no campo ") + caption + " n\xE3o \xE9 um n\xFAmero.";
  const std::string text = NumberText(d);
  int64_t whole = 0, fraction = 0;
  CountNumberDigits(text, whole, fraction);
  if (whole > kWholeDigits || fraction > kDecimals)
    return "'" + text + "' n\xE3o cabe no campo " + caption + ": no m\xE1ximo " + IntToStr(kWholeDigits) +
           " d\xEDgitos inteiros e " + IntToStr(kDecimals) + " decimais.";
  return {};
}

// The refusal of a change to a box that is no longer stored.
std::string DeletedMeanwhile(const std::string& name) {
  return name + " foi exclu\xED" "do por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
}

// The refusal of a change to a box, or of its deletion, where another save
// changed it since this screen knew it.
std::string ChangedMeanwhile(const std::string& name) {
  return name + " foi alterado por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
}

// A whole number given as a number or as its text.
std::optional<int64_t> WholeNumber(const Variant& v) {
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Int64: return v.AsInt64();
    case VarType::Float:
    case VarType::Currency: {
      const double d = v.AsFloat();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return int64_t(d);
      return std::nullopt;
    }
    case VarType::String: return TryStrToInt64(Trim(*v.StringPtr()));
    default: return std::nullopt;
  }
}

// The most new boxes one save adds. A clerk adds each box by hand on one
// screen, its type and weight typed, a few seconds a box: five thousand
// are hours of typing, past any shipment typed so (a clerk's 1,200 pass
// with room). Each costs the save about four statements (its key looked
// up, the box, its key, what the screen knows of it) while the operation's
// boxes, the screen's row (and on SQLite the database) are locked: 5,000
// took 0.25 s on SQLite and 3.6 s on PostgreSQL, optimised, on a loaded
// machine, and the request (some 100 bytes a box) stays far within what a
// request carries.
constexpr int64_t kMostBoxesAdded = 5000;
// The most boxes a save names by number, or its screen read, beyond those
// its operation holds now: boxes other clerks deleted since the screen read
// them, by hand, one at a time as boxes are added. What else a save names
// is named by no screen.
constexpr int64_t kMostBoxesGoneSinceRead = kMostBoxesAdded;
// The most keys of new boxes deleted (CHAVES_EXCLUIDAS) a save lists beyond
// those its screen's applied saves stored: a screen lists the keys of the
// boxes a save of it sent that the clerk deleted since, and a save that
// never arrived, or was refused, sent no more than a save adds.
constexpr int64_t kMostKeysNeverStored = kMostBoxesAdded;

// Calls `each` with every part of `text`, `separator` between them, in
// place, while it returns true; false when it stopped.
template <class TEach>
bool ForEachPart(std::string_view text, char separator, TEach each) {
  for (size_t start = 0;; ) {
    const size_t end = text.find(separator, start);
    if (!each(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Why a save cannot be what a screen sends, or empty when it can be: the
// screen's key and its save's number come together, the number from 1 up,
// and each key fits its column (on either engine alike).
std::string MalformedSave(IorvInput* input) {
  const std::string screen = input->GetParamText("CHAVE_TELA");
  const Variant number = input->GetParam("GRAVACAO");
  const std::string nothing = ": nada foi gravado.";
  if (screen.empty() != number.IsClear())
    return "A grava\xE7\xE3o traz s\xF3 uma de CHAVE_TELA e GRAVACAO, que v\xEAm juntas" + nothing;
  const std::string limit = " tem mais de " + IntToStr(kKeyLength) + " caracteres";
  if (screen.size() > kKeyLength) return "A chave da tela (CHAVE_TELA)" + limit + nothing;
  if (!screen.empty())
    if (const std::optional<int64_t> n = WholeNumber(number); !n || *n < 1 || *n > kMaxSaveNumber)
      return "O n\xFAmero da grava\xE7\xE3o (GRAVACAO) deve ser inteiro de 1 a " + IntToStr(kMaxSaveNumber) +
             ", n\xE3o " + VarToStr(number) + nothing;
  if (!ForEachPart(input->GetParamText("CHAVES_EXCLUIDAS"), ';',
                   [](std::string_view key) { return key.size() <= kKeyLength; }))
    return "Uma chave de volume exclu\xED" "do (CHAVES_EXCLUIDAS)" + limit + nothing;
  return {};
}

// The position of `field` in kBoxFields.
size_t BoxField(std::string_view field) {
  return size_t(std::find(std::begin(kBoxFields), std::end(kBoxFields), field) - std::begin(kBoxFields));
}

// Why the fields of a box a save writes (`written`: a bit per field of
// kBoxFields), sent as `values`, would not be stored as sent, or empty when
// they would. A field the save leaves as stored is not judged.
std::string WriteRefusal(const std::vector<Variant>& values, unsigned written) {
  auto writes = [&](const char* field) { return (written >> BoxField(field)) & 1u; };
  auto value = [&](const char* field) { return values[BoxField(field)]; };
  for (const auto& [field, caption] : kSizedFields)
    if (writes(field))
      if (std::string reason = ValueRefusal(value(field), caption); !reason.empty()) return reason;
  if (writes("PESO") && (value("PESO").IsClear() || value("PESO").AsFloat() <= 0)) return "o peso deve ser maior que zero.";
  for (const char* measure : {"ALTURA", "LARGURA", "COMPRIMENTO"})
    if (writes(measure) && !value(measure).IsClear() && value(measure).AsFloat() < 0)
      return std::string(measure) + " n\xE3o pode ser negativo.";
  return {};
}
constexpr unsigned kWholeBox = (1u << std::size(kBoxFields)) - 1;

// The end of the refusal of a box sent twice.
constexpr char kTwice[] = " aparece mais de uma vez na grava\xE7\xE3o; nada foi gravado.";

// SHA-256 of the bytes added, as 64 lowercase hexadecimal digits.
class TSha256 {
public:
  TSha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw Exception("O resumo SHA-256 n\xE3o p\xF4" "de ser calculado.");
  }
  TSha256& Add(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
      throw Exception("O resumo SHA-256 n\xE3o p\xF4" "de ser calculado.");
    return *this;
  }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1)
      throw Exception("O resumo SHA-256 n\xE3o p\xF4" "de ser calculado.");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 15]};
    return hex;
  }

private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The box number kept for a key whose box the screen deleted again.
constexpr int64_t kDeletedOnItsScreen = 0;

// What one call of ALTERACAIXAS does to one box it names.
struct TBoxWrite {
  enum TKind { kInsert, kUpdate } Kind = kInsert;
  std::vector<Variant> Values;  // kBoxFields, in order
  TMark Mark;                   // the values as marks
  int64_t Number = 0;           // kUpdate: the stored box
  std::string Changes;          // kUpdate: the SET list of the fields written
  std::string Key;              // kInsert: the screen's key of the new box (may be empty)
  bool TakeOver = false;        // kInsert: the key is kept as another screen's deleted one
  bool Record = false;          // what the screen knows of the box changes: recorded for its key
};

// A save refused: why, and the box as the screen shows it (0: none shown).
struct TRefusal {
  std::string Reason;
  int64_t Position = 0;
};

// One call of ALTERACAIXAS as it goes, step by step.
class TBoxSave {
public:
  TBoxSave(IorvInput* input, IorvData* boxes, IorvContext* context)
      : input_(input), boxes_(boxes), cmd_(context->OpenCommand("quintaris")) {
    cmd_->SetParam("COD_OPERACAO", input->GetParam("COD_OPERACAO"));
    cmd_->SetParam("TIPO_OPERACAO", input->GetParam("TIPO_OPERACAO"));
    screen_ = input->GetParamText("CHAVE_TELA");
    cmd_->SetParam("CHAVE_TELA", screen_.empty() ? Variant::Null() : Variant(screen_));
    if (!screen_.empty()) number_ = *WholeNumber(input->GetParam("GRAVACAO"));
    keyed_ = boxes->FieldIndex("CHAVE_INCLUSAO") >= 0;
    marked_ = boxes->FieldIndex("LIDA") >= 0;
    readText_ = input->GetParamText("CAIXAS_LIDAS");
    deletedText_ = input->GetParamText("CHAVES_EXCLUIDAS");
  }

  // Bounds every part of the save by what its operation holds, counted
  // before anything is read whole or locked: the new boxes by what a save
  // adds, the boxes named by number and the boxes read by the operation's
  // boxes (and those deleted since the read), the keys of new boxes deleted
  // by what the screen's saves added. False with the refusal.
  bool Bound(TRefusal& refusal);
  // Checks the boxes sent and, in a save of a screen (ordered), what its
  // screen read: a box the save cannot check against what its screen knew,
  // or sent twice, refuses the save. False with the refusal.
  bool Check(TRefusal& refusal);
  // Locks the screen's row (made when missing) until the call ends: a copy
  // of this save waits here for this one. False, with `refusal` empty, when
  // this very save was applied already (nothing is to be done); false with
  // a refusal when another save of the screen as new or newer was applied,
  // when the key belongs to another operation, or when an older release
  // applied a save of the screen (what it wrote is not known).
  bool LockScreen(TRefusal& refusal);
  // Plans what the save writes, from the boxes as stored now (their rows
  // locked first, so no other save changes them before this one ends),
  // judging each value it writes. False with the refusal: nothing is to be
  // written.
  bool Plan(TRefusal& refusal);
  // Writes what was planned; the save becomes the screen's last one applied.
  void Apply();
  // After a refusal: the screen's row goes when no save of it was applied,
  // so a refused save leaves nothing behind.
  void ForgetUnapplied();

private:
  // What is kept of a new box's key: the box it was stored as
  // (kDeletedOnItsScreen: none, the screen deleted it again), and whether
  // it is this save's own: kept for its screen (for a save without a screen
  // key, for its operation), or by an older release for a box of this
  // operation. A key counts only for the screen (or operation) it is kept
  // for.
  struct TKeyKept {
    int64_t Number;
    bool Own;
  };
  std::optional<TKeyKept> KeyKept(const std::string& key);
  // How many rows `sql` (a COUNT(*) AS N) counts.
  int64_t Counted(const std::string& sql);
  // What this screen knows of a stored box: what its own last applied save
  // left there, else `read` (the box as read); empty when neither is known.
  TMark Known(int64_t number, const TMark& read) const {
    const auto it = written_.find(number);
    return it != written_.end() ? it->second : read;
  }
  // Why the current box sent cannot be checked against what its screen
  // knew, or kept with its key, or empty when it can.
  std::string RefusalOf(const std::string& name) const;
  // SHA-256 of what the save sends, each part length-prefixed: its boxes and
  // its lists. A save of the screen with the number applied last and this
  // digest is that save again. (The release before kept the parts whole.)
  std::string ContentDigest() const;
  // The operation's boxes as stored now, locked first.
  void ReadStored();
  // Plans the writes of the boxes sent; false with a refusal.
  bool PlanBoxes(TRefusal& refusal);
  // Plans the deletions: boxes read and left out (CAIXAS_LIDAS), boxes an
  // earlier call of this save added that the screen deleted since
  // (CHAVES_EXCLUIDAS), each only as the screen knew it; false with a refusal.
  bool PlanDeletes(TRefusal& refusal);
  // Plans the update of a stored box the screen names; false with a refusal.
  bool PlanUpdate(TBoxWrite& w, const TMark& known, const std::string& name, int64_t position, TRefusal& refusal);
  // Plans the deletion of a stored box the screen no longer names, `name`
  // telling it in a refusal; false with one.
  bool PlanDelete(int64_t number, const TMark& known, const std::string& name, TRefusal& refusal);

  IorvInput* input_;
  IorvData* boxes_;  // CAIXAS
  ComPtr<IorvCommand> cmd_;
  std::string screen_;  // CHAVE_TELA, empty: a save of an older screen, not ordered
  int64_t number_ = 0;  // GRAVACAO
  bool keyed_, marked_;         // the boxes carry CHAVE_INCLUSAO, LIDA
  std::string readText_;        // CAIXAS_LIDAS
  std::string deletedText_;     // CHAVES_EXCLUIDAS
  int64_t count_ = 0;           // boxes sent
  std::vector<TBoxRead> read_;  // CAIXAS_LIDAS
  std::map<int64_t, int64_t> numbers_;  // the boxes sent by number, each with its place
  std::map<int64_t, TMark> stored_;   // the operation's boxes as stored now
  std::map<int64_t, TMark> written_;  // what this screen's applied saves left in them
  std::vector<TBoxWrite> writes_;
  std::set<int64_t> named_;                // stored boxes the save names
  std::set<int64_t> doomed_;               // boxes to delete
  std::vector<std::string> droppedKeys_;  // keys of this save's boxes it deletes
  std::vector<std::string> keptKeys_;     // keys no call added yet, kept as deleted
};

int64_t TBoxSave::Counted(const std::string& sql) {
  cmd_->Run(sql);
  cmd_->First();
  return cmd_->GetValueByName("N").AsInt64();
}

bool TBoxSave::Bound(TRefusal& refusal) {
  const int number = boxes_->FieldIndex("VOLUME_EVENTO");
  int64_t numbered = 0, added = 0, past = 0;
  for (boxes_->First(); !boxes_->Eof(); boxes_->Next()) {
    ++count_;
    if (number >= 0 && !boxes_->GetValue(number).IsClear()) ++numbered;
    else if (++added == kMostBoxesAdded + 1) past = count_;
  }
  if (past > 0) {
    refusal = {BoxName(past, count_) + ": esta grava\xE7\xE3o traz " + IntToStr(added) + " volumes inclu\xED" "dos, e uma "
               "grava\xE7\xE3o inclui no m\xE1ximo " + IntToStr(kMostBoxesAdded) + ": nada foi gravado. Exclua os volumes "
               "inclu\xED" "dos a partir deste, efetive e inclua-os de novo ao reabrir a tela.",
               past};
    return false;
  }
  const int64_t read = readText_.empty() ? 0 : 1 + std::count(readText_.begin(), readText_.end(), ';');
  if (std::max(numbered, read) > kMostBoxesGoneSinceRead) {
    const int64_t held = kMostBoxesGoneSinceRead +
                         Counted("SELECT COUNT(*) AS N FROM VOLUMES_EVENTO "
                                 "WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
    const std::string since = ", mais do que a opera\xE7\xE3o tem ou teve enquanto esta tela estava aberta: nada foi "
                              "gravado. Reabra a tela.";
    if (numbered > held) {
      refusal = {"A grava\xE7\xE3o traz " + IntToStr(numbered) + " volumes j\xE1 gravados" + since};
      return false;
    }
    if (read > held) {
      refusal = {"A lista dos volumes que esta tela leu (CAIXAS_LIDAS) traz " + IntToStr(read) + " volumes" + since};
      return false;
    }
  }
  int64_t deleted = 0;
  ForEachPart(deletedText_, ';', [&](std::string_view key) {
    deleted += !key.empty();
    return true;
  });
  if (deleted > kMostKeysNeverStored &&
      deleted > kMostKeysNeverStored +
                    (screen_.empty() ? 0
                                     : Counted("SELECT COUNT(*) AS N FROM VOLUMES_EVENTO_INCLUSOES "
                                               "WHERE CHAVE_TELA = :CHAVE_TELA"))) {
    refusal = {"A grava\xE7\xE3o traz " + IntToStr(deleted) + " chaves de volumes exclu\xED" "dos (CHAVES_EXCLUIDAS), mais "
               "do que esta tela incluiu: nada foi gravado. Reabra a tela."};
    return false;
  }
  return true;
}

bool TBoxSave::LockScreen(TRefusal& refusal) {
  if (screen_.empty()) return true;
  cmd_->SetParam("GRAVACAO", Variant(number_));
  for (int tries = 0;; ++tries) {
    cmd_->Run("INSERT INTO VOLUMES_EVENTO_GRAVACOES (CHAVE_TELA, GRAVACAO, COD_OPERACAO, TIPO_OPERACAO) "
              "VALUES (:CHAVE_TELA, 0, :COD_OPERACAO, :TIPO_OPERACAO) ON CONFLICT (CHAVE_TELA) DO NOTHING");
    cmd_->Run("UPDATE VOLUMES_EVENTO_GRAVACOES SET GRAVACAO = GRAVACAO WHERE CHAVE_TELA = :CHAVE_TELA");
    cmd_->Run("SELECT GRAVACAO, COD_OPERACAO, TIPO_OPERACAO, CONTEUDO_APLICADO FROM VOLUMES_EVENTO_GRAVACOES "
              "WHERE CHAVE_TELA = :CHAVE_TELA");
    cmd_->First();
    if (!cmd_->Eof()) break;
    // A refused copy of this save took back the row while this one waited for it: made again once.
    if (tries > 0) throw Exception("A grava\xE7\xE3o da tela " + screen_ + " n\xE3o p\xF4" "de ser registrada.");
  }
  const int64_t applied = cmd_->GetValueByName("GRAVACAO").AsInt64();
  const Variant code = cmd_->GetValueByName("COD_OPERACAO");
  const std::string kept = cmd_->GetText("CONTEUDO_APLICADO");
  const std::string digest = ContentDigest();
  if (code.IsClear() && applied > 0) {
    // An older release applied a save of this screen and kept nothing of
    // what it wrote: what the screen knows of its boxes cannot be told.
    refusal.Reason = "Esta tela foi aberta antes da atualiza\xE7\xE3o do servidor, que j\xE1 aplicou uma grava\xE7\xE3o dela: "
                     "nada foi gravado. Reabra a tela.";
    return false;
  }
  if (code.IsClear()) {
    // Kept by an older release, without its operation and before any save of it: this save's is the screen's.
    cmd_->Run("UPDATE VOLUMES_EVENTO_GRAVACOES SET COD_OPERACAO = :COD_OPERACAO, TIPO_OPERACAO = :TIPO_OPERACAO "
              "WHERE CHAVE_TELA = :CHAVE_TELA");
  } else if (code.AsInt64() != input_->GetParam("COD_OPERACAO").AsInt64() ||
             VarToStr(cmd_->GetValueByName("TIPO_OPERACAO")) != input_->GetParamText("TIPO_OPERACAO")) {
    refusal.Reason = "A chave da tela (CHAVE_TELA) pertence a uma grava\xE7\xE3o de outra opera\xE7\xE3o: nada foi gravado.";
    return false;
  }
  if (applied >= number_) {
    // Only this very save again (a copy, or a repeat after its answer was
    // lost) is done already; any other is not newer than what was applied.
    // The release before kept what the save sent whole, not its digest.
    if (applied == number_ && (kept == digest || TSha256().Add(kept).Hex() == digest)) return false;
    refusal.Reason = "A grava\xE7\xE3o " + IntToStr(number_) + " desta tela n\xE3o \xE9 posterior \xE0 \xFAltima aplicada (" +
                     IntToStr(applied) + ") nem a repete: nada foi gravado. Reabra a tela.";
    return false;
  }
  cmd_->SetParam("CONTEUDO_APLICADO", Variant(digest));
  cmd_->Run("SELECT VOLUME_EVENTO, GRAVADA FROM VOLUMES_EVENTO_GRAVADOS WHERE CHAVE_TELA = :CHAVE_TELA");
  for (cmd_->First(); !cmd_->Eof(); cmd_->Next())
    written_[cmd_->GetValueByName("VOLUME_EVENTO").AsInt64()] = MarkFromText(cmd_->GetText("GRAVADA"), ';');
  return true;
}

std::optional<TBoxSave::TKeyKept> TBoxSave::KeyKept(const std::string& key) {
  cmd_->SetParam("CHAVE_INCLUSAO", Variant(key));
  cmd_->Run("SELECT VOLUME_EVENTO, CHAVE_TELA, COD_OPERACAO, TIPO_OPERACAO FROM VOLUMES_EVENTO_INCLUSOES "
            "WHERE CHAVE_INCLUSAO = :CHAVE_INCLUSAO");
  cmd_->First();
  if (cmd_->Eof()) return std::nullopt;
  TKeyKept kept{cmd_->GetValueByName("VOLUME_EVENTO").AsInt64(), false};
  const std::string screen = cmd_->GetText("CHAVE_TELA");
  const Variant code = cmd_->GetValueByName("COD_OPERACAO");
  if (!screen.empty())
    kept.Own = screen == screen_;
  else if (!code.IsClear())
    kept.Own = screen_.empty() && code.AsInt64() == input_->GetParam("COD_OPERACAO").AsInt64() &&
               cmd_->GetText("TIPO_OPERACAO") == input_->GetParamText("TIPO_OPERACAO");
  else  // kept by the release before, with its box alone
    kept.Own = kept.Number != kDeletedOnItsScreen && stored_.count(kept.Number) > 0;
  return kept;
}

bool TBoxSave::PlanUpdate(TBoxWrite& w, const TMark& known, const std::string& name, int64_t position,
                          TRefusal& refusal) {
  w.Kind = TBoxWrite::kUpdate;
  const auto stored = stored_.find(w.Number);
  // A field this screen changed differs from what it knew (all of them when
  // it knew nothing). Only such a field is judged, as the save would write
  // it: a value stored by whatever program, sent back as it was read, never
  // stops a save.
  unsigned changed = 0;
  for (size_t i = 0; i < std::size(kBoxFields); ++i)
    if (known.empty() || w.Mark[i] != known[i]) changed |= 1u << i;
  if (std::string reason = WriteRefusal(w.Values, changed); !reason.empty()) {
    refusal = {name + ": " + reason, position};
    return false;
  }
  // It is written where the stored value is still what the screen knew;
  // where another save changed it since, the save is refused unless both
  // left the same value.
  for (size_t i = 0; i < std::size(kBoxFields); ++i) {
    if (!((changed >> i) & 1u)) continue;
    // Written back, a box another clerk deleted would return without what
    // only the stored box had (its object number): the clerk decides anew.
    if (stored == stored_.end()) {
      refusal = {DeletedMeanwhile(name), position};
      return false;
    }
    if (known.empty() || stored->second[i] == known[i]) {
      w.Changes += std::string(w.Changes.empty() ? "" : ", ") + kBoxFields[i] + " = :" + kBoxFields[i];
    } else if (stored->second[i] != w.Mark[i]) {
      refusal = {ChangedMeanwhile(name), position};
      return false;
    }
  }
  w.Record = !screen_.empty() && w.Mark != known;
  return true;
}

bool TBoxSave::PlanDelete(int64_t number, const TMark& known, const std::string& name, TRefusal& refusal) {
  if (!known.empty() && stored_.at(number) != known) {
    refusal = {ChangedMeanwhile(name), 0};
    return false;
  }
  doomed_.insert(number);
  return true;
}

std::string TBoxSave::RefusalOf(const std::string& name) const {
  if (keyed_ && boxes_->GetText("CHAVE_INCLUSAO").size() > kKeyLength)
    return name + ": a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) tem mais de " + IntToStr(kKeyLength) +
           " caracteres.";
  // A screen sends each box it read with its fields as read: without them
  // the save could not tell this screen's changes from another's.
  const bool numbered = !boxes_->GetValueByName("VOLUME_EVENTO").IsClear();
  if (!screen_.empty() && numbered && (!marked_ || MarkFromText(boxes_->GetText("LIDA"), ';').empty()))
    return name + ": o volume como esta tela o leu (LIDA) falta ou est\xE1 danificado; nada foi gravado. Reabra a tela.";
  return {};
}

bool TBoxSave::Check(TRefusal& refusal) {
  read_ = BoxesRead(readText_);
  // A screen holds each box once and makes each new box's key once: a box
  // sent twice would leave one of its values unwritten, a key twice would
  // make one box of two.
  std::map<std::string, int64_t> keys;  // the position of the box sending each key
  int64_t position = 0;
  for (boxes_->First(); !boxes_->Eof(); boxes_->Next()) {
    const std::string name = BoxName(++position, count_);
    std::string reason = RefusalOf(name);
    const Variant number = boxes_->GetValueByName("VOLUME_EVENTO");
    const std::string key = keyed_ ? boxes_->GetText("CHAVE_INCLUSAO") : "";
    if (reason.empty() && !number.IsClear() && !numbers_.emplace(number.AsInt64(), position).second)
      reason = name + ": o volume" + kTwice;
    if (reason.empty() && !key.empty() && !keys.emplace(key, position).second)
      reason = name + ": a chave do volume inclu\xED" "do (CHAVE_INCLUSAO)" + kTwice;
    if (!reason.empty()) {
      refusal = {reason, position};
      return false;
    }
  }
  int64_t twice = 0;
  ForEachPart(deletedText_, ';', [&](std::string_view key) {
    const auto sent = keys.find(std::string(key));
    twice = sent == keys.end() ? 0 : sent->second;
    return twice == 0;
  });
  if (twice > 0) {
    refusal = {BoxName(twice, count_) + ": a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) est\xE1 tamb\xE9m "
               "entre as dos volumes exclu\xED" "dos (CHAVES_EXCLUIDAS); nada foi gravado.",
               twice};
    return false;
  }
  if (screen_.empty()) return true;
  // A screen lists every box it read with its fields as read (it read one
  // at least, or it has no operation): without them it could not be told
  // which boxes it deleted, nor whether another clerk changed them since.
  const std::string broken = " (CAIXAS_LIDAS) falta ou est\xE1 danificada; nada foi gravado. Reabra a tela.";
  if (read_.empty()) {
    refusal = {"A lista dos volumes que esta tela leu" + broken};
    return false;
  }
  for (size_t i = 0; i < read_.size(); ++i)
    if (!read_[i].Number || read_[i].Mark.empty()) {
      refusal = {BoxName(int64_t(i + 1), int64_t(read_.size())) + " como lido: a lista dos volumes lidos" + broken};
      return false;
    }
  return true;
}

std::string TBoxSave::ContentDigest() const {
  TSha256 digest;
  auto add = [&](std::string_view part) { digest.Add(IntToStr(int64_t(part.size())) + ":").Add(part); };
  add(IntToStr(count_));
  for (boxes_->First(); !boxes_->Eof(); boxes_->Next()) {
    const Variant number = boxes_->GetValueByName("VOLUME_EVENTO");
    add(number.IsClear() ? "" : IntToStr(number.AsInt64()));
    for (const char* field : kBoxFields) add(MarkOf(boxes_->GetValueByName(field)));
    add(marked_ ? boxes_->GetText("LIDA") : "");
    add(keyed_ ? boxes_->GetText("CHAVE_INCLUSAO") : "");
  }
  add(readText_);
  add(deletedText_);
  return digest.Hex();
}

bool TBoxSave::Plan(TRefusal& refusal) {
  ReadStored();
  return PlanBoxes(refusal) && PlanDeletes(refusal);
}

void TBoxSave::ReadStored() {
  // The operation's boxes are locked (an update of nothing) before they are
  // read: a save of another screen changing them waits until this one ends,
  // and then reads them as this one left them.
  cmd_->Execute("UPDATE VOLUMES_EVENTO SET COD_OPERACAO = COD_OPERACAO "
                "WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
  // Read before anything is written: a cursor is not kept open under the writes.
  cmd_->Run("SELECT VOLUME_EVENTO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO FROM VOLUMES_EVENTO "
            "WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
  for (cmd_->First(); !cmd_->Eof(); cmd_->Next())
    if (Variant number = cmd_->GetValueByName("VOLUME_EVENTO"); !number.IsClear())
      stored_[number.AsInt64()] = MarkOfRow(cmd_.get());
}

bool TBoxSave::PlanBoxes(TRefusal& refusal) {
  int64_t position = 0;
  for (boxes_->First(); !boxes_->Eof(); boxes_->Next()) {
    const std::string name = BoxName(++position, count_);
    TBoxWrite w;
    for (const char* field : kBoxFields) w.Values.push_back(boxes_->GetValueByName(field));
    for (const Variant& v : w.Values) w.Mark.push_back(MarkOf(v));
    TMark known;
    if (const Variant number = boxes_->GetValueByName("VOLUME_EVENTO"); !number.IsClear()) {
      w.Number = number.AsInt64();
      known = Known(w.Number, marked_ ? MarkFromText(boxes_->GetText("LIDA"), ';') : TMark());
    } else {
      w.Key = keyed_ ? boxes_->GetText("CHAVE_INCLUSAO") : std::string();
      const std::optional<TKeyKept> kept = w.Key.empty() ? std::nullopt : KeyKept(w.Key);
      if (kept && !kept->Own && kept->Number != kDeletedOnItsScreen) {
        refusal = {name + ": a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) \xE9 a de um volume de outra tela; nada foi "
                   "gravado. Exclua o volume e inclua-o de novo.",
                   position};
        return false;
      }
      if (!kept || !kept->Own) {
        // A new box (its key, if another screen listed it as deleted, is this box's now).
        if (std::string reason = WriteRefusal(w.Values, kWholeBox); !reason.empty()) {
          refusal = {name + ": " + reason, position};
          return false;
        }
        w.TakeOver = kept.has_value();
        w.Record = !screen_.empty();
        writes_.push_back(std::move(w));
        continue;
      }
      if (kept->Number == kDeletedOnItsScreen) continue;  // a late call: its screen deleted the box since
      // Added by an earlier call of this save: that box is this one, as
      // that call left it; sent by its number too, it is sent twice.
      w.Number = kept->Number;
      if (const auto sent = numbers_.find(w.Number); sent != numbers_.end()) {
        const int64_t later = std::max(sent->second, position);
        refusal = {BoxName(later, count_) + ": o volume" + kTwice, later};
        return false;
      }
      if (!stored_.count(w.Number)) {
        refusal = {DeletedMeanwhile(name), position};
        return false;
      }
      known = Known(w.Number, TMark());
    }
    named_.insert(w.Number);
    if (!PlanUpdate(w, known, name, position, refusal)) return false;
    if (!w.Changes.empty() || w.Record) writes_.push_back(std::move(w));
  }
  return true;
}

bool TBoxSave::PlanDeletes(TRefusal& refusal) {
  // The boxes read and left out, when they are still stored (an entry that
  // names no box, which only an older screen's save may carry, deletes none).
  for (size_t i = 0; i < read_.size(); ++i) {
    if (!read_[i].Number) continue;
    const int64_t number = *read_[i].Number;
    if (!stored_.count(number) || named_.count(number)) continue;
    const std::string name = BoxName(int64_t(i + 1), int64_t(read_.size())) + " (como lido, exclu\xED" "do nesta tela)";
    if (!PlanDelete(number, Known(number, read_[i].Mark), name, refusal)) return false;
  }
  // The boxes an earlier call of this save added that the screen deleted
  // since (CHAVES_EXCLUIDAS), when they are still stored for this operation.
  // A key no call added yet is kept as deleted for an older screen's
  // operation, so that call, arriving late, adds nothing (a screen's saves
  // are ordered: such a call is refused); a key kept for another screen
  // (or operation) is not this save's to delete.
  return ForEachPart(deletedText_, ';', [&](std::string_view part) {
    if (part.empty()) return true;
    const std::string key(part);
    const std::optional<TKeyKept> kept = KeyKept(key);
    if (!kept) {
      if (screen_.empty()) keptKeys_.push_back(key);
    } else if (kept->Own && kept->Number != kDeletedOnItsScreen && stored_.count(kept->Number) &&
               !named_.count(kept->Number)) {
      if (!PlanDelete(kept->Number, Known(kept->Number, TMark()), "Um volume inclu\xED" "do e exclu\xED" "do nesta tela",
                      refusal))
        return false;
      droppedKeys_.push_back(key);
    }
    return true;
  });
}

void TBoxSave::Apply() {
  for (int64_t number : doomed_) {
    cmd_->SetParam("VOLUME_EVENTO", Variant(number));
    cmd_->Execute(
        "DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = :VOLUME_EVENTO "
        "AND COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
  }
  // Each key is kept for this save's screen (an older screen's: its operation).
  const std::string keep = "INSERT INTO VOLUMES_EVENTO_INCLUSOES (CHAVE_INCLUSAO, VOLUME_EVENTO, CHAVE_TELA, "
                           "COD_OPERACAO, TIPO_OPERACAO) VALUES (:CHAVE_INCLUSAO, :VOLUME_EVENTO, :CHAVE_TELA, "
                           ":COD_OPERACAO, :TIPO_OPERACAO)";
  cmd_->SetParam("VOLUME_EVENTO", Variant(kDeletedOnItsScreen));
  for (const std::string& key : droppedKeys_) {
    cmd_->SetParam("CHAVE_INCLUSAO", Variant(key));
    cmd_->Execute("UPDATE VOLUMES_EVENTO_INCLUSOES SET VOLUME_EVENTO = :VOLUME_EVENTO, CHAVE_TELA = :CHAVE_TELA, "
                  "COD_OPERACAO = :COD_OPERACAO, TIPO_OPERACAO = :TIPO_OPERACAO WHERE CHAVE_INCLUSAO = :CHAVE_INCLUSAO");
  }
  for (const std::string& key : keptKeys_) {
    cmd_->SetParam("CHAVE_INCLUSAO", Variant(key));
    cmd_->Execute(keep + " ON CONFLICT (CHAVE_INCLUSAO) DO NOTHING");
  }
  for (const TBoxWrite& w : writes_) {
    for (size_t i = 0; i < std::size(kBoxFields); ++i) cmd_->SetParam(kBoxFields[i], w.Values[i]);
    if (w.Kind == TBoxWrite::kUpdate) {
      cmd_->SetParam("VOLUME_EVENTO", Variant(w.Number));
      if (!w.Changes.empty())
        cmd_->Run("UPDATE VOLUMES_EVENTO SET " + w.Changes +
                  " WHERE VOLUME_EVENTO = :VOLUME_EVENTO AND COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
    } else {
      cmd_->Run(
          "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
          "VALUES (:COD_OPERACAO, :TIPO_OPERACAO, :TIPO_VOLUME, :ALTURA, :LARGURA, :COMPRIMENTO, :PESO)"
          "#RETURN(VOLUME_EVENTO)");
      cmd_->First();
      cmd_->SetParam("VOLUME_EVENTO", cmd_->GetValueByName("VOLUME_EVENTO"));
      if (!w.Key.empty()) {
        cmd_->SetParam("CHAVE_INCLUSAO", Variant(w.Key));
        // Another screen's key kept as deleted (a box 0) gives way; one that
        // a save adding it took meanwhile stops this one at the insert.
        if (w.TakeOver)
          cmd_->Execute("DELETE FROM VOLUMES_EVENTO_INCLUSOES WHERE CHAVE_INCLUSAO = :CHAVE_INCLUSAO AND VOLUME_EVENTO = 0");
        cmd_->Run(keep);
      }
    }
    if (!w.Record) continue;
    cmd_->SetParam("GRAVADA", Variant(Joined(w.Mark, ';')));
    cmd_->Run("INSERT INTO VOLUMES_EVENTO_GRAVADOS (CHAVE_TELA, VOLUME_EVENTO, GRAVADA) "
              "VALUES (:CHAVE_TELA, :VOLUME_EVENTO, :GRAVADA) "
              "ON CONFLICT (CHAVE_TELA, VOLUME_EVENTO) DO UPDATE SET GRAVADA = excluded.GRAVADA");
  }
  if (!screen_.empty())
    cmd_->Run("UPDATE VOLUMES_EVENTO_GRAVACOES SET GRAVACAO = :GRAVACAO, CONTEUDO_APLICADO = :CONTEUDO_APLICADO "
              "WHERE CHAVE_TELA = :CHAVE_TELA");
}

void TBoxSave::ForgetUnapplied() {
  if (!screen_.empty())
    cmd_->Execute("DELETE FROM VOLUMES_EVENTO_GRAVACOES WHERE CHAVE_TELA = :CHAVE_TELA AND GRAVACAO = 0");
}

// QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS: the boxes of the
// operation (the rowset CAIXAS) as one screen read them with CONSULTACAIXAS
// and left them, in one call. Other clerks may have saved the same operation
// since that read, and a save may arrive late: a save changes a field only
// where the stored value is still what its screen knew, so it never
// overwrites what it never saw. What the screen knows of a box is what its
// own last applied save left there (kept per screen key and box), else the
// box as read (its LIDA; CAIXAS_LIDAS for a box the screen deleted):
// - a box without a number is a new box and is inserted; its key
//   (CHAVE_INCLUSAO), when it has one, is stored with the number it got, and
//   a later call with that key (the same save repeated after its answer was
//   lost) writes that box instead of inserting another;
// - a field the screen changed (it differs from what the screen knew) is
//   written where the stored value is what the screen knew; where another
//   save changed it since to another value, the whole save is refused. A
//   field only others changed keeps their value; in a save of an older
//   screen a box it knows nothing of (no LIDA) is written whole, while a
//   screen's save (below) without a box's LIDA, or its read list, is
//   refused;
// - a stored box is deleted only when this screen read it (CAIXAS_LIDAS) and
//   the call no longer names it, or when an earlier call of this save added
//   it and the screen deleted it since (its key in CHAVES_EXCLUIDAS), and
//   only while it is stored as the screen knew it (else the save is
//   refused); boxes other clerks added since the read are kept, and a box
//   this screen left unchanged that another clerk deleted stays deleted. A
//   new box's key is kept for the screen that sent it (for a save without a
//   screen key, for its operation) and counts for it alone: a key kept for
//   another screen's box refuses the save; one kept only as deleted by
//   another screen is taken over. A key of a save without a screen key in
//   CHAVES_EXCLUIDAS stays known as deleted, whether a call added its box
//   or not yet: a call adding it that arrives later adds nothing (a
//   screen's saves are ordered: such a call is refused).
// The saves of one screen are told apart by the screen's key (CHAVE_TELA),
// which belongs to one operation, and the save's number (GRAVACAO), which
// grows with each save of the screen. The number applied last is kept per
// screen key with what that save sent, and that row is locked before
// anything is read: two copies of one save run one after the other, the
// second writes nothing and answers as a success; any other save whose
// number is not above the one kept (one that arrived after a later save of
// its screen) is refused, so it never undoes what came after it nor passes
// for stored. A screen an older release saved (its row kept without its
// operation) is asked to reopen. A call without them (an older screen, or a
// screen with an older definition) is not ordered so: what it knows is what
// it read. Boxes without an operation code are refused, and so is what no
// screen sends (a key or number alone, a number below 1 or beyond 10 digits,
// a key longer than its column, a screen key of another operation, a box
// sent twice, by number or by key, a value written that its field would not
// take or its column not hold as sent; a value the save leaves as stored is
// not judged). Every part of a save is bounded by what its operation holds
// before anything is read whole or locked: more new boxes than a save adds,
// more boxes named or read than the operation holds (or held while the
// screen was open), more deleted keys than the screen's saves added, are
// refused at once. What is kept of an applied save to tell it again is a
// digest. Everything is
// checked before anything is written: a bad value, a change to a box
// another clerk deleted or changed since, refuses the whole call, nothing is
// written and the answer says which box and why (ANERROROCCURRED, MESSAGE),
// naming it as the screen shows it: its place among the boxes sent, also
// given alone (CAIXA_RECUSADA) for the screen to show that box. The call runs
// in one transaction, so a failing statement undoes everything written
// before it; two calls that add a box with one key cannot both add it (the
// key is the table's primary key).
void AlteraCaixas(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvData> boxes = input->GetParamData("CAIXAS");
  auto refuse = [&](const TRefusal& refusal) {
    output->SetValue("ANERROROCCURRED", true);
    output->SetValue("MESSAGE", refusal.Reason);
    if (refusal.Position > 0) output->SetValue("CAIXA_RECUSADA", Variant(refusal.Position));
  };
  if (input->GetParam("COD_OPERACAO").IsClear()) {
    // Boxes of no operation (added on a screen that read none) would be dropped in silence.
    if (boxes) {
      boxes->First();
      if (!boxes->Eof()) refuse({"Os volumes n\xE3o t\xEAm opera\xE7\xE3o (COD_OPERACAO): nada foi gravado."});
    }
    return;
  }
  if (!boxes) return;
  if (std::string reason = MalformedSave(input); !reason.empty()) return refuse({reason});

  TBoxSave save(input, boxes.get(), context);
  TRefusal refusal;
  if (!save.Bound(refusal) || !save.Check(refusal)) return refuse(refusal);
  if (!save.LockScreen(refusal)) {
    if (!refusal.Reason.empty()) refuse(refusal);
    return;
  }
  if (!save.Plan(refusal)) {
    save.ForgetUnapplied();
    return refuse(refusal);
  }
  save.Apply();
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
