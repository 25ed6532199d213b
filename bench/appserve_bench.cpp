// Remote calls through the real `appserver serve` program on loopback, each
// client on a kept connection, against PostgreSQL answering `SELECT 1` through
// libpq on a kept connection (the private instance of scripts/pg-start, over
// TCP on 127.0.0.1 as our calls go; its unix socket at 1 client is printed
// for information), and against a bare TCP exchange of our call's bytes on a
// kept connection (the floor of the transport, served by a process of its
// own with a thread per connection as ours). The load average is printed
// with every figure.
//   1. Round trips per second of a small method (ORVSYSTEM.SYSTEM.NOW) for 1
//      to 64 clients, each client a thread with its own connection; every
//      reply is checked (ours must carry the server's clock, PostgreSQL's must
//      be 1, the echo's the expected bytes). Rounds of the three sides
//      alternate (which goes first turns), so they meet the same load;
//      printed are the medians of the rates and of the rounds' ratios.
//      Goals: ours/PostgreSQL >= 1.0 at 1 client and >= 0.5 at 16; our
//      throughput never more than 10% below its peak from the peak up to 64.
//   2. Latency of a call that reads the ERP database on PostgreSQL
//      (QUINTARIS.FILIAIS.LISTA_POR_FILIAL) from 8 and from 64 clients at
//      once: p50 and p99, and the database sessions the server opened while
//      measuring. Goal: p99 within 10x p50 at 64 clients.
//   appserve_bench (--ours | --peer | --echo | --peer-unix) N [C]: only N round
//   trips of one side from each of C clients (default 1; the unix socket's
//   from 1), for profiles and for counting system calls under strace -f -c;
//   appserve_bench --check (or ORV_BENCH_CHECK=1): every measurement once,
//   small, replies checked, no verdicts; exits 1 when a reply differs.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_load.h"
#include "bench/bench_timing.h"
#include "client/common/calls/orvclient.h"
#include "client/common/calls/process_info.h"
#include "platform/win/registry.h"
#include "server/common/base/host_libraries.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/host_folder.h"

namespace {

const char kMethod[] = "ORVSYSTEM.SYSTEM.NOW";
const char kDbMethod[] = "QUINTARIS.FILIAIS.LISTA_POR_FILIAL";
const char kAck[] = "RECVOK";
constexpr int kMaxClients = 64;
const int kClientCounts[] = {1, 2, 4, 8, 16, 32, 64};

bool g_check = false;  // --check: small and without verdicts

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "appserve_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// --- the bare exchange ------------------------------------------------------------------

// The bytes of one call, made by the same package code the client and the
// server use, with the context the client sends: the request (up to its end
// code) and the reply that follows the acknowledgement.
struct TExchange {
  std::string request;
  std::string reply;
};

TExchange ExchangeBytes() {
  TExchange x;
  TMemoryStream out;
  {
    TorvPackage package(&out);
    TorvPackageWriter writer(&package);
    TorvRequestInfo r;
    r.MethodPath = kMethod;
    r.Mode = 0;
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kMethod);
    params->Append();
    params->PostAppended();
    params->Tags().SetTagValue("ORVREQUEST/DEFAULTDS/1.0", "");
    package.BeginSend();
    writer.WriteCommandHeader(r, ContextWithCredential(nullptr, ReadProcessInfoText(), TorvClientCfg::Credential()));
    writer.WriteCommandAsRecordset(params.get(), false, false);
    writer.EndCommand();
    package.WriteInt(pkEndOfData);
    package.Flush(0);
  }
  x.request = Bytes(out);
  TMemoryStream back;
  {
    TorvPackage package(&back);
    TorvPackageWriter writer(&package);
    TorvRequestInfo r;
    r.MethodPath = kMethod;
    r.Status = 1;
    TorvRecordset result;
    result.SetStructureName(kMethod);
    result.AppendRecord({Now()});
    package.BeginSend();
    writer.WriteCommandHeader(r, "");
    writer.WriteCommandAsRecordset(&result, true, false);
    writer.EndCommand();
    package.WriteInt(pkEndOfData);
    package.Flush(0);
  }
  x.reply = Bytes(back);
  return x;
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The echo's server, run in a child process until it is killed: a thread per
// connection, reading each request and checking it, acknowledging it,
// sending the reply and reading the closing acknowledgement, for as long as
// the caller keeps the connection.
[[noreturn]] void RunEchoPeer(const TExchange& x, int listen_fd) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([&x, c] {
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string in(x.request.size(), '\0');
      char ack[6];
      while (ReadAll(c, in.data(), in.size()) && in == x.request && SendAll(c, kAck) && SendAll(c, x.reply) &&
             ReadAll(c, ack, sizeof ack)) {
      }
      ::close(c);
    }).detach();
  }
}

