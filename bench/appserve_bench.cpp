// Round trips of a small method (ORVSYSTEM.SYSTEM.NOW) through `appserver
// serve` on loopback, against a bare TCP exchange of the same bytes: each
// round trip opens a connection, sends the request's bytes, reads the reply's
// bytes (acknowledgement included), sends the closing acknowledgement and
// closes; the peer serves each connection on a thread of its own, as the
// stand-in does. Prints round trips per second for 1 and 16 clients (median of
// 5 runs) and ours/peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/common/calls/orvclient.h"
#include "host/appserver/appserver.h"
#include "host/appserver/serve.h"
#include "platform/win/registry.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

const char kMethod[] = "ORVSYSTEM.SYSTEM.NOW";

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// The bytes one call sends and receives, made by the same package code.
void ExchangeBytes(size_t& request, size_t& reply) {
  TMemoryStream out;
  {
    TorvPackage package(&out);
    TorvPackageWriter writer(&package);
    TorvRequestInfo r;
    r.MethodPath = kMethod;
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kMethod);
    params->Append();
    params->PostAppended();
    params->Tags().SetTagValue("ORVREQUEST/DEFAULTDS/1.0", "");
    writer.WriteCommandHeader(r, "");
    writer.WriteCommandAsRecordset(params.get(), false, false);
    writer.EndCommand();
    package.WriteInt(pkEndOfData);
    package.Flush(0);
  }
  request = size_t(out.Size());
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
    package.WriteBuffer("RECVOK", 6);
    writer.WriteCommandHeader(r, "");
    writer.WriteCommandAsRecordset(&result, true, false);
    writer.EndCommand();
    package.WriteInt(pkEndOfData);
    package.Flush(0);
  }
  reply = size_t(back.Size());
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

// The peer: per connection, read the request, write the reply, read the
// closing acknowledgement.
class TEchoPeer {
public:
  TEchoPeer(size_t request, size_t reply) : request_(request), reply_(reply, 'r') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        std::thread([this, c] {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          std::string in(request_, '\0');
          char ack[6];
          if (ReadAll(c, in.data(), in.size())) {
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ReadAll(c, ack, 6);
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~TEchoPeer() {
    stop_ = true;
    int c = ::socket(AF_INET, SOCK_STREAM, 0);  // wakes the accept
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(c);
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }

private:
  size_t request_;
  std::string reply_;
  int fd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void EchoRoundTrip(uint16_t port, const std::string& request, size_t reply) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in(reply, '\0');
  if (!ReadAll(fd, in.data(), in.size())) std::abort();
  ::send(fd, "RECVOK", 6, MSG_NOSIGNAL);
  ::close(fd);
}

// Round trips per second of `clients` threads each running `per_client` calls.
template <typename F>
double Rate(int clients, int per_client, F call) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runs.push_back(clients * per_client / seconds);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  char folder[] = "/tmp/orv_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("ORV_HOST_PROGRAM", ORV_BIN_DIR "/desktop.exe", 1);
  setenv("ORV_REGISTRY_DIR", (std::string(folder) + "/hive").c_str(), 1);

  TAppServer server(ORV_BIN_DIR);
  InstallServeMethods(server, "");
  TAppServe serve(server, "127.0.0.1", 0);
  serve.Start();
  {
    TRegistry reg;
    reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true);
    reg.WriteString("FORCEADDRESS", serve.Address());
    TorvClientCfg::Load();
  }

  size_t request = 0, reply = 0;
  ExchangeBytes(request, reply);
  TEchoPeer peer(request, reply);
  const std::string request_bytes(request, 'q');

  auto ours = [] {
    Variant row;
    if (!CallMethodToRow(kMethod, {}, {}, row)) std::abort();
  };
  auto theirs = [&] { EchoRoundTrip(peer.Port(), request_bytes, reply); };
  ours();  // the locator's answer is cached from here on

  std::printf("request %zu bytes, reply %zu bytes\n", request, reply);
  std::printf("%-8s %14s %14s %8s\n", "clients", "ours (rt/s)", "peer (rt/s)", "ours/peer");
  for (int clients : {1, 16}) {
    int per_client = clients == 1 ? 2000 : 300;
    double a = Rate(clients, per_client, ours);
    double b = Rate(clients, per_client, theirs);
    std::printf("%-8d %14.0f %14.0f %8.2f\n", clients, a, b, a / b);
  }
  serve.Stop();
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
