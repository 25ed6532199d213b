// The server locator: reply parsing, the address cache and its expiry, the
// configured locators in order, local addresses, and the broadcast (on unless
// a setting turns it off; here always aimed at a responder on loopback).
#include "server/common/protocol/orvlocatorclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/win/registry.h"
#include "platform/win/tick_count.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/udp.h"
#include "testing/error_message.h"
#include "testing/host_folder.h"
#include "testing/scripted_peer.h"
#include "testing/temp_dir.h"
#include "testing/udp_peer.h"

namespace {

std::atomic<uint32_t> g_ticks{1000};
uint32_t FakeTicks() { return g_ticks.load(); }

class Locator : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host_.emplace(ORV_BINARY_DIR "/bin", Path("host"), "desktop.exe");
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    CacheClear();
  }
  void TearDown() override {
    SetTickCountSource(nullptr);
    SetLocatorBroadcastWait(kLocatorBroadcastWaitMs);
    TorvClientCfg::Clear();
    CacheClear();
    host_.reset();
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  std::optional<THostProgram> host_;
  void ForceAddress(const std::string& list) { Settings({{"FORCEADDRESS", list}, {"TIMEOUT", "2000"}}); }
  void Settings(std::initializer_list<std::pair<const char*, std::string>> values) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    for (auto& [k, v] : values) reg.WriteString(k, v);
    TorvClientCfg::Load();
  }
};

// A locator answering each question with Reply (the question is kept).
struct TLocatorPeer {
  explicit TLocatorPeer(std::string reply)
      : peer([this, reply](PeerSocket& s, int) {
          s.Expect("ORLS");
          s.ExpectInt(1000);
          int32_t n = s.ReadInt();
          questions.push_back(s.Read(size_t(n)));
          s.Write(PeerSocket::Int(1000) + PeerSocket::Int(int32_t(reply.size())) + reply);
        }) {}
  std::vector<std::string> questions;
  ScriptedPeer peer;
};

TEST_F(Locator, ParsesReplies) {
  SetTickCountSource(FakeTicks);
  struct {
    std::string reply, address;
    uint32_t expiry;
  } cases[] = {
      {"#RESPONSE#SERVICE host01#END#", "host01", 0},
      {"#RESPONSE#host01#END#", "host01", 0},
      {"#RESPONSE#SERVICE host01:7000#END##TIMEOUT000500X", "host01:7000", 1500},
      {"#RESPONSE#SERVICE host01#END##TIMEOUT00a500X", "host01", 1000},  // not numeric: expires now
      {"#RESPONSE#SERVICE host01", "", 0},
      {"garbage", "", 0},
  };
  for (const auto& c : cases) {
    uint32_t expiry = 99;
    std::string address = "x";
    ParseLocatorReply(c.reply, expiry, address);
    EXPECT_EQ(address, c.address) << c.reply;
    EXPECT_EQ(expiry, c.expiry) << c.reply;
  }
}

TEST_F(Locator, CachedAnswerExpiresWhenTheLocatorSaysSo) {
  SetTickCountSource(FakeTicks);
  g_ticks = 5000;
  TLocatorPeer locator("#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 srv01:7000#END##TIMEOUT000500X");
  ForceAddress(locator.peer.Address());
  std::string address;
  ResolveLibraryServer("QUINTARIS!GF_CORREIOS_API", address);
  EXPECT_EQ(address, "srv01:7000");
  g_ticks = 5499;
  ResolveLibraryServer("QUINTARIS", address);  // same service: the cache answers
  EXPECT_EQ(locator.peer.Accepted(), 1);
  g_ticks = 5500;
  ResolveLibraryServer("QUINTARIS", address);
  locator.peer.Stop();
  EXPECT_EQ(locator.peer.Accepted(), 2);
  ASSERT_EQ(locator.questions.size(), 2u);
  EXPECT_EQ(locator.questions[0],
            "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS " + locator.peer.Address() + "#END#");
}

TEST_F(Locator, ForgettingDropsTheKeyThatResolvingUsed) {
  TLocatorPeer locator("#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 srv01#END#");
  ForceAddress(locator.peer.Address());
  std::string address;
  ResolveLibraryServer("QUINTARIS!GF_CORREIOS_API", address);
  ResolveLibraryServer("QUINTARIS!GF_CORREIOS_API", address);
  EXPECT_EQ(locator.peer.Accepted(), 1);
  EXPECT_TRUE(CacheLookup(LocatorServiceKey(SLibraryServiceKind, "QUINTARIS!OTHER"), address));
  ForgetLibraryServer("QUINTARIS!GF_CORREIOS_API");
  EXPECT_FALSE(CacheLookup(LocatorServiceKey(SLibraryServiceKind, "QUINTARIS"), address));
  ResolveLibraryServer("QUINTARIS!GF_CORREIOS_API", address);
  locator.peer.Stop();
  EXPECT_EQ(locator.peer.Accepted(), 2);
}

