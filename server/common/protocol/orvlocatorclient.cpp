/*
 * Finds the address of the server that offers a service and remembers it. A resolution tries the
 * cache, then an address written into the service text, then the configured locators, and asks the
 * local network only when no locator is configured. Replies from both routes pass through the same
 * parser, which yields an address and an expiry tick for the cache. The cache also keeps whether
 * an answer came by broadcast, because that decides whether the credential may be sent to the
 * address. One process-wide state object, guarded by its mutex, holds the cache and the list of
 * local addresses.
 */
#include "server/common/protocol/orvlocatorclient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/tick_count.h"
#include "server/common/base/orvLog.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/udp.h"

const char* const SLibraryServiceKind = "SERVER_IMPLEMENTS_LIBRARY_3";

namespace {

struct TAddrCacheInfo {
  std::string Address;
  uint32_t Expiry = 0;  // 0: never expires
  // Kept with the address so that a later cache hit still reports how it was found, and
  // CredentialMayGoTo decides as it did the first time.
  bool Broadcast = false;
};

// Made on first use: start-up may run before this file's static initialisers.
struct TLocatorState {
  // Not recursive: LoadLocalAddresses relies on its caller holding it and must not take it again.
  std::mutex lock;
  std::map<std::string, TAddrCacheInfo, TextLess> cache;
  std::vector<std::string> local_addresses;
  bool locals_loaded = false;
  std::unique_ptr<TNamedMutex> named_lock;
  int32_t broadcast_wait = kLocatorBroadcastWaitMs;
};

TLocatorState& State() {
  static TLocatorState* state = new TLocatorState;  // lives as long as the process
  return *state;
}

// Ticks wrap at 2^32: an expiry is reached when "now" is at or past it within
// half the range.
bool Reached(uint32_t expiry, uint32_t now) { return int32_t(now - expiry) >= 0; }

// The list is read once and then kept. If the host's addresses cannot be obtained, the two
// loopback names stand in, so a local answer in that form is still recognised.
void LoadLocalAddresses(TLocatorState& s) {
  if (s.locals_loaded) return;
  std::string error;
  std::vector<std::string> list;
  if (!GetHostAddresses("", error, list, true)) {
    list = {"LOCALHOST", "127.0.0.1"};
  }
  s.local_addresses = std::move(list);
  s.locals_loaded = true;
}

std::string StripPrefixes(std::string address) {
  // Cuts at the last '%', so "a%b%host" gives "host"; a text without one comes back whole.
  size_t p = address.rfind('%');
  return p == std::string::npos ? address : address.substr(p + 1);
}

std::string AfterFirst(const std::string& text, char c) {
  size_t p = text.find(c);
  return p == std::string::npos ? text : text.substr(p + 1);
}

}  // namespace

// --- cache and lists -----------------------------------------------------------------

bool CacheLookup(const std::string& Service, std::string& Address, bool* Broadcast) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.cache.find(Service);
  if (it == s.cache.end()) return false;
  // An expired entry is removed on the spot and reported as a miss, which sends the caller back to
  // the locator. Expiry 0 must be tested first, since Reached would treat it as an ordinary tick.
  if (it->second.Expiry != 0 && Reached(it->second.Expiry, GetTickCount())) {
    s.cache.erase(it);
    return false;
  }
  Address = it->second.Address;
  if (Broadcast) *Broadcast = it->second.Broadcast;
  return true;
}

// Replaces whatever was stored for the service, its broadcast mark included. With Expiry 0 the
// entry stays until it is forgotten, replaced or the cache is cleared.
void CacheStore(const std::string& Service, const std::string& Address, uint32_t Expiry, bool Broadcast) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  auto& entry = s.cache[Service];
  entry.Address = Address;
  entry.Expiry = Expiry;
  entry.Broadcast = Broadcast;
}

void CacheForget(const std::string& Service) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.cache.erase(Service);
}

void CacheClear() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.cache.clear();
}

bool IsLocalAddress(const std::string& Address) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  LoadLocalAddresses(s);
  for (const auto& a : s.local_addresses)
    if (SameText(a, Address)) return true;
  return false;
}

void SetLocatorBroadcastWait(int32_t WaitMs) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.broadcast_wait = WaitMs;
}

void LocatorClientStart() {
  auto& s = State();
  {
    std::lock_guard guard(s.lock);
    LoadLocalAddresses(s);
  }
  // Other modules of the installation look for this name; nothing here waits on it.
  try {
    if (!s.named_lock) s.named_lock = std::make_unique<TNamedMutex>(kLocatorMutexName);
  } catch (const Exception&) {
    OutputDroppedException("Locator lock");
  }
}

// The state object itself and the list of local addresses remain, so a later start or lookup can
// go on using them.
void LocatorClientStop() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.cache.clear();
  s.named_lock.reset();
}

// --- replies ------------------------------------------------------------------------------

