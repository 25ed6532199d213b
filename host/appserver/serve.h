#pragma once
// The stand-in's network side: answers remote clients on one TCP port with the
// package exchange of a method call ("ORV1"), of a locator question ("ORLS")
// and of the updater's file requests ("ORFT"), and, when asked, the locator's
// question broadcast over UDP. Each connection has its own thread, so a long
// call never holds up the others, and carries one request after another for as
// long as its caller keeps it. One thread at a time watches the listening
// socket and serves the caller it accepts, once another has taken over the
// watch; a thread whose connection ended waits a while for its turn. Methods
// run with the same routing as TAppServer::Call.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/appserver/appserver.h"
#include "platform/rtl/unique_fd.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/recordset/orvRecordset.h"

class TorvPackage;
class TServeSocket;
class TKeepAlives;

// Who may call and how much one caller may hold. A limit reached refuses that
// caller alone (the connection-refused signature "ORVC", then the connection
// closes, or an error reply); the others go on being served.
struct TServeOptions {
  // The secret each request's context text must carry (a file request block:
  // a credential record, or the connection has shown it in a call); empty:
  // requests are not checked, allowed only on a loopback address.
  std::string Credential;
  // A connection that has not shown the credential this long after it was
  // accepted is closed.
  int32_t CredentialWaitMs = 5000;
  // Connections held at once. At the cap a new caller takes the place of a
  // connection that has not shown the credential (the oldest), else of an
  // idle one (between two requests) of the address holding the most
  // connections, when that address holds more than the caller's own or is
  // the caller's own; with none such it is refused. Connections in the middle
  // of a request or call keep their place.
  int32_t MaxConnections = 256;
  // A connection with no request for this long is closed.
  int32_t IdleTimeoutMs = 300000;
  // A request begun must arrive whole within this.
  int32_t RequestTimeoutMs = 60000;
  // Bytes of one request on the wire, and of its parameters once decoded.
  int64_t MaxRequestBytes = 32 << 20;
  // Starts a connection's thread; raises std::system_error when it cannot
  // (tests stand in for a system out of threads).
  std::function<std::thread(std::function<void()>)> StartThread;
  // While a call runs longer than this, its caller is sent a keep-alive
  // request ("ORVF") at this interval and answers it (0: none are sent).
  int32_t KeepAliveMs = 10000;
  // Told after each keep-alive answer the server has read.
  std::function<void()> OnKeepAlive;
  // Answers the locator's UDP question on this port (0: any free port) on
  // every local address. Serving on loopback, only questions from this
  // machine are answered.
  bool AnswerBroadcast = false;
  uint16_t BroadcastPort = LOCATOR_UDP_PORT;
  // The folder the updater's file requests read from (empty: none served).
  std::string AppsFolder;
};

// True for a numeric loopback address ("127.x.x.x", "::1") or "localhost".
bool IsLoopbackHost(const std::string& Host);
// What a caller whose request passes MaxBytes is told before the refusal.
std::string RequestTooLargeText(int64_t MaxBytes);

struct TServeRequest;

class TAppServe {
public:
  // Listens on Host:Port (Port 0: any free port). Raises when it cannot, and
  // on a non-loopback address without a credential.
  TAppServe(TAppServer& Server, const std::string& Host, uint16_t Port, TServeOptions Options = {});
  ~TAppServe();
  TAppServe(const TAppServe&) = delete;
  TAppServe& operator=(const TAppServe&) = delete;

  uint16_t Port() const { return port_; }
  // The UDP port of the locator's question (0: not answered).
  uint16_t BroadcastPort() const { return udp_port_; }
  // "host:port" as clients reach this server; the locator answers with it.
  std::string Address() const;

  // Accepts connections on a thread of its own.
  void Start();
  // Stops accepting, lets running calls finish and closes every connection.
  void Stop();
  // Threads serving no connection that wait for their turn to watch the
  // socket (besides the one watching it); each gives up after a while.
  size_t IdleThreadCount();