TEST_F(Locator, SecondLocatorIsAskedOnlyAfterAnEmptyReply) {
  TLocatorPeer first(""), second("#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 srv02#END#");
  ForceAddress(first.peer.Address() + "; ;  " + second.peer.Address());
  std::string address;
  ResolveLibraryServer("QUINTARIS", address);
  EXPECT_EQ(address, "srv02");
  first.peer.Stop();
  second.peer.Stop();
  EXPECT_EQ(first.peer.Accepted(), 1);
  EXPECT_EQ(second.peer.Accepted(), 1);

  TLocatorPeer nobody("");
  ForceAddress(nobody.peer.Address());
  CacheClear();
  EXPECT_EQ(MessageOf([&] { ResolveLibraryServer("QUINTARIS", address); }),
            "Os servidores de localiza\xE7\xE3o \"" + nobody.peer.Address() +
                "\" n\xE3o implementam SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS.");
}

TEST_F(Locator, AnswersNamingThisMachineBecomeLocalhost) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string upper = host;
  for (char& c : upper) c = char(toupper(c));
  for (const std::string& answer : {std::string("127.0.0.1"), upper, std::string("pfx%LocalHost")}) {
    CacheClear();
    TLocatorPeer locator("#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 " + answer + "#END#");
    ForceAddress(locator.peer.Address());
    std::string address;
    ResolveLibraryServer("QUINTARIS", address);
    EXPECT_EQ(address, "localhost") << answer;
  }
}

TEST_F(Locator, NameWithAColonNeedsNoLocator) {
  ForceAddress("127.0.0.1:1");  // would fail if asked
  std::string address;
  ResolveServer("ANY", "srv05:QUINTARIS", address);
  EXPECT_EQ(address, "srv05");
}

// By default the question goes to 255.255.255.255 on port 6015 (the tests
// never let it leave loopback); BROADCAST=0 keeps it home and nothing is found.
TEST_F(Locator, BroadcastIsOnByDefaultAndASettingTurnsItOff) {
  TorvClientCfg::Load();
  EXPECT_TRUE(TorvClientCfg::Broadcast());
  EXPECT_EQ(TorvClientCfg::BroadcastAddress(), "");
  EXPECT_EQ(TorvClientCfg::BroadcastPort(), 6015);

  TLoopbackUdp responder;
  Settings({{"BROADCAST", "0"}, {"BROADCASTADDRESS", "127.0.0.1"}, {"BROADCASTPORT", std::to_string(responder.Port())}});
  std::string address;
  EXPECT_EQ(MessageOf([&] { ResolveLibraryServer("QUINTARIS", address); }),
            "Servidor para servi\xE7o QUINTARIS n\xE3o encontrado");
  EXPECT_EQ(responder.Next(0), std::nullopt);
}

// A UDP responder on loopback answering the question with two servers.
TEST_F(Locator, BroadcastTakesTheFirstAnswerInOrder) {
  TLoopbackUdp responder;
  std::string question;
  std::thread answer = responder.AnswerNext({"#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 zeta:1#END#", "garbage",
                                             "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 Alpha:2#END#"},
                                            &question);
  Settings({{"BROADCASTADDRESS", "127.0.0.1"}, {"BROADCASTPORT", std::to_string(responder.Port())}});
  TLocator locator;
  ASSERT_TRUE(locator.LocateService("SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS"));
  answer.join();
  EXPECT_EQ(question, "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS#END#");
  ASSERT_EQ(locator.Results.size(), 2u);
  EXPECT_EQ(locator.Results[0], "Alpha:2");
  std::string address;
  EXPECT_TRUE(CacheLookup("SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS", address));
  EXPECT_EQ(address, "Alpha:2");
}

// Datagrams that do not answer the question asked are passed over: another
// kind of service, no reply form, an answer without the service word.
TEST_F(Locator, BroadcastTakesOnlyAnswersToItsQuestion) {
  const std::vector<std::string> datagrams = {
      "#RESPONSE#OTHER_SERVICE evil:1#END#", "", "#RESPONSE#bare:2#END#", "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 ",
      "#RESPONSE#server_implements_library_3 srv:3#END##TIMEOUT000500X",
      "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3X other:4#END#"};
  size_t next = 0;
  auto source = [&](int32_t) -> std::optional<std::string> {
    if (next == datagrams.size()) return std::nullopt;
    return datagrams[next++];
  };
  std::vector<std::string> results;
  uint32_t expiry = 0;
  ASSERT_TRUE(CollectLocatorAnswers("SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS", 5000, source, results, expiry));
  EXPECT_EQ(results, std::vector<std::string>{"srv:3"});
  EXPECT_NE(expiry, 0u);
}