void ParseLocatorReply(std::string Reply, uint32_t& Expiry, std::string& Address) {
  Expiry = 0;
  static const std::string kTimeout = "#TIMEOUT";
  // The optional suffix is 15 characters: "#TIMEOUT", six digits and one closing character.
  // "#TIMEOUT060000#" makes the answer valid for 60000 ticks from now. Without the suffix Expiry
  // stays 0 and the answer never expires.
  if (Reply.size() >= kTimeout.size() + 7 && Reply.compare(Reply.size() - 15, kTimeout.size(), kTimeout) == 0) {
    std::string digits = Reply.substr(Reply.size() - 7, 6);
    uint32_t validity = 0;
    bool numeric = true;
    for (char c : digits) {
      if (c < '0' || c > '9') numeric = false;
      else validity = validity * 10 + uint32_t(c - '0');
    }
    // Digits that do not read as a number count as no validity: the expiry is the present tick, so
    // the next lookup drops the entry.
    Expiry = GetTickCount() + (numeric ? validity : 0);
    if (Expiry == 0) Expiry = 1;  // 0 means "never"
    // The suffix has to go before the frame is checked, because "#END#" is expected at the very
    // end.
    Reply.resize(Reply.size() - 15);
  }
  static const std::string kHead = "#RESPONSE#", kTail = "#END#";
  Address.clear();
  if (Reply.size() >= kHead.size() + kTail.size() && Reply.compare(0, kHead.size(), kHead) == 0 &&
      Reply.compare(Reply.size() - kTail.size(), kTail.size(), kTail) == 0) {
    std::string answer = Reply.substr(kHead.size(), Reply.size() - kHead.size() - kTail.size());
    // The answer repeats the kind before the address: "#RESPONSE#KIND host1#END#" leaves "KIND
    // host1" and gives "host1". A reply without the frame leaves Address empty.
    Address = AfterFirst(answer, ' ');
  }
}

bool QueryLocator(const std::string& LocatorAddress, const std::string& Service, std::string& Address,
                  uint32_t& Expiry) {
  Address.clear();
  Expiry = 0;
  if (LocatorAddress.empty()) return false;
  TClientConn conn(LocatorAddress, true);
  TorvPackage package(&conn);
  TorvPackageWriter writer(&package);
  // A locator asked directly gets its own address after the service; the broadcast question in
  // LocateService carries the service alone.
  writer.WriteTextRequest("#COMMAND#" + Service + " " + LocatorAddress + "#END#");
  // The connection is not kept: a locator may close it once it has answered,
  // and a call sent on it then would be lost.
  return ReadLocatorReply(package, Address, Expiry);
}

bool ReadLocatorReply(TorvPackage& Package, std::string& Address, uint32_t& Expiry) {
  Address.clear();
  Expiry = 0;
  std::string reply;
  TorvPackageReader reader(&Package);
  reader.ReadString(reply);
  if (!reply.empty()) ParseLocatorReply(reply, Expiry, Address);
  // Prefixes are stripped first, since the local address list is compared with the bare address.
  // One of this machine's own addresses then becomes "localhost".
  Address = StripPrefixes(Address);
  if (IsLocalAddress(Address)) Address = "localhost";
  return !reply.empty();
}

bool CollectLocatorAnswers(const std::string& Service, int32_t WaitMs, const TDatagramSource& Receive,
                           std::vector<std::string>& Results, uint32_t& Expiry) {
  // Only an answer naming the kind asked for answers this question; the
  // collection ends at the first silent wait, at the overall deadline or when
  // the list is full, whatever the network keeps sending.
  const std::string kind = Service.substr(0, Service.find(' '));
  const uint32_t start = GetTickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick counter wraps between the two readings.
    const uint32_t spent = GetTickCount() - start;
    if (Results.size() >= kMaxLocatorAnswers || spent >= uint32_t(std::max(WaitMs, 0))) break;
    // Each wait gets only what is left of the total: with WaitMs 500 and 120 spent, 380. The check
    // above ensures that the remainder is above zero.
    std::optional<std::string> datagram = Receive(int32_t(uint32_t(WaitMs) - spent));
    if (!datagram) break;
    uint32_t expiry = 0;
    std::string address;
    ParseLocatorReply(*datagram, expiry, address);
    const size_t head = std::string_view("#RESPONSE#").size();
    // The length is checked first so that substr stays within the datagram. The blank is compared
    // along with the kind, so a question for "KIND_3" does not accept an answer for "KIND_30".
    if (address.empty() || datagram->size() < head + kind.size() + 1 ||
        !SameText(std::string_view(*datagram).substr(head, kind.size() + 1), kind + " "))
      continue;
    // Keeps the list sorted as it grows, so its first entry, the one LocateService caches, does
    // not depend on which server answered first.
    auto at = std::upper_bound(Results.begin(), Results.end(), address, TextLess{});
    Results.insert(at, address);
    Expiry = expiry;
  }
  return !Results.empty();
}

// --- resolution ---------------------------------------------------------------------------

