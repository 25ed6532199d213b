#pragma once
// The client call layer: every server method the client plug-in runs goes
// through here. A TorvClientRecordset runs its own method: on the calling
// thread, or queued on a named worker (orvexecute.h) whose result is delivered
// on the GUI thread. Remote calls locate the method's server, connect through
// orvconn and exchange one request and its reply in a package; inside the
// application server's own process (its broker hands the thread a context)
// a call runs through that context instead, on the calling thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/recordset/orvRecordset.h"

class TorvExecuteThread;

// A remote failure of a synchronous call; the message is the server's text.
class EorvRemoteError : public Exception {
public:
  using Exception::Exception;
};
// No reply began within the client's TIMEOUT.
class ENoDataError : public Exception {
public:
  using Exception::Exception;
};
extern const char* const SNoDataError;

class TorvClientRecordset : public TorvRecordset {
public:
  using TAfterExecute = std::function<void(TorvClientRecordset* Sender)>;
  using TBeforeExecute = std::function<void(TorvClientRecordset* Sender, TorvRequestInfo& Request, TorvRecordset* Params)>;

  TorvClientRecordset();
  ~TorvClientRecordset() override;

  void SetQueueName(const std::string& Name) override;
  void SetAsync(bool Value) override;
  bool Eof() override;
  // "server@datasource:LIB!OBJ.METHOD": sets Server, DataSource and MethodPath
  // and loads the method's structure.
  void SetStructureName(const std::string& Path) override;
  void StructureChanged() override;
  void CancelPending() override;
  void Refresh() override { Refresh(nullptr); }
  // Runs the call with Params (may be null); the rows replace this recordset's.
  void Refresh(TorvRecordset* Params);

  std::string Server;
  std::string DataSource;
  std::string MethodPath;
  TorvRequestInfo Request;
  bool AllFetched = true;
  TAfterExecute OnAfterExecute;
  TBeforeExecute OnBeforeExecute;
  int32_t InFlight = 0;
  bool Executing = false;
  int32_t ActivityId = -1;
  Variant KeyValue;
  std::string KeyName;
  TorvExecuteThread* Worker = nullptr;
  bool RequestCompression = false;
  // Run on the worker while the caller keeps processing messages.
  bool WorkerPump = false;
  // A remote error of a synchronous call raises EorvRemoteError.
  bool RaiseErrors = false;
  // At least 1: ask the server for that many rows only.
  int32_t RowLimit = 0;
  // Set while this recordset's queued completion runs.
  bool InCallback = false;

  // Drops this recordset's queued work and lets go of its worker.
  void ReleaseWorker();

private:
  void RunRequest(uint8_t Mode, TorvRecordset* Params);
  void CaptureKey(TorvRecordset* Source);
};

// Runs a call's exchange: the in-server path when the broker hands out a
// context, else the remote path. Any failure becomes status 2 and ErrorText.
void PerformRequest(const std::string& Server, TorvTagBag* Tags, TorvRequestInfo& Request, uint8_t Mode,
                    TorvRecordset* Params, TorvRecordset* Result, std::string& ErrorText,
                    const TorvProgressEvent& OnProgress, int32_t DefinitionsVersion);
// The remote path's reading of the server's reply, after the request went out.
// AwaitReply waits up to TimeoutMs for the reply to begin, answering keep-alives
// and reading notices; false when none began. ReadReplySections then reads each
// section: its request record into Request, the rows into Result or the error
// text into ErrorText. A reply out of step raises the channel's errors.
bool AwaitReply(TorvPackage& Package, int32_t TimeoutMs, const TorvProgressEvent& OnProgress);
void ReadReplySections(TorvPackageReader& Reader, TorvRequestInfo& Request, TorvRecordset* Result,
                       std::string& ErrorText, int32_t DefinitionsVersion);
// Ends a call on Recordset with the reply's Request, rows and error text.
void FinishRequest(TorvClientRecordset* Recordset, const TorvRequestInfo& Request, TorvRecordset* Result,
                   const std::string& ErrorText);

// Names and values to one parameter row; the caller owns Result. One empty
// name (or none) fills the fields by position.
void CallMethod(const std::string& Path, const std::vector<std::string>& Names, const std::vector<Variant>& Values,
                std::unique_ptr<TorvClientRecordset>& Result, const std::string& Server = {});
// The first result row as a variant array; true when a row came back.
bool CallMethodToRow(const std::string& Path, const std::vector<std::string>& Names,
                     const std::vector<Variant>& Values, Variant& Row, const std::string& Server = {});
bool ExecuteToRow(const std::string& Path, TorvRecordset* Params, Variant& Row, const std::string& Server = {});

bool IsInBrokerContext();

// The JSON text of a change notice; the host's process registry (the global
// one the first screen hands over) makes a message of it and posts it on the
// channel of the method's object path.
std::string ChangeNoticeText(int MethodType, const Variant& KeyValue, const std::string& KeyName);

