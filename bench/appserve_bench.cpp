// Round trips of a small method (ORVSYSTEM.SYSTEM.NOW) through the real
// `appserver serve` program, against a bare TCP exchange of the same bytes
// served by a process of its own. Both follow one connection pattern: the
// caller connects, sends the request, reads the acknowledgement and the reply,
// sends its own acknowledgement and closes; the server serves each connection
// on a thread of its own (kept for a later connection) and acknowledges the
// request before it answers (the call may run long, so the acknowledgement
// cannot wait for the reply).
// Every reply is checked: ours must carry the server's clock, the peer's must
// be the expected bytes. Rounds of ours and the peer alternate (which goes
// first alternates too), so both meet the same load; printed are the medians
// of round trips per second over the rounds and the median of the rounds'
// ours/peer ratios, for 1 and 16 clients.
//   appserve_bench [--ours N | --peer N]: only N round trips of one side, one
//   client (for counting system calls under strace -f -c).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "client/common/calls/orvclient.h"
#include "client/common/calls/process_info.h"
#include "platform/win/registry.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"

extern char** environ;

namespace {

const char kMethod[] = "ORVSYSTEM.SYSTEM.NOW";
const char kAck[] = "RECVOK";
constexpr int kRounds = 7;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "appserve_bench: %s\n", what);
  std::exit(1);
}

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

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

// The peer's server, run in a child process until it is killed: threads that
// each take a connection from the listening socket, read the request and check
// it, acknowledge it, send the reply, read the closing acknowledgement and go
// back for the next one (ours keeps its connection threads too, so neither
// side pays for a thread per call); more threads than the bench's clients.
[[noreturn]] void RunEchoPeer(const TExchange& x, int listen_fd) {
  auto serve = [&x, listen_fd] {
    for (;;) {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string in(x.request.size(), '\0');
      char ack[6];
      if (ReadAll(c, in.data(), in.size()) && in == x.request && SendAll(c, kAck) && SendAll(c, x.reply))
        ReadAll(c, ack, sizeof ack);
      ::close(c);
    }
  };
  for (int i = 0; i < 31; ++i) std::thread(serve).detach();
  serve();
  std::abort();
}

// Starts the peer's process; its port.
uint16_t StartEchoPeer(const TExchange& x, pid_t& pid) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("the peer cannot listen");
  pid = ::fork();
  if (pid < 0) Fail("no process for the peer");
  if (pid == 0) RunEchoPeer(x, fd);
  ::close(fd);
  return ntohs(a.sin_port);
}

void EchoRoundTrip(uint16_t port, const TExchange& x) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("the peer refused a connection");
  const std::string expected = kAck + x.reply;
  std::string in(expected.size(), '\0');
  if (!SendAll(fd, x.request) || !ReadAll(fd, in.data(), in.size()) || in != expected || !SendAll(fd, kAck))
    Fail("the peer's reply differs");
  ::close(fd);
}

// Starts `appserver serve` on a free loopback port; its address.
std::string StartServer(const std::string& credential, pid_t& pid, int& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string program = ORV_BIN_DIR "/appserver";
  std::vector<std::string> args = {program, "serve", "--listen", "127.0.0.1:0", "--credential", credential,
                                   "--no-locator"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) Fail("cannot start appserver");
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out = fds[0];
  std::string line;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') line += c;
  const std::string prefix = "listening on ";
  if (line.compare(0, prefix.size(), prefix) != 0) Fail("appserver did not start");
  return line.substr(prefix.size());
}

// Seconds `clients` threads take for `per_client` calls each.
template <typename F>
double Seconds(int clients, int per_client, F call) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < per_client; ++k) call();
    });
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Interleaved rounds of both sides for 1 and 16 clients; prints the rates and ratios.
template <typename A, typename B>
void Measure(const TExchange& x, A ours, B theirs) {
  std::printf("request %zu bytes, acknowledgement %zu, reply %zu bytes; %d rounds\n", x.request.size(),
              sizeof kAck - 1, x.reply.size(), kRounds);
  std::printf("%-8s %14s %14s %10s\n", "clients", "ours (rt/s)", "peer (rt/s)", "ours/peer");
  for (int clients : {1, 16}) {
    const int per_client = clients == 1 ? 1000 : 100;
    std::vector<double> a, b, ratio;
    for (int round = 0; round < kRounds; ++round) {
      double ta, tb;
      if (round % 2 == 0) {
        ta = Seconds(clients, per_client, ours);
        tb = Seconds(clients, per_client, theirs);
      } else {
        tb = Seconds(clients, per_client, theirs);
        ta = Seconds(clients, per_client, ours);
      }
      a.push_back(clients * per_client / ta);
      b.push_back(clients * per_client / tb);
      ratio.push_back(tb / ta);
    }
    std::printf("%-8d %14.0f %14.0f %10.2f\n", clients, Median(a), Median(b), Median(ratio));
  }

}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/orv_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string credential = std::string(folder) + "/credential";
  setenv("ORV_HOST_PROGRAM", ORV_BIN_DIR "/desktop.exe", 1);
  setenv("ORV_REGISTRY_DIR", (std::string(folder) + "/hive").c_str(), 1);

  pid_t server_pid = -1, peer_pid = -1;
  int server_out = -1;
  const std::string address = StartServer(credential, server_pid, server_out);
  {
    TRegistry reg;
    reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true);
    reg.WriteString("FORCEADDRESS", address);
    reg.WriteString("CREDENTIALFILE", credential);
    reg.WriteString("BROADCAST", "0");
    TorvClientCfg::Load();
  }
  // A credential file only just written is read again on every call until its
  // stamp settles; a running installation's file is long settled, so the
  // rounds start after that.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const TExchange x = ExchangeBytes();
  const uint16_t port = StartEchoPeer(x, peer_pid);

  auto ours = [] {
    Variant row;
    if (!CallMethodToRow(kMethod, {}, {}, row) || row.IsClear()) Fail("no clock in our reply");
  };
  auto theirs = [&] { EchoRoundTrip(port, x); };
  ours();  // the locator's answer is cached from here on
  theirs();
  const std::string only = argc == 3 ? argv[1] : "";
  if (only == "--ours" || only == "--peer") {
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) only == "--ours" ? ours() : theirs();
  } else {
    Measure(x, ours, theirs);
  }

  ::kill(peer_pid, SIGKILL);
  ::waitpid(peer_pid, nullptr, 0);
  ::kill(server_pid, SIGTERM);
  ::waitpid(server_pid, nullptr, 0);
  ::close(server_out);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