// Whatever keeps arriving, the collection ends: a full list stops it, and a
// stream of datagrams that answer nothing ends at the overall deadline (the
// manual clock moves 10 ms per datagram), each wait given what is left of it.
TEST_F(Locator, BroadcastCollectionIsBoundedInCountAndTime) {
  SetTickCountSource(FakeTicks);
  size_t served = 0;
  auto flood = [&](int32_t) -> std::optional<std::string> {
    return "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 h" + std::to_string(served++) + "#END#";
  };
  std::vector<std::string> results;
  uint32_t expiry = 0;
  ASSERT_TRUE(CollectLocatorAnswers("SERVER_IMPLEMENTS_LIBRARY_3 Q", 5000, flood, results, expiry));
  EXPECT_EQ(results.size(), kMaxLocatorAnswers);
  EXPECT_EQ(served, kMaxLocatorAnswers);

  std::vector<int32_t> waits;
  auto chatter = [&](int32_t wait) -> std::optional<std::string> {
    waits.push_back(wait);
    g_ticks += 10;
    return "#RESPONSE#OTHER x#END#";
  };
  results.clear();
  EXPECT_FALSE(CollectLocatorAnswers("SERVER_IMPLEMENTS_LIBRARY_3 Q", 300, chatter, results, expiry));
  ASSERT_EQ(waits.size(), 30u);
  EXPECT_EQ(waits.front(), 300);
  EXPECT_EQ(waits.back(), 10);
}

TEST_F(Locator, DottedTargetThatIsNotAnAddressIsRefused) {
  TUdp udp;
  udp.Port = 6015;
  TUdpMsg msg;
  msg.Text = "x";
  msg.Target = "300.1.2.3";
  EXPECT_EQ(MessageOf([&] { udp.Send(msg); }),
            "N\xE3o foi poss\xEDvel converter o endere\xE7o IP 300.1.2.3 para sua representa\xE7\xE3o num\xE9rica");
}

}  // namespace

// The credential goes where the settings led, or to this machine; a server
// that another host's answer to the broadcast names never sees it.
TEST_F(Locator, CredentialGoesOnlyToConfiguredOrLocalServers) {
  // An address of a local interface other than loopback, when this machine has one.
  std::string interface;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* i = list; i && interface.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) interface = text;
  }
  freeifaddrs(list);

  struct Case {
    std::string address;
    bool by_broadcast, sent;
  };
  std::vector<Case> cases = {
      {"192.0.2.77:6000", true, false},     {"192.0.2.77", true, false},
      {"[2001:db8::1]:6000", true, false},  {"srv.example:6000", true, false},
      {"127.0.0.1.example:1", true, false}, {"127.1:6000", true, false},  // not resolved: not known local
      {"127.0.0.1:6000", true, true},       {"127.4.5.6", true, true},
      {"LocalHost:6000", true, true},       {"[::1]:6000", true, true},
      {"::1", true, true},                  {"192.0.2.77:6000", false, true},
      {"srv.example", false, true},
  };
  if (!interface.empty()) cases.push_back({interface + ":6000", true, true});
  for (const Case& c : cases)
    EXPECT_EQ(CredentialMayGoTo(c.address, c.by_broadcast), c.sent) << c.address << " " << c.by_broadcast;
}

// Where the address came from travels with it, also through the cache: the
// broadcast's answer (here from a responder on loopback naming a TEST-NET
// host, never connected) is marked; a configured locator's answer is not.
TEST_F(Locator, ResolutionTellsWhetherTheBroadcastFoundTheServer) {
  for (const std::string& named : {std::string("192.0.2.77:6000"), std::string("127.0.0.1:6000")}) {
    CacheClear();
    TLoopbackUdp responder;
    std::thread answer = responder.AnswerNext({"#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 " + named + "#END#"});
    Settings({{"FORCEADDRESS", ""},
              {"BROADCASTADDRESS", "127.0.0.1"},
              {"BROADCASTPORT", std::to_string(responder.Port())}});
    std::string address;
    bool by_broadcast = false;
    ResolveLibraryServer("QUINTARIS", address, &by_broadcast);
    answer.join();
    EXPECT_EQ(address, named);
    EXPECT_TRUE(by_broadcast) << named;
    by_broadcast = false;
    ResolveLibraryServer("QUINTARIS", address, &by_broadcast);  // from the cache
    EXPECT_TRUE(by_broadcast) << named;
    EXPECT_EQ(CredentialMayGoTo(address, by_broadcast), named.rfind("127.", 0) == 0) << named;
  }

  CacheClear();
  TLocatorPeer locator("#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 192.0.2.77:6000#END#");
  ForceAddress(locator.peer.Address());
  std::string address;
  bool by_broadcast = true;
  ResolveLibraryServer("QUINTARIS", address, &by_broadcast);
  EXPECT_EQ(address, "192.0.2.77:6000");
  EXPECT_FALSE(by_broadcast);
  EXPECT_TRUE(CredentialMayGoTo(address, by_broadcast));
  by_broadcast = true;
  ResolveLibraryServer("QUINTARIS", address, &by_broadcast);  // from the cache
  EXPECT_FALSE(by_broadcast);
}
