#include "client/common/calls/orvclient.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "client/common/calls/ActivityMon.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/calls/process_info.h"
#include "client/common/core/DOM.h"
#include "platform/rtl/synchronize.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "platform/win/messages.h"
#include "server/common/base/dmimgman.h"
#include "server/common/base/host_bindings.h"
#include "server/common/base/orvLog.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/streams/orvStream.h"

const char* const SNoDataError =
    "Tempo limite alcan\xE7" "ado ao aguardando sua requisi\xE7\xE3o.O servidor pode estar muito carregado.Aguarde e "
    "tente novamente.Se o problema persistir contate o Administrador do Sistema";

namespace {

constexpr int32_t kConnectWindowMs = 15000;
constexpr int32_t kCancelConnectWindowMs = 5000;
constexpr int32_t kAckWaitMs = 20000;
constexpr int32_t kSignatureWaitMs = 30000;
constexpr int32_t kRetryPauseMs = 50;
constexpr int32_t kInServerBufferSize = 8192;

int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Request ids: one generator for the process, seeded once.
int32_t NextRequestId() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  return int32_t(std::uniform_int_distribution<int32_t>(0, 2147483646)(generator));
}

// Inside the application server's own process (its broker hands the thread a
// context) a call runs through that context, on the calling thread: no
// activity, queue, compression or change notice.
bool CallsGoInServer() { return IsInBrokerContext(); }

void Progress(const TorvProgressEvent& OnProgress, int32_t Percent) {
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(nullptr, Percent, cancel);
}

std::string ServiceOf(const std::string& Server, const std::string& MethodPath) {
  if (!Server.empty()) return Server;
  size_t dot = MethodPath.find('.');
  return dot == std::string::npos ? MethodPath : MethodPath.substr(0, dot);
}

// The call's tags or the host's process information, with the credential the
// server checks when the server may see it.
std::string ContextText(TorvTagBag* Tags, bool WithCredential) {
  return ContextWithCredential(Tags, Tags ? std::string() : ReadProcessInfoText(),
                               WithCredential ? TorvClientCfg::Credential() : std::string());
}

}  // namespace

bool AwaitReply(TorvPackage& Package, int32_t TimeoutMs, const TorvProgressEvent& OnProgress) {
  const int64_t wait_start = TickMs();
  while (TickMs() - wait_start < TimeoutMs) {
    int32_t left = int32_t(TimeoutMs - (TickMs() - wait_start));
    switch (Package.RecvSignature(std::max(1, std::min(kSignatureWaitMs, left)))) {
      case skReply: return true;
      case skRefused:
      case skLost: throw ENoConnectionError(SNoConnectionError);
      case skKeepAlive: Package.SendKeepWaiting(); break;
      case skNotice: {
        int32_t number;
        std::string text;
        uint8_t flag;
        Package.ReadNotice(number, text, flag);
        break;
      }
      default: break;
    }
    if (OnProgress) Progress(OnProgress, int32_t(std::lround(double(TickMs() - wait_start) / TimeoutMs * 100)));
  }
  return false;
}

void ReadReplySections(TorvPackageReader& Reader, TorvRequestInfo& Request, TorvRecordset* Result,
                       std::string& ErrorText, int32_t DefinitionsVersion) {
  while (Reader.HasNextCommand()) {
    std::string text;
    Reader.ReadCommandHeader(Request, text);
    if (Request.Status == 2) {
      ErrorText = Reader.Package()->ReadSizedString();
    } else if (Request.Status != 3) {
      Result->SetDefsVersion(DefinitionsVersion);
      Reader.ReadCommandAsRecordset(Result);
    }
    // The peer's counts: a negative one or a sum past the counter is no reply.
    if (Request.RowCount < 0 || Request.RowsRead < 0 || Request.RowsRead > INT32_MAX - Request.RowCount)
      throw EPackageError(SInconsistentPackage);
    Request.RowsRead += Request.RowCount;
  }
}

