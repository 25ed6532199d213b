#pragma once
// Which application server implements a service: asked of the configured
// locator servers (FORCEADDRESS) over a package connection, or else of the
// local network by UDP broadcast (unless switched off); answers are cached
// per process, optionally until an expiry the locator gives.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TorvPackage;

extern const char* const SLibraryServiceKind;  // "SERVER_IMPLEMENTS_LIBRARY_3"
constexpr uint16_t LOCATOR_UDP_PORT = 6015;

class TLocator {
public:
  // Fills Results (sorted, case-insensitive); true when an address was found.
  bool LocateService(const std::string& Service);
  std::vector<std::string> Results;
  // The answer came from the broadcast (now or when it was cached): anyone on
  // the local network may have given it.
  bool FoundByBroadcast = false;
};

// The address of the server for Name (an application name, optionally with "!"
// and a module): the text before ":" when Name has one, else located.
// FoundByBroadcast (when given) tells whether the broadcast found it.
void ResolveServer(const std::string& Kind, const std::string& Name, std::string& Address,
                   bool* FoundByBroadcast = nullptr);
void ResolveLibraryServer(const std::string& LibraryName, std::string& Address, bool* FoundByBroadcast = nullptr);
// Whether the client's credential may go to the server at Address ("host",
// "host:port" or "[v6]:port"): yes when the settings led to it (FORCEADDRESS's
// locators, a name with the server in it); when the broadcast found it, only
// if Address is this machine's, since any host on the network can answer.
bool CredentialMayGoTo(const std::string& Address, bool FoundByBroadcast);
// Host (with an optional port) is "localhost", a loopback address or an
// address of one of this machine's interfaces; other names are not resolved.
bool IsThisMachine(const std::string& Address);
// Drops the cached answer of the service ResolveServer would look up.
void ForgetServer(const std::string& Kind, const std::string& Name);
void ForgetLibraryServer(const std::string& LibraryName);
// The cache key of a resolution: the one both resolving and forgetting use.
std::string LocatorServiceKey(const std::string& Kind, const std::string& Name);

// Asks one locator server; true when it replied at all.
bool QueryLocator(const std::string& LocatorAddress, const std::string& Service, std::string& Address,
                  uint32_t& Expiry);
// QueryLocator's reading of the locator's text reply from Package.
bool ReadLocatorReply(TorvPackage& Package, std::string& Address, uint32_t& Expiry);
// The broadcast's answers to Service from Receive (the next datagram's text
// within the given milliseconds, or nothing), sorted into Results: only replies
// whose answer begins with the service's kind, at most kMaxLocatorAnswers of
// them, within WaitMs in all. Expiry: that of the last answer taken.
constexpr size_t kMaxLocatorAnswers = 64;
using TDatagramSource = std::function<std::optional<std::string>(int32_t WaitMs)>;
bool CollectLocatorAnswers(const std::string& Service, int32_t WaitMs, const TDatagramSource& Receive,
                           std::vector<std::string>& Results, uint32_t& Expiry);
// "#RESPONSE#answer#END#" with an optional "#TIMEOUT" + 6 digits + 1 character.
// Expiry is a tick count (0: never expires).
void ParseLocatorReply(std::string Reply, uint32_t& Expiry, std::string& Address);

bool CacheLookup(const std::string& Service, std::string& Address, bool* Broadcast = nullptr);
void CacheStore(const std::string& Service, const std::string& Address, uint32_t Expiry, bool Broadcast = false);
void CacheForget(const std::string& Service);
void CacheClear();
bool IsLocalAddress(const std::string& Address);

// How long the broadcast's answers are collected (default 5000 ms); where the
// question goes and whether it goes at all are client settings (BROADCAST,
// BROADCASTADDRESS, BROADCASTPORT).
constexpr int32_t kLocatorBroadcastWaitMs = 5000;
void SetLocatorBroadcastWait(int32_t WaitMs);

// Module start-up and stop.
void LocatorClientStart();
void LocatorClientStop();