bool TLocator::LocateService(const std::string& Service) {
  WriteLog(1, "LOCATOR_START " + Service, "ORVCLIENT");
  Results.clear();
  FoundByBroadcast = false;
  std::string address;
  if (CacheLookup(Service, address, &FoundByBroadcast)) {
    Results.push_back(address);
    return true;
  }
  // A service such as "KIND orders@host1" names its server itself: "host1" is taken without asking
  // anyone and cached without expiry.
  size_t at = Service.find('@');
  if (at != std::string::npos) {
    address = Service.substr(at + 1);
    CacheStore(Service, address, 0);
    Results.push_back(address);
    return true;
  }
  const std::string& forced = TorvClientCfg::ForceAddress();
  if (!forced.empty()) {
    // The locators are asked in the order listed and the first that replies decides. If none does,
    // the exception below ends the search; the network is not asked as a fallback.
    for (const std::string& item : SplitNameList(forced, ';', TNameTrim::LeadingBlanksOnly)) {
      uint32_t expiry = 0;
      if (QueryLocator(item, Service, address, expiry)) {
        CacheStore(Service, address, expiry);
        Results.push_back(address);
        return true;
      }
    }
    throw Exception("Os servidores de localiza\xE7\xE3o \"" + forced + "\" n\xE3o implementam " + Service + ".");
  }

  if (!TorvClientCfg::Broadcast()) return false;
  int32_t wait;
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    // Copied out under the lock, which is released before the network wait so that other threads
    // can use the cache meanwhile.
    wait = s.broadcast_wait;
  }
  TUdp udp;
  udp.Port = TorvClientCfg::BroadcastPort();
  TUdpMsg request;
  request.Text = "#COMMAND#" + Service + "#END#";
  request.Target = TorvClientCfg::BroadcastAddress();
  udp.Send(request);
  uint32_t expiry = 0;
  // Adapts the socket to the collector: the remaining wait becomes the socket's timeout, and an
  // empty result tells the collector that the wait was silent.
  auto receive = [&udp](int32_t WaitMs) -> std::optional<std::string> {
    udp.Timeout = WaitMs;
    std::unique_ptr<TUdpMsg> reply = udp.Receive();
    if (!reply) return std::nullopt;
    return std::move(reply->Text);
  };
  if (!CollectLocatorAnswers(Service, wait, receive, Results, expiry)) return false;
  FoundByBroadcast = true;
  CacheStore(Service, Results.front(), expiry, true);
  return true;
}

// Drops the part from '!' on, so "orders!x" and "orders" share one cache entry. Resolving and
// forgetting both build their key here and must keep doing so, or a forgotten server would stay
// cached.
std::string LocatorServiceKey(const std::string& Kind, const std::string& Name) {
  size_t bang = Name.find('!');
  return Kind + " " + (bang == std::string::npos ? Name : Name.substr(0, bang));
}

void ResolveServer(const std::string& Kind, const std::string& Name, std::string& Address, bool* FoundByBroadcast) {
  if (FoundByBroadcast) *FoundByBroadcast = false;
  size_t colon = Name.find(':');
  // A name with a colon carries its server: "host1:orders" gives "host1" with no lookup, and it
  // does not count as found by broadcast.
  if (colon != std::string::npos) {
    Address = Name.substr(0, colon);
    return;
  }
  TLocator locator;
  if (!locator.LocateService(LocatorServiceKey(Kind, Name)))
    throw Exception("Servidor para servi\xE7o " + Name + " n\xE3o encontrado");
  // Broadcast answers are cached with any prefix still on them, so it is removed here: "a%host1"
  // gives "host1".
  Address = AfterFirst(locator.Results.front(), '%');
  if (FoundByBroadcast) *FoundByBroadcast = locator.FoundByBroadcast;
}

void ResolveLibraryServer(const std::string& LibraryName, std::string& Address, bool* FoundByBroadcast) {
  ResolveServer(SLibraryServiceKind, LibraryName, Address, FoundByBroadcast);
}

bool IsThisMachine(const std::string& Address) {
  std::string host = Address;
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host.resize(host.find(':'));
  }
  if (SameText(host, "localhost")) return true;
  in_addr v4{};
  in6_addr v6{};
  const bool is_v4 = ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
  // Apart from "localhost", names are not resolved: whatever is not a numeric address counts as
  // another machine.
  if (!is_v4 && ::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (is_v4 ? (ntohl(v4.s_addr) >> 24) == 127 : bool(IN6_IS_ADDR_LOOPBACK(&v6))) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // An interface may be listed without an address.
    if (!i->ifa_addr) continue;
    if (is_v4 && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    else if (!is_v4 && i->ifa_addr->sa_family == AF_INET6)
      found = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6);
  }
  ::freeifaddrs(list);
  return found;
}

// Any machine on the network can answer a broadcast, so an address found that way gets the
// credential only if it is this machine. Configured or explicitly named servers get it wherever
// they are.
bool CredentialMayGoTo(const std::string& Address, bool FoundByBroadcast) {
  return !FoundByBroadcast || IsThisMachine(Address);
}

// The next resolution then asks again instead of reusing the cached address.
void ForgetServer(const std::string& Kind, const std::string& Name) { CacheForget(LocatorServiceKey(Kind, Name)); }

void ForgetLibraryServer(const std::string& LibraryName) { ForgetServer(SLibraryServiceKind, LibraryName); }