// Starts the echo's process, tied to the bench; its port.
uint16_t StartEchoPeer(const TExchange& x, const TChildTie& tie, pid_t& pid) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("the echo cannot listen");
  pid = ::fork();
  if (pid < 0) Fail("no process for the echo");
  if (pid == 0) {
    tie.InChild();
    RunEchoPeer(x, fd);
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// One client's kept connection to the echo.
class TEchoClient {
public:
  TEchoClient(uint16_t port, const TExchange& x) : x_(x), expected_(kAck + x.reply), in_(expected_.size(), '\0') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("the echo refused a connection");
  }
  ~TEchoClient() { ::close(fd_); }
  void RoundTrip() {
    if (!SendAll(fd_, x_.request) || !ReadAll(fd_, in_.data(), in_.size()) || in_ != expected_ || !SendAll(fd_, kAck))
      Fail("the echo's reply differs");
  }

private:
  const TExchange& x_;
  const std::string expected_;
  std::string in_;
  int fd_ = -1;
};

// --- PostgreSQL --------------------------------------------------------------------------

// The private instance's connection string: ORV_TEST_PG, else what pg-start prints.
std::string PgConnInfo() {
  if (const char* env = std::getenv("ORV_TEST_PG"); env && *env) return env;
  FILE* p = ::popen(ORV_SOURCE_DIR "/scripts/pg-start", "r");
  if (!p) Fail("cannot run scripts/pg-start");
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  if (::pclose(p) != 0 || !got) Fail("scripts/pg-start did not start PostgreSQL");
  std::string info = line;
  while (!info.empty() && (info.back() == '\n' || info.back() == '\r')) info.pop_back();
  return info;
}

// The same instance over TCP on 127.0.0.1: the port, database and user of
// `info`, the password from the instance's password file (pg-start keeps it
// beside the socket, in the folder `host` names).
std::string PgTcpInfo(const std::string& info) {
  std::string out = "host=127.0.0.1", folder;
  bool passfile = false;
  size_t at = 0;
  while (at < info.size()) {
    const size_t end = std::min(info.find(' ', at), info.size());
    const std::string item = info.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    if (item.rfind("host=", 0) == 0) {
      folder = item.substr(5);
      continue;
    }
    if (item.rfind("hostaddr=", 0) == 0) continue;
    passfile = passfile || item.rfind("passfile=", 0) == 0;
    out += " " + item;
  }
  if (!passfile && !folder.empty() && folder[0] == '/') out += " passfile=" + folder + "/pgpass";
  return out;
}

PGconn* PgConnect(const std::string& info) {
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) Fail(std::string("PostgreSQL: ") + PQerrorMessage(c));
  return c;
}

void PgRun(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  if (!ok) Fail("PostgreSQL: " + sql + ": " + PQerrorMessage(c));
}

int64_t PgNumber(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) Fail("PostgreSQL: " + sql + ": " + PQerrorMessage(c));
  const int64_t v = std::atoll(PQgetvalue(r, 0, 0));
  PQclear(r);
  return v;
}

void PgSelectOne(PGconn* c) {
  PGresult* r = PQexec(c, "SELECT 1");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::strcmp(PQgetvalue(r, 0, 0), "1") == 0;
  PQclear(r);
  if (!ok) Fail("PostgreSQL's answer differs");
}

// --- the server ----------------------------------------------------------------------------

// Starts `appserver serve` on a free loopback port, tied to the bench, its
// ERP tables on PostgreSQL in the schema of PGOPTIONS; its address.
std::string StartServer(const std::string& credential, const std::string& db, const TChildTie& tie, pid_t& pid,
                        int& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("no pipe");
  pid = tie.Spawn({ORV_BIN_DIR "/appserver", "--db", db, "serve", "--listen", "127.0.0.1:0", "--credential", credential,
                   "--no-locator"},
                  fds[1]);
  if (pid < 0) Fail("cannot start appserver");
  ::close(fds[1]);
  out = fds[0];
  std::string line;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') line += c;
  const std::string prefix = "listening on ";
  if (line.compare(0, prefix.size(), prefix) != 0) Fail("appserver did not start");
  return line.substr(prefix.size());
}

// --- clients -----------------------------------------------------------------------------