namespace {

// One remote call's way to the server: the service it resolves, the
// connection and the package over it (freed before the connection).
struct TRemoteCall {
  std::string service;
  std::unique_ptr<TClientConn> conn;
  std::unique_ptr<TorvPackage> package;
  // A server another host's answer to the broadcast named never sees the secret.
  bool credential = false;
};

// Resolves, connects and opens the request until one works or the window
// ends; each failed step forgets the address so the next try resolves anew.
void ConnectRemote(TRemoteCall& Call, const std::string& MethodPath, const TorvProgressEvent& OnProgress) {
  int32_t window = MethodPath.find("orvsystem.tasks.cancel") != std::string::npos ? kCancelConnectWindowMs
                                                                                 : kConnectWindowMs;
  window = std::min(window, TorvClientCfg::Timeout());
  std::string address, last_error;
  const int64_t start = TickMs();
  for (bool first = true; first || TickMs() - start < window; first = false) {
    Progress(OnProgress, 0);
    if (address.empty()) {
      try {
        bool by_broadcast = false;
        ResolveLibraryServer(Call.service, address, &by_broadcast);
        Call.credential = CredentialMayGoTo(address, by_broadcast);
      } catch (const Exception& e) {
        if (!ServerAccessEnabled()) throw;
        last_error = e.Message();
      }
    }
    if (!address.empty() && !Call.conn) {
      try {
        Call.conn = std::make_unique<TClientConn>(address, true);
      } catch (const Exception& e) {
        last_error = e.Message();
        ForgetLibraryServer(Call.service);
        address.clear();
      }
    }
    if (Call.conn) {
      try {
        Call.package = std::make_unique<TorvPackage>(Call.conn.get());
        Call.package->BeginSend();
        return;
      } catch (const Exception& e) {
        last_error = e.Message();
        ForgetLibraryServer(Call.service);
        Call.package.reset();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  }
  throw ENoConnectionError(last_error.empty() ? SNoConnectionError : last_error);
}

// Whether a request of the mode carries its parameters.
bool CarriesParams(uint8_t Mode) { return Mode == 0 || Mode == 1 || Mode == 3; }

// Writes the command, its parameters for the modes that carry them (made
// ahead into Body; none when there are no parameters), and the end, which
// the server confirms.
void SendRemoteRequest(TRemoteCall& Call, TorvTagBag* Tags, TorvRequestInfo& Request, uint8_t Mode,
                       TMemoryStream* Body) {
  TorvPackage& package = *Call.package;
  package.Timeout = TorvClientCfg::Timeout();
  Request.Compression = TorvClientCfg::RequestCompression() || Request.Compression ? 1 : 0;
  Request.Mode = Mode;
  if (Mode != 3) Request.RowCount = Mode == 0 ? 0 : 30;
  {
    TorvPackageWriter writer(&package);
    try {
      writer.WriteCommandHeader(Request, ContextText(Tags, Call.credential));
      if (CarriesParams(Mode)) writer.WriteCommandBody(Body);
      writer.EndCommand();
    } catch (...) {
      writer.EndCommand();
      ForgetLibraryServer(Call.service);
      throw;
    }
  }
  package.EndSend(kAckWaitMs);
}

// Waits up to TIMEOUT for the reply to begin; a server that never begins it
// leaves the connection to be made anew.
void AwaitRemoteReply(TRemoteCall& Call, const TorvProgressEvent& OnProgress) {
  if (AwaitReply(*Call.package, TorvClientCfg::Timeout(), OnProgress)) return;
  try {
    Call.conn->Reconnect(0);
  } catch (...) {
    // The caller hears of the missing reply below; a failed reconnect on top of it tells it
    // nothing more.
  }
  throw ENoDataError(SNoDataError);
}

// Reads the reply's sections into Result (or ErrorText) and confirms them.
void ReadRemoteReply(TRemoteCall& Call, TorvRequestInfo& Request, TorvRecordset* Result, std::string& ErrorText,
                     const TorvProgressEvent& OnProgress, int32_t DefinitionsVersion) {
  TorvPackageReader reader(Call.package.get());
  reader.OnProgress = OnProgress;
  try {
    ReadReplySections(reader, Request, Result, ErrorText, DefinitionsVersion);
  } catch (...) {
    OutputDebugString("**ERROR** Reading from the net at ExecCommand");
    ForgetLibraryServer(Call.service);
    reader.EndRead();
    throw;
  }
  Call.package->SendRecvOK();
  reader.EndRead();
}

// The in-server path: the parameters and the reply cross as recordset
// streams through the broker's context.
void InServerRequest(IorvContext& Context, TorvTagBag* Tags, TorvRequestInfo& Request, TorvRecordset* Params,
                     TorvRecordset* Result, std::string& ErrorText, int32_t DefinitionsVersion) {
  ComPtr<COM::IStream> params;
  if (Params) {
    auto* buffer = new TorvBufferedTempStream(kInServerBufferSize);
    params = StreamToIStream(buffer, true);
    Params->SetDefsVersion(DefinitionsVersion);
    Params->SaveToStream(buffer, rsfDefinitions | rsfFullSymbols);
    buffer->SetPosition(0);
  }
  // The call's tags when it has some; inside the server there is no process information.
  std::string context_text;
  if (Tags) {
    TMemoryStream tags;
    Tags->SaveToStream(&tags);
    context_text.assign(reinterpret_cast<const char*>(tags.Memory()), size_t(tags.Size()));
  }
  ComPtr<COM::IStream> reply;
  uint8_t status = 2;
  Context.ExecuteMethod(Request.MethodPath, context_text, params.get(), reply, status);
  if (Params && !SameText(Result->StructureName(), Params->StructureName()))
    Result->TorvRecordset::SetStructureName(Params->StructureName());
  Result->SetDefsVersion(DefinitionsVersion);
  if (reply) {
    IStreamAdapter in(reply.get());
    in.SetPosition(0);
    if (status != 2) {
      Result->LoadFromStream(&in, false);
    } else {
      ErrorText.resize(size_t(in.Size()));
      if (!ErrorText.empty()) in.ReadBuffer(ErrorText.data(), int32_t(ErrorText.size()));
    }
  }
  Request.Status = status;
}

void RemoteRequest(const std::string& Server, TorvTagBag* Tags, TorvRequestInfo& Request, uint8_t Mode,
                   TorvRecordset* Params, TorvRecordset* Result, std::string& ErrorText,
                   const TorvProgressEvent& OnProgress, int32_t DefinitionsVersion) {
  // The parameters are made before the connection: a large request takes a
  // while to make, and a server gives up a connection that shows it nothing
  // for a while (the caller would hear of a lost connection, not of its
  // request).
  TMemoryStream body;
  if (CarriesParams(Mode) && Params) {
    Params->SetDefsVersion(DefinitionsVersion);
    TorvPackageWriter::MakeCommandBody(*Params, false, false, body);
  }
  TRemoteCall call{ServiceOf(Server, Request.MethodPath), nullptr, nullptr, false};
  ConnectRemote(call, Request.MethodPath, OnProgress);
  ErrorText.clear();
  SendRemoteRequest(call, Tags, Request, Mode, Params ? &body : nullptr);
  AwaitRemoteReply(call, OnProgress);
  ReadRemoteReply(call, Request, Result, ErrorText, OnProgress, DefinitionsVersion);
  // The reply is read and acknowledged: the connection may carry the next call.
  call.package.reset();
  call.conn->ReleaseIdle();
}

// Field i of the current row as the row conversion gives it.
Variant RowValue(TorvRecordset* rs, int32_t i) {
  if (rs->IsFieldNull(i)) return {};
  const TorvFieldInfo& f = rs->FieldInfo(i);
  if (f.Long) {
    const std::string& bytes = rs->GetFieldData(i);
    return bytes.empty() ? Variant() : Variant(bytes);
  }
  return rs->FieldValueByIndex(i);
}

bool FirstRow(TorvClientRecordset* rs, Variant& Row) {
  Variant::Array row;
  // A row came back when one is held: Eof says no such thing while the call
  // has rows left to deliver.
  const bool came = rs->RecordCount() > 0;
  if (came) {
    rs->First();
    for (int32_t i = 0; i < rs->FieldCount(); ++i) row.push_back(RowValue(rs, i));
  }
  Row = Variant(std::move(row));
  return came;
}

// The first field that is an auto number or flagged as key (0x04).
int32_t KeyField(TorvRecordset* rs) {
  for (int32_t i = 0; i < rs->FieldCount(); ++i) {
    TORVSymbolDef* def = rs->FieldDef(i);
    if (def && (def->TypeLetter == '+' || (def->Flags & 0x04))) return i;
  }
  return -1;
}

std::unique_ptr<TorvRecordset> NewParams() {
  return TorvRecordset::CreateOnStream(new TMemoryStream, true);
}

std::unique_ptr<TorvClientRecordset> RunWithParams(const std::string& Path, TorvRecordset* Params,
                                                   const std::string& Server) {
  auto result = std::make_unique<TorvClientRecordset>();
  result->RaiseErrors = true;
  result->SetStructureName(Path);
  result->Server = Server;
  result->SetKeepLongValues(true);
  result->Refresh(Params);
  return result;
}

}  // namespace

// --- the recordset -------------------------------------------------------------------------

TorvClientRecordset::TorvClientRecordset() : TorvRecordset() { Request.Status = 1; }

TorvClientRecordset::~TorvClientRecordset() {
  try {
    ReleaseWorker();
  } catch (...) {
    OutputDroppedException("TorvClientRecordset.Destroy");
  }
}

void TorvClientRecordset::ReleaseWorker() {
  if (!Worker || CallsGoInServer()) return;
  Worker->DropTasksOf(this);
  std::string name = Worker->Name;
  Worker = nullptr;
  ::ReleaseWorker(name, !InCallback);
}

void TorvClientRecordset::SetQueueName(const std::string& Name) {
  if (Name != QueueName()) ReleaseWorker();
  TorvRecordset::SetQueueName(Name);
}

void TorvClientRecordset::SetAsync(bool Value) {
  if (Value != Async()) ReleaseWorker();
  TorvRecordset::SetAsync(Value);
}

bool TorvClientRecordset::Eof() {
  if (!AllFetched && InFlight == 0) return false;
  return TorvRecordset::Eof();
}

namespace {
// "server@datasource:LIB!OBJECT.METHOD": each prefix is optional; returns the method path proper.
std::string SplitMethodPath(std::string path, std::string& server, std::string& data_source) {
  server.clear();
  size_t at = path.find('@');
  if (at != std::string::npos) {
    server = path.substr(0, at);
    path = path.substr(at + 1);
  }
  data_source.clear();
  size_t colon = path.find(':');
  if (colon != std::string::npos) {
    data_source = path.substr(0, colon);
    path = path.substr(colon + 1);
  }
  return path;
}
}  // namespace

void TorvClientRecordset::SetStructureName(const std::string& Path) {
  MethodPath = SplitMethodPath(Path, Server, DataSource);
  TorvRecordset::SetStructureName(MethodPath);
}

void TorvClientRecordset::StructureChanged() {
  if (InFlight == 0) TorvRecordset::StructureChanged();
}

void TorvClientRecordset::CancelPending() { CancelAsyncTask(Request.RequestId); }

void TorvClientRecordset::CaptureKey(TorvRecordset* Source) {
  try {
    KeyName.clear();
    KeyValue = Variant();
    if (!Source) return;
    int32_t key = KeyField(Source);
    if (key < 0) return;
    KeyName = Source->FieldInfo(key).Name;
    const int type = Definitions() ? Definitions()->GetMethodType() : 0;
    if (type != 17) {
      if (!Source->Eof()) KeyValue = Source->FieldValueByIndex(key);
      return;
    }
    // Every row's key; a nested list gives its own key field or ITEM.
    TorvRecordset* rows = Source;
    std::unique_ptr<TorvRecordset> nested;
    int32_t field = key;
    if (Source->FieldInfo(key).Letter == 'R') {
      nested = Source->NestedRecordset(Source->FieldInfo(key).Name);
      if (!nested) return;
      rows = nested.get();
      field = KeyField(rows);
      if (field < 0) field = rows->FieldIndex("ITEM");
      if (field < 0) return;
    }
    Variant::Array values;
    ForEachHeldRow(*rows, [&] { values.push_back(rows->FieldValueByIndex(field)); });
    rows->First();
    KeyValue = Variant(std::move(values));
  } catch (...) {
    // The key only feeds the change notice.
  }
}

void TorvClientRecordset::Refresh(TorvRecordset* Params) {
  Tags().SetTagValue("ORVREQUEST/DEFAULTDS/1.0", DataSource);
  if (Params) {
    if (Params->Appending()) {
      if (Params->RecordCount() == 0) Params->PostAppended();
      else Params->Post();
    }
    Params->First();
    Params->AssignTags(this);
  }
  Request.Status = 0;
  Request.RowsRead = 0;
  Request.RequestId = NextRequestId();
  Request.Compression = RequestCompression && !CallsGoInServer() ? 1 : 0;
  const int type = Definitions() ? Definitions()->GetMethodType() : 0;
  if (type == 2 || type == 3 || type == 17) CaptureKey(Params);
  const uint8_t mode = RowLimit >= 1 ? 3 : 0;
  SetLastError(false, "");
  if (OnBeforeExecute) OnBeforeExecute(this, Request, Params);
  const int64_t start = TickMs();
  // The texts are made only for a log that takes them.
  auto log_end = [&] {
    if (LogAdmits(1))
      WriteLog(1, "ORVCLIENT_CALL_END " + StructureName() + " " + std::to_string(TickMs() - start), "LOG");
  };
  if (LogAdmits(1)) WriteLog(1, "ORVCLIENT_CALL_START " + StructureName(), "LOG");
  try {
    RunRequest(mode, Params);
  } catch (...) {
    log_end();
    throw;
  }
  log_end();
  if (DebugOutputOn())
    OutputDebugString("orvclient: Calling " + StructureName() +
                      (Async() && !CallsGoInServer() ? " async" : ":" + std::to_string(TickMs() - start)));
  Resync();
}

namespace {
// Completion of a queued call, on the GUI thread.
void TaskCompleted(TorvClientRecordset* Owner, TTask* Task) {
  Owner->InCallback = true;
  try {
    FinishRequest(Owner, Task->Request, Task->Result.get(), Task->ErrorText);
  } catch (...) {
    Owner->InCallback = false;
    throw;
  }
  Owner->InCallback = false;
  EndActivity(Task->ActivityId);
  Task->ActivityId = -1;
}

std::unique_ptr<TorvRecordset> CopyOf(TorvRecordset* Params) {
  auto copy = NewParams();
  if (!Params) return copy;
  TMemoryStream s;
  Params->SaveToStream(&s, rsfDefinitions | rsfFullSymbols);
  s.SetPosition(0);
  copy->LoadFromStream(&s, true);
  return copy;
}
}  // namespace

void TorvClientRecordset::RunRequest(uint8_t Mode, TorvRecordset* Params) {
  Request.DefinitionsKind = Definitions() ? Definitions()->GetKind() : 0;
  Request.MethodPath = StructureName().substr(0, TorvRequestInfo::PATH_MAX_LENGTH);
  if (Mode == 3) Request.RowCount = RowLimit;
  Executing = true;
  ++InFlight;
  const bool in_server = CallsGoInServer();
  const std::string text = MethodPath + " em " + Server;
  // A queued call that could not be queued is no longer in flight.
  auto enqueue = [&] {
    try {
      if (!Worker) Worker = GetWorker(QueueName());
      Worker->Enqueue(text, this, Server, DefsVersion(), TaskCompleted, std::make_unique<TorvRecordset>(),
                      CopyOf(Params), Mode, Request, nullptr);
    } catch (...) {
      Executing = false;
      --InFlight;
      throw;
    }
  };
  if (Async() && !in_server) {
    enqueue();
    return;
  }
  if (!WorkerPump || in_server) {
    std::string error;
    TorvProgressEvent progress;
    if (!in_server) {
      ActivityId = BeginActivity(text);
      // Steps the activity would not show are kept from it: each report takes
      // the process-wide activities lock, which every calling thread shares.
      progress = [this, shown = 0](void*, int32_t Percent, bool&) mutable {
        if (Percent - shown <= 10 && Percent < 100) return;
        shown = Percent;
        UpdateActivityProgress(ActivityId, Percent);
      };
    }
    // The activity ends with the call, whether or not it raised.
    struct TEndActivity {
      int32_t& Id;
      ~TEndActivity() {
        if (Id >= 0) EndActivity(Id);
        Id = -1;
      }
    } end{ActivityId};
    PerformRequest(Server, nullptr, Request, Mode, Params, this, error, progress, DefsVersion());
    FinishRequest(this, Request, this, error);
    return;
  }
  enqueue();
  WaitForCondition([this] { return InFlight < 1; }, -1);
  ReleaseWorker();
  if (LastErrorFlag() && RaiseErrors) throw EorvRemoteError(LastErrorMessage());
}

// --- requests -------------------------------------------------------------------------------

bool IsInBrokerContext() {
  auto get = BrokerBridge().GetContext;
  return get && get() != nullptr;
}

void PerformRequest(const std::string& Server, TorvTagBag* Tags, TorvRequestInfo& Request, uint8_t Mode,
                    TorvRecordset* Params, TorvRecordset* Result, std::string& ErrorText,
                    const TorvProgressEvent& OnProgress, int32_t DefinitionsVersion) {
  try {
    IorvContext* context = BrokerBridge().GetContext ? BrokerBridge().GetContext() : nullptr;
    if (context)
      InServerRequest(*context, Tags, Request, Params, Result, ErrorText, DefinitionsVersion);
    else
      RemoteRequest(Server, Tags, Request, Mode, Params, Result, ErrorText, OnProgress, DefinitionsVersion);
  } catch (const std::exception& e) {
    Request.Status = 2;
    const auto* ex = dynamic_cast<const Exception*>(&e);
    ErrorText = "Erro chamando " + Request.MethodPath.substr(0, 114) + ":" + (ex ? ex->Message() : e.what());
  }
}

namespace {
void RaiseRemoteError(TorvClientRecordset* Recordset, const std::string& ErrorText) {
  std::string text = GetMacroCaption(ErrorText, 1);
  if (TorvClientCfg::Debug()) text = "Remote Error:" + text;
  Recordset->SetLastError(true, text);
  throw EorvRemoteError(text);
}

void PublishChange(TorvClientRecordset* Recordset, int MethodType) {
  // The host's registry reaches the library with its first screen; before
  // that nobody listens.
  ComPtr<IRegistry> registry = GetGlobalRegistry();
  if (!registry || !Recordset->Definitions()) return;
  std::string json = ChangeNoticeText(MethodType, Recordset->KeyValue, Recordset->KeyName);
  if (json.empty()) return;
  std::string channel = Recordset->Definitions()->GetTypeName();
  size_t dot = channel.rfind('.');
  if (dot != std::string::npos) channel.resize(dot);
  ComPtr<IHostMessage> message;
  int32_t value = 0;
  registry->CreateMessage(message, json.c_str(), &value);
  if (message) message->Post(AnsiUpperCase(channel).c_str(), nullptr);
}
}  // namespace

void FinishRequest(TorvClientRecordset* Recordset, const TorvRequestInfo& Request, TorvRecordset* Result,
                   const std::string& ErrorText) {
  const bool queued = Recordset->Async() && !CallsGoInServer();
  Recordset->Request = Request;
  const uint8_t status = Request.Status;
  if (status != 2 && status != 3) {
    Recordset->AllFetched = status == 1;
    if (Result && Result != Recordset) Recordset->Get(Result);
    Recordset->TorvRecordset::Refresh();
  } else {
    Recordset->AllFetched = true;
  }
  Recordset->Executing = false;
  --Recordset->InFlight;
  const int type = Recordset->Definitions() ? Recordset->Definitions()->GetMethodType() : 0;
  if (status != 2) {
    if (type == 1) {
      Recordset->Resync();
      try {
        int32_t key = KeyField(Recordset);
        Recordset->KeyName = key >= 0 ? Recordset->FieldInfo(key).Name : std::string();
        Recordset->KeyValue = key >= 0 && !Recordset->Eof() ? Recordset->FieldValueByIndex(key) : Variant();
      } catch (...) {
        OutputDroppedException("Reading the key of an executed record");
      }
    }
    if (!CallsGoInServer()) PublishChange(Recordset, type);
  } else {
    Recordset->SetLastError(true, ErrorText);
  }
  if (Recordset->OnAfterExecute) Recordset->OnAfterExecute(Recordset);
  if (status == 2 && Recordset->RaiseErrors && !queued && !Recordset->WorkerPump)
    RaiseRemoteError(Recordset, ErrorText);
}

// --- plain entry points ---------------------------------------------------------------------

void CallMethod(const std::string& Path, const std::vector<std::string>& Names, const std::vector<Variant>& Values,
                std::unique_ptr<TorvClientRecordset>& Result, const std::string& Server) {
  auto params = NewParams();
  // The catalogue knows the method by its path proper, without server or data source.
  std::string server, data_source;
  params->SetStructureName(SplitMethodPath(Path, server, data_source));
  const bool named = !Names.empty() && !(Names.size() == 1 && Names[0].empty());
  if (named && Names.size() != Values.size()) throw Exception("Parameter list and names don't match");
  auto value_of = [](const Variant& v) {
    if (v.IsString() && v.StringPtr()->empty()) return Variant();
    return v;
  };
  params->Append();
  for (size_t i = 0; i < Values.size(); ++i) {
    if (named) params->SetFieldValue(Names[i], value_of(Values[i]));
    else params->SetFieldVariant(int32_t(i), value_of(Values[i]));
  }
  params->PostAppended();
  Result = RunWithParams(Path, params.get(), Server);
}

bool CallMethodToRow(const std::string& Path, const std::vector<std::string>& Names,
                     const std::vector<Variant>& Values, Variant& Row, const std::string& Server) {
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod(Path, Names, Values, rs, Server);
  return FirstRow(rs.get(), Row);
}

bool ExecuteToRow(const std::string& Path, TorvRecordset* Params, Variant& Row, const std::string& Server) {
  auto rs = RunWithParams(Path, Params, Server);
  return FirstRow(rs.get(), Row);
}

// --- change notices and debugger text --------------------------------------------------------

std::string ChangeNoticeText(int MethodType, const Variant& KeyValue, const std::string& KeyName) {
  int op;
  switch (MethodType) {
    case 1: op = 1; break;
    case 2: op = 0; break;
    case 3: op = 2; break;
    case 17: op = 4; break;
    default: return {};
  }
  std::string json = "{\"operation\":" + std::to_string(MethodType) + ",\"type\":" + std::to_string(op);
  if (!KeyValue.IsClear()) {
    auto bare = [](const Variant& v) {
      return v.Type() == VarType::Integer ? VarToStr(v) : "\"" + VarToStr(v) + "\"";
    };
    std::string value;
    if (KeyValue.Type() == VarType::Array) {
      value = "[ ";
      for (const auto& e : KeyValue.AsArray()) value += bare(e) + ",";
      value.back() = ']';
    } else {
      value = bare(KeyValue);
    }
    json += ",\"keyValue\":" + value + ",\"keyName\":\"" + AnsiUpperCase(KeyName) + "\"";
  }
  return json + "}";
}