  // Connections held (the cap counts these) and, of them, those that have
  // not shown the credential.
  size_t ConnectionCount();
  size_t UnshownConnectionCount();
  // Of them, those between two requests.
  size_t IdleConnectionCount();

private:
  struct TWorker;
  struct TConnection;
  // Starts a thread for the pool (through the options' StartThread when
  // ByOption); false when none could be made.
  bool AddThread(bool ByOption);
  void Work(TWorker* Worker);
  // Watches the listening socket until a caller is admitted (its connection)
  // or the server stops (null).
  std::unique_ptr<TConnection> Lead();
  // The next caller's socket and address, or -1.
  int AcceptOne(std::string& Peer);
  // The caller's connection when the calling thread is to serve it; null when
  // it was refused.
  std::unique_ptr<TConnection> Admit(int Fd, const std::string& Peer);
  // A connection that may give its place to a new caller from Peer, or null
  // (the lock held); Claim: it gives it up.
  TConnection* GivingWay(const std::string& Peer, bool Claim);
  // Serves one connection; true when its socket was closed, false when it is
  // left shut down for the accept loop to close.
  bool Serve(TConnection& Connection);
  // Takes the connection off the count (once, whoever comes first).
  void Unhold(TConnection& Connection);
  void Reap(bool All);
  // One exchange on the connection: false when the connection is to close.
  bool ServeExchange(TorvPackage& Package, TServeSocket& Conn, TConnection& Connection);
  void AnswerLocator(TorvPackage& Package, TServeSocket& Conn, int Fd);
  bool ReadRequest(TorvPackage& Package, TServeSocket& Conn, TConnection& Connection, TServeRequest& Request);
  // True when the context carries the server's credential (always, without one).
  bool ShowsCredential(const std::string& Context) const;
  // The connection's caller has shown the credential: it may stay.
  void Shown(TConnection& Connection, TServeSocket& Conn);
  // AckWaiting: the request's acknowledgement is written, not yet sent.
  void Answer(TorvPackage& Package, TServeSocket& Conn, const TServeRequest& Request, bool AckWaiting);
  void OpenBroadcast();
  void BroadcastLoop();
  void AnswerQuestion();

  TAppServer& server_;
  TServeOptions options_;
  std::string host_;
  uint16_t port_ = 0;
  TUniqueFd listen_fd_;
  TUniqueFd spare_fd_;  // given up to accept (and refuse) a caller when out of descriptors
  // Accepted sockets come with TCP_NODELAY set from the listening one: 1 yes,
  // 0 no, -1 not known yet.
  std::atomic<int> nodelay_inherited_{-1};
  TUniqueFd wake_fds_[2];
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  TUniqueFd udp_fd_;
  uint16_t udp_port_ = 0;
  int64_t answer_second_ = 0;  // the second the answers below were counted in
  int32_t answers_this_second_ = 0;
  std::thread broadcast_thread_;
  // Under lock_: every thread of the pool, those waiting for their turn to
  // watch the socket, whether one watches it, threads started and not yet
  // running, how many connections are being served (the cap counts these),
  // and sockets shut down whose close waits a turn (their last bytes go first).
  std::mutex lock_;
  std::list<std::unique_ptr<TWorker>> workers_;
  std::vector<TWorker*> idle_;
  bool leader_ = false;
  int32_t pending_ = 0;
  size_t serving_ = 0;
  std::list<TConnection*> connections_;  // those counted in serving_, oldest first
  size_t exited_ = 0;  // threads that have ended, not yet joined
  std::vector<TUniqueFd> closing_;
  // Keep-alives of every connection's long calls; none when KeepAliveMs is 0.
  std::unique_ptr<TKeepAlives> keep_alives_;
};

// One method call's request as a client sends it after "ORV1": command
// sections (request record, context text, parameter rows) up to the end of
// data or an abort. False when it was aborted or held no section; a request
// out of step, or parameter rows past MaxBytes, raise the channel's errors.
// OnHeader is told of each section's record and context before its rows.
struct TServeRequest {
  TorvRequestInfo Info;
  std::string Context;
  std::unique_ptr<TorvRecordset> Params;
};
bool ReadServeRequest(TorvPackage& Package, TServeRequest& Request, int64_t MaxBytes,
                      const std::function<void(const TServeRequest&)>& OnHeader = {});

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