// Client threads made once: each keeps its connections from round to round,
// as a running installation's threads do. A round runs `calls(i)` on the
// first `clients` threads at once, `per_client` times each.
class TClients {
public:
  using Body = std::function<void(int client)>;

  explicit TClients(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  ~TClients() {
    {
      std::lock_guard guard(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Wall seconds of one round.
  double Round(int clients, int per_client, const Body& body) {
    std::unique_lock guard(lock_);
    body_ = &body;
    active_ = clients;
    per_client_ = per_client;
    running_ = clients;
    ready_ = 0;
    ++generation_;
    wake_.notify_all();
    // Every thread is awake and waiting for the start before the clock runs.
    done_.wait(guard, [&] { return ready_ == clients; });
    const auto start = std::chrono::steady_clock::now();
    go_ = generation_;
    wake_.notify_all();
    done_.wait(guard, [&] { return running_ == 0; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

private:
  void Loop(int i) {
    uint64_t seen = 0;
    for (;;) {
      const Body* body;
      int n;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return quit_ || (generation_ != seen && i < active_); });
        if (quit_) return;
        seen = generation_;
        ++ready_;
        done_.notify_all();
        wake_.wait(guard, [&] { return go_ == seen; });
        body = body_;
        n = per_client_;
      }
      for (int k = 0; k < n; ++k) (*body)(i);
      std::lock_guard guard(lock_);
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const Body* body_ = nullptr;
  int active_ = 0, per_client_ = 0, running_ = 0, ready_ = 0;
  uint64_t generation_ = 0, go_ = 0;
  bool quit_ = false;
};

// Calls each client makes in a round: about 3000 a round in all.
int PerClient(int clients) { return g_check ? 20 : std::max(50, 3000 / clients); }

struct TSide {
  const char* name;
  TClients::Body body;
  std::vector<double> rates;  // of the current client count, one per round
  bool one_client_only = false;  // measured at 1 client alone (information)
};

// Round-trip rates: interleaved rounds of the three sides for each client count.
void MeasureRoundTrips(const TExchange& x, std::vector<TSide>& sides, TClients& clients) {
  const int rounds = g_check ? 1 : 7;
  std::printf("round trips per second (request %zu bytes, acknowledgement %zu, reply %zu bytes); medians of %d rounds\n",
              x.request.size(), sizeof kAck - 1, x.reply.size(), rounds);
  std::printf("every side over TCP on 127.0.0.1; PG unix: PostgreSQL over its unix socket (information)\n");
  std::printf("%-8s %12s %12s %12s %10s %10s %12s  %s\n", "clients", "ours", "PostgreSQL", "echo", "ours/PG", "ours/echo",
              "PG unix", "");
  std::vector<double> ours_by_count;
  double ratio1 = 0, ratio16 = 0;
  for (int n : kClientCounts) {
    const int per_client = PerClient(n);
    std::vector<double> vs_pg, vs_echo;
    for (auto& s : sides) {
      s.rates.clear();
      if (n == 1 || !s.one_client_only) clients.Round(n, g_check ? 1 : 5, s.body);  // untimed: connections made, caches warm
    }
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> seconds(sides.size());
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t side = (k + size_t(round)) % sides.size();
        if (n > 1 && sides[side].one_client_only) continue;
        seconds[side] = clients.Round(n, per_client, sides[side].body);
        sides[side].rates.push_back(n * per_client / seconds[side]);
      }
      vs_pg.push_back(seconds[1] / seconds[0]);
      vs_echo.push_back(seconds[2] / seconds[0]);
    }
    const double ours = Median(sides[0].rates);
    ours_by_count.push_back(ours);
    char unix_rate[32] = "-";
    if (sides.size() > 3 && !sides[3].rates.empty()) std::snprintf(unix_rate, sizeof unix_rate, "%.0f", Median(sides[3].rates));
    std::printf("%-8d %12.0f %12.0f %12.0f %10.2f %10.2f %12s  %s\n", n, ours, Median(sides[1].rates),
                Median(sides[2].rates), Median(vs_pg), Median(vs_echo), unix_rate, LoadAverage().c_str());
    if (n == 1) ratio1 = Median(vs_pg);
    if (n == 16) ratio16 = Median(vs_pg);
  }
  // The deepest fall after the peak, as a share of the peak.
  const auto peak = std::max_element(ours_by_count.begin(), ours_by_count.end());
  double fall = 0;
  for (auto it = peak; it != ours_by_count.end(); ++it) fall = std::max(fall, 1 - *it / *peak);
  if (g_check) return;
  std::printf("ours/PostgreSQL (both over TCP) at 1 client %.2f (goal >= 1.0): %s\n", ratio1, ratio1 >= 1.0 ? "met" : "not met");
  std::printf("ours/PostgreSQL at 16 clients %.2f (goal >= 0.5): %s\n", ratio16, ratio16 >= 0.5 ? "met" : "not met");
  std::printf("ours: peak %.0f/s at %d clients, at most %.0f%% below it up to 64 (goal <= 10%%): %s\n", *peak,
              kClientCounts[peak - ours_by_count.begin()], fall * 100, fall <= 0.10 ? "met" : "not met");
}

// The median and the 99th percentile of every client's latencies (ms).
std::pair<double, double> Percentiles(const std::vector<std::vector<double>>& each) {
  std::vector<double> all;
  for (const auto& v : each) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2], all[all.size() * 99 / 100]};
}

// Latencies of a database call from `clients` threads at once, and of
// its query sent to PostgreSQL directly from as many kept connections (what
// the machine's load alone does to the tail).
void MeasureLatency(TClients& clients, PGconn* admin, const std::string& database, const std::vector<PGconn*>& pg) {
  auto call = [](int) {
    Variant row;
    if (!CallMethodToRow(kDbMethod, {"FILIAL"}, {1}, row) || row.IsClear() || row.AsArray().size() < 3 ||
        VarToStr(row.AsArray()[2]) != "Matriz")
      Fail("the branch's row differs");
  };
  auto query = [&pg](int i) {
    PGresult* r = PQexec(pg[size_t(i)], "SELECT FILIAL, COD_FILIAL, NOME, CNPJ FROM FILIAIS WHERE FILIAL = 1");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::strcmp(PQgetvalue(r, 0, 2), "Matriz") == 0;
    PQclear(r);
    if (!ok) Fail("PostgreSQL's branch row differs");
  };
  std::printf("\nlatency of %s on PostgreSQL (ms); the query alone through libpq for comparison\n", kDbMethod);
  std::printf("%-8s %8s %8s %8s %10s %10s %10s %10s\n", "clients", "calls", "p50", "p99", "p99/p50", "sessions",
              "query p50", "query p99");
  const std::string sessions_sql = "SELECT sessions FROM pg_stat_database WHERE datname = '" + database + "'";
  auto timed = [&](int n, int per_client, const TClients::Body& body) {
    std::vector<std::vector<double>> each(static_cast<size_t>(n));
    clients.Round(n, per_client, [&](int i) {
      const auto start = std::chrono::steady_clock::now();
      body(i);
      each[size_t(i)].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    });
    return Percentiles(each);
  };
  for (int n : {8, 64}) {
    const int per_client = g_check ? 10 : std::max(100, 20000 / n);
    clients.Round(n, g_check ? 1 : 5, call);  // untimed
    PQclear(PQexec(admin, "SELECT pg_stat_clear_snapshot()"));
    const int64_t before = PgNumber(admin, sessions_sql);
    const auto [p50, p99] = timed(n, per_client, call);
    PQclear(PQexec(admin, "SELECT pg_stat_clear_snapshot()"));
    const int64_t opened = PgNumber(admin, sessions_sql) - before;
    const auto [q50, q99] = timed(n, per_client, query);
    std::printf("%-8d %8d %8.2f %8.2f %10.1f %10lld %10.2f %10.2f  %s\n", n, n * per_client, p50, p99, p99 / p50,
                (long long)opened, q50, q99, LoadAverage().c_str());
    if (n == 64 && !g_check)
      std::printf("p99 within 10x p50 at 64 clients: %s\n", p99 <= 10 * p50 ? "met" : "not met");
  }
}

// The client library keeps an idle connection for each client thread, as a
// host with that many threads calling would set it.
void KeepConnectionsForEveryClient() {
  void* lib = ::dlopen(HostLibraryPath(orvconn::kFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto set = lib ? reinterpret_cast<decltype(&orvconn::ConnSetPoolSize)>(::dlsym(lib, "ConnSetPoolSize")) : nullptr;
  if (!set) Fail("orvconn.so without ConnSetPoolSize");
  set(kMaxClients);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc == 3 || argc == 4 ? argv[1] : "";
  const char* check_env = std::getenv("ORV_BENCH_CHECK");
  g_check = (argc == 2 && std::string(argv[1]) == "--check") || (check_env && std::strcmp(check_env, "1") == 0);
  // The bench's folder goes with it, and so do the programs it starts.
  const TBenchFolder folder("orv_appserve_bench");
  if (!folder.Ok()) return 1;
  const std::string credential = folder.path + "/credential";
  // The bench and its server act as the build's programs from a folder of
  // their own, so what they write beside themselves (trace/) stays there.
  const THostProgram host(ORV_BIN_DIR, folder.path + "/host", "desktop.exe");
  setenv("ORV_REGISTRY_DIR", (folder.path + "/hive").c_str(), 1);

  // The ERP tables in a schema of this run's own, dropped at the end.
  const std::string pg = PgConnInfo();
  PGconn* admin = PgConnect(pg);
  PQsetNoticeProcessor(admin, [](void*, const char*) {}, nullptr);  // the schema's drop lists every table
  const std::string schema = "orv_bench_" + std::to_string(::getpid());
  PgRun(admin, "CREATE SCHEMA " + schema);
  const std::string database = PQdb(admin);
  setenv("PGOPTIONS", ("-csearch_path=" + schema).c_str(), 1);

  pid_t server_pid = -1, echo_pid = -1;
  int server_out = -1;
  const std::string address = StartServer(credential, pg, folder.Tie(), server_pid, server_out);
  {
    TRegistry reg;
    reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true);
    reg.WriteString("FORCEADDRESS", address);
    reg.WriteString("CREDENTIALFILE", credential);
    reg.WriteString("BROADCAST", "0");
    TorvClientCfg::Load();
  }
  KeepConnectionsForEveryClient();
  // A credential file only just written is read again on every call until its
  // stamp settles; a running installation's file is long settled, so the
  // rounds start after that.
  std::this_thread::sleep_for(std::chrono::seconds(g_check ? 0 : 3));
  const TExchange x = ExchangeBytes();
  const uint16_t echo_port = StartEchoPeer(x, folder.Tie(), echo_pid);

  auto ours = [](int) {
    Variant row;
    if (!CallMethodToRow(kMethod, {}, {}, row) || row.IsClear()) Fail("no clock in our reply");
  };
  // PostgreSQL's clients over TCP, as ours; one more over the unix socket.
  const std::string pg_tcp = PgTcpInfo(pg);
  if (PGconn* probe = PQconnectdb(pg_tcp.c_str()); PQstatus(probe) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(probe);
    PQfinish(probe);
    Fail("PostgreSQL over TCP (" + pg_tcp + "): " + why +
         "(an instance started before it listened on 127.0.0.1: stop it and run scripts/pg-start again)");
  } else {
    PQfinish(probe);
  }
  std::vector<PGconn*> pg_conns;
  std::vector<std::unique_ptr<TEchoClient>> echo_conns;
  for (int i = 0; i < kMaxClients; ++i) {
    pg_conns.push_back(PgConnect(pg_tcp));
    echo_conns.push_back(std::make_unique<TEchoClient>(echo_port, x));
  }
  PGconn* pg_unix = PgConnect(pg);
  std::vector<TSide> sides = {
      {"ours", ours, {}},
      {"PostgreSQL", [&](int i) { PgSelectOne(pg_conns[size_t(i)]); }, {}},
      {"echo", [&](int i) { echo_conns[size_t(i)]->RoundTrip(); }, {}},
      {"PostgreSQL unix", [&](int) { PgSelectOne(pg_unix); }, {}, true},
  };
  ours(0);  // the locator's answer is cached from here on
  if (only == "--ours" || only == "--peer" || only == "--echo" || only == "--peer-unix") {
    const int n = std::atoi(argv[2]);
    const size_t side = only == "--ours" ? 0 : only == "--peer" ? 1 : only == "--echo" ? 2 : 3;
    const int count = side == 3 ? 1 : std::clamp(argc == 4 ? std::atoi(argv[3]) : 1, 1, kMaxClients);
    TClients clients(count);
    const double seconds = clients.Round(count, n, sides[side].body);
    std::printf("%s: %d clients, %.0f round trips/s\n", sides[side].name, count, count * n / seconds);
  } else {
    TClients clients(kMaxClients);
    MeasureRoundTrips(x, sides, clients);
    MeasureLatency(clients, admin, database, pg_conns);
  }

  echo_conns.clear();
  for (PGconn* c : pg_conns) PQfinish(c);
  PQfinish(pg_unix);
  ::kill(echo_pid, SIGKILL);
  ::waitpid(echo_pid, nullptr, 0);
  ::kill(server_pid, SIGTERM);
  ::waitpid(server_pid, nullptr, 0);
  ::close(server_out);
  PgRun(admin, "DROP SCHEMA " + schema + " CASCADE");
  PQfinish(admin);
  return 0;
}
