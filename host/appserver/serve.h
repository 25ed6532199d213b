#pragma once
// The stand-in's network side: answers remote clients on one TCP port with the
// package exchange of a method call ("ORV1") and of a locator question
// ("ORLS"). Each connection has its own thread, so a long call never holds up
// the others. Methods run with the same routing as TAppServer::Call.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/appserver/appserver.h"
#include "server/common/orvRecordset.h"
#include "server/common/orvpack.h"

class TAppServe {
public:
  // Listens on Host:Port (Port 0: any free port). Raises when it cannot.
  TAppServe(TAppServer& Server, const std::string& Host, uint16_t Port);
  ~TAppServe();
  TAppServe(const TAppServe&) = delete;
  TAppServe& operator=(const TAppServe&) = delete;

  uint16_t Port() const { return port_; }
  // "host:port" as clients reach this server; the locator answers with it.
  std::string Address() const;

  // Accepts connections on a thread of its own.
  void Start();
  // Stops accepting, lets running calls finish and closes every connection.
  void Stop();

private:
  struct TConnection;
  void AcceptLoop();
  void Serve(TConnection* Connection);
  void Reap(bool All);

  TAppServer& server_;
  std::string host_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex lock_;
  std::list<std::unique_ptr<TConnection>> connections_;
};

// One method call's request as a client sends it after "ORV1": command
// sections (request record, context text, parameter rows) up to the end of
// data or an abort. False when it was aborted or held no section; a request
// out of step raises the channel's errors.
struct TServeRequest {
  TorvRequestInfo Info;
  std::string Context;
  std::unique_ptr<TorvRecordset> Params;
};
bool ReadServeRequest(TorvPackage& Package, TServeRequest& Request);

// True while the call running on this thread has been cancelled by a remote
// "orvsystem.tasks.cancel"; long methods look at it between their steps.
bool CurrentRequestCancelled();
// Flags every running remote call with that request id; true when one was found.
bool CancelRunningRequest(int32_t RequestId);

// The stand-in's own methods for remote clients: the system methods
// ("orvsystem.tasks.cancel", "orvsystem.files.*", "ORVSYSTEM.SYSTEM.NOW") and
// the adjust-volumes methods over the ERP tables. FilesFolder is the only
// folder "orvsystem.files.*" reads from.
void InstallServeMethods(TAppServer& Server, const std::string& FilesFolder);
