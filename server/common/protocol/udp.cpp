/*
 * Carries short text datagrams over one IPv4 socket and, separately, lists a host's IPv4 addresses
 * through the resolver. Send works out a message's peer once and keeps it in the message. Receive
 * stores the sender as the peer, so a received message handed back to Send goes to whoever sent
 * it. The socket is bound at the first Receive, so Port has to be set before that call.
 */
#include "server/common/protocol/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/exception.h"

namespace {

bool LooksDotted(const std::string& text) {
  int points = 0;
  for (char c : text) {
    if (c == '.') ++points;
    else if (c < '0' || c > '9') return false;
  }
  return points == 3;
}

bool FirstIPv4(const std::string& host, in_addr& out) {
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  ::freeaddrinfo(list);
  return true;
}

}  // namespace

TUdp::TUdp() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Exception("Error creating socket");
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
}

TUdp::~TUdp() {
  if (fd_ >= 0) ::close(fd_);
}

void TUdp::Send(TUdpMsg& Message) {
  if (!Message.PeerSet) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(Port);
    const std::string& target = Message.Target;
    if (target.empty()) {
      peer.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    } else if (LooksDotted(target)) {
      if (::inet_pton(AF_INET, target.c_str(), &peer.sin_addr) != 1)
        throw Exception("N\xE3o foi poss\xEDvel converter o endere\xE7o IP " + target + " para sua representa\xE7\xE3o num\xE9rica");
    } else if (!FirstIPv4(target, peer.sin_addr)) {
      throw Exception("N\xE3o foi poss\xEDvel resolver o nome " + target);
    }
    Message.Peer = peer;
    // Set only once the address is complete, so a message whose lookup threw is resolved again by
    // the next Send.
    Message.PeerSet = true;
  }
  // The peer is already built here, so an empty text can serve just to resolve the target.
  if (Message.Text.empty()) return;
  ::sendto(fd_, Message.Text.data(), Message.Text.size(), 0, reinterpret_cast<sockaddr*>(&Message.Peer),
           sizeof Message.Peer);
}

std::unique_ptr<TUdpMsg> TUdp::Receive() {
  if (!bound_) {
    // A socket that already sent keeps receiving on its own port, so a failure
    // to bind is no error.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(Port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    bound_ = true;
  }
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout would make poll wait forever; it is turned into an immediate check.
  int r = ::poll(&p, 1, Timeout < 0 ? 0 : Timeout);
  if (r < 0 && errno != EINTR) throw Exception("Error reading from socket");
  // A wait cut short by a signal ends like a timeout, with no message.
  if (r <= 0) return nullptr;
  char buffer[512];
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &len);
  if (n < 0) throw Exception("Error reading from socket");
  auto msg = std::make_unique<TUdpMsg>();
  // An empty datagram still gives a message, with empty Text.
  msg->Text.assign(buffer, size_t(n));
  msg->Peer = peer;
  msg->PeerSet = true;
  return msg;
}

bool GetHostAddresses(const std::string& HostName, std::string& ErrorText, std::vector<std::string>& List,
                      bool AddName) {
  std::string host = HostName;
  if (host.empty()) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
      ErrorText = "WSAENetDown";
      return false;
    }
    host = name;
    if (AddName) List.push_back(host);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text)) {
        std::string a = text;
        bool seen = false;
        // The resolver may give the same address once per socket type, so each is added only if
        // List lacks it.
        for (const auto& e : List) seen = seen || e == a;
        if (!seen) List.push_back(a);
      }
    }
    ::freeaddrinfo(list);
  }
  List.push_back("LOCALHOST");
  List.push_back("127.0.0.1");
  return true;
}
