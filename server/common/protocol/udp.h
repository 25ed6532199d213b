#pragma once
// A small UDP socket with broadcast enabled, for the server locator.
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TUdpMsg {
  std::string Text;
  sockaddr_in Peer{};
  std::string Target;  // address text the peer is built from when not set yet
  bool PeerSet = false;
};

class TUdp {
public:
  TUdp();
  ~TUdp();
  TUdp(const TUdp&) = delete;
  TUdp& operator=(const TUdp&) = delete;

  // Sends the message's text (when not empty) to its peer, building the peer
  // from Port and the target text first when it is not set: empty means
  // 255.255.255.255, dotted text is an IPv4 address, anything else a host name.
  void Send(TUdpMsg& Message);
  // The next datagram within Timeout milliseconds (at most 512 bytes of text),
  // or nothing when the wait ends without one.
  std::unique_ptr<TUdpMsg> Receive();

  uint16_t Port = 0;
  int32_t Timeout = 5000;

private:
  int fd_ = -1;
  bool bound_ = false;
};

// The host's IPv4 addresses in dotted form (HostName empty: this host, whose
// name comes first when AddName), then "LOCALHOST" and "127.0.0.1". False with
// ErrorText when the name cannot be had.
bool GetHostAddresses(const std::string& HostName, std::string& ErrorText, std::vector<std::string>& List,
                      bool AddName);
