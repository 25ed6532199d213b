#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "server/common/base/host_libraries.h"
#include "testing/scripted_peer.h"

using namespace orvconn;

namespace {

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string ReadAll(int32_t h, size_t n) {
  std::string out;
  char buf[256];
  while (out.size() < n) {
    int32_t r = ReadConn(h, buf, int32_t(std::min(sizeof buf, n - out.size())));
    if (r < 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

TEST(OrvConn, ExchangesBytesWithThePeer) {
  ScriptedPeer peer([](PeerSocket& s, int) {
    s.Expect("ping");
    s.Write("pong!");
  });
  int32_t h = UseConn(peer.Address().c_str(), true);
  ASSERT_NE(h, 0);
  EXPECT_EQ(WriteConn(h, "ping", 4), 4);
  EXPECT_EQ(ReadAll(h, 5), "pong!");
  ReleaseConn(h);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
}

// A numeric address is connected to without a lookup; names, short forms and
// service names still go through one, and what names no port is refused.
TEST(OrvConn, EveryFormOfTheAddressReachesThePeer) {
  ScriptedPeer peer([](PeerSocket& s, int) { s.Write("ok"); });
  const std::string port = peer.Address().substr(peer.Address().rfind(':') + 1);
  struct Case {
    std::string address;
    bool reached;
  } cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"127.1:" + port, true},
      {"127.0.0.1:0" + port, true},
      {"127.0.0.1:" + std::to_string(ClosedPort()), false},
      {"127.0.0.1:99999", false},
      {"127.0.0.1:no-such-service", false},
  };
  for (const auto& c : cases) {
    int32_t h = UseConn(c.address.c_str(), false);
    EXPECT_EQ(h != 0, c.reached) << c.address;
    if (h != 0) {
      EXPECT_EQ(ReadAll(h, 2), "ok") << c.address;
      ReleaseConn(h);
    }
  }
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
}

TEST(OrvConn, NothingYetThenLost) {
  ScriptedPeer peer([](PeerSocket& s, int) {
    s.Expect("go");
    s.Close();
  });
  int32_t h = UseConn(peer.Address().c_str(), false);
  ASSERT_NE(h, 0);
  EXPECT_EQ(SetConnTimeout(h, 50), 30000);
  EXPECT_EQ(SetConnTimeout(h, 50), 50);
  char b[8];
  EXPECT_EQ(ReadConn(h, b, sizeof b), NOTHING_YET);
  EXPECT_EQ(WriteConn(h, "go", 2), 2);
  EXPECT_EQ(SetConnTimeout(h, 2000), 50);
  EXPECT_EQ(ReadConn(h, b, sizeof b), LOST);
  // Writes learn of the loss once the peer's reset arrives.
  int32_t w = 0;
  for (int i = 0; i < 100 && w != LOST; ++i) w = WriteConn(h, "x", 1);
  EXPECT_EQ(w, LOST);
  ReleaseConn(h);
}

// Each read waits its own timeout, whatever the one before it waited: a short
// one that ran out, a long one that the reply ends, none at all.
TEST(OrvConn, EachReadWaitsItsOwnTimeout) {
  ScriptedPeer peer([](PeerSocket& s, int) {
    s.Expect("go");
    s.Write("pong");
    s.Expect("more");
    s.Write("x");
    s.Expect("bye");
  });
  int32_t h = UseConn(peer.Address().c_str(), false);
  ASSERT_NE(h, 0);
  char b[8];
  SetConnTimeout(h, 30);
  EXPECT_EQ(ReadConn(h, b, sizeof b), NOTHING_YET);
  SetConnTimeout(h, 0);
  EXPECT_EQ(ReadConn(h, b, sizeof b), NOTHING_YET);
  EXPECT_EQ(WriteConn(h, "go", 2), 2);
  SetConnTimeout(h, 20000);
  EXPECT_EQ(ReadAll(h, 4), "pong");
  SetConnTimeout(h, 0);
  EXPECT_EQ(ReadConn(h, b, sizeof b), NOTHING_YET);
  SetConnTimeout(h, 5000);
  EXPECT_EQ(WriteConn(h, "more", 4), 4);
  EXPECT_EQ(ReadAll(h, 1), "x");
  EXPECT_EQ(WriteConn(h, "bye", 3), 3);
  ReleaseConn(h);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
}

// A server whose queue of callers is full takes no more: a reconnection gives
// up when its time ends, and the handle then answers lost.
TEST(OrvConn, ReconnectGivesUpWhenTheServerTakesNoCaller) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);  // one caller waits to be accepted; later ones are not answered
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  int32_t h = UseConn(address.c_str(), false);
  ASSERT_NE(h, 0);
  ConnReconnect(h, 200);
  char b[1];
  EXPECT_EQ(ReadConn(h, b, 1), LOST);
  EXPECT_EQ(WriteConn(h, "x", 1), LOST);
  ReleaseConn(h);
  ::close(listener);
}

TEST(OrvConn, WriteAnswersNothingYetWhenThePeerDoesNotRead) {
  ScriptedPeer peer([](PeerSocket& s, int) { s.ReadUntilQuiet(1500); });
  int32_t h = UseConn(peer.Address().c_str(), false);
  ASSERT_NE(h, 0);
  SetConnTimeout(h, 20);
  std::string chunk(1 << 16, 'x');
  int32_t w = 0;
  for (int i = 0; i < 2000 && w != NOTHING_YET; ++i) w = WriteConn(h, chunk.data(), int32_t(chunk.size()));
  EXPECT_EQ(w, NOTHING_YET);
  ReleaseConn(h);
}

TEST(OrvConn, ReconnectUsesTheSameHandle) {
  ScriptedPeer peer([](PeerSocket& s, int index) {
    if (index == 0) return;  // drop the first connection at once
    s.Expect("again");
    s.Write("ok");
  });
  int32_t h = UseConn(peer.Address().c_str(), false);
  ASSERT_NE(h, 0);
  char b[4];
  EXPECT_EQ(ReadConn(h, b, sizeof b), LOST);
  ConnReconnect(h, 2000);
  EXPECT_EQ(WriteConn(h, "again", 5), 5);
  EXPECT_EQ(ReadAll(h, 2), "ok");
  ReleaseConn(h);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Accepted(), 2);
}

TEST(OrvConn, RefusedAndUnknownHandles) {
  EXPECT_EQ(UseConn(("127.0.0.1:" + std::to_string(ClosedPort())).c_str(), true), 0);
  EXPECT_EQ(UseConn("", true), 0);
  EXPECT_EQ(UseConn(nullptr, true), 0);
  char b[1];
  EXPECT_EQ(ReadConn(987654, b, 1), LOST);
  EXPECT_EQ(WriteConn(987654, b, 1), LOST);

  ScriptedPeer peer([](PeerSocket&, int) {});
  int32_t h = UseConn(peer.Address().c_str(), false);
  ASSERT_NE(h, 0);
  ReleaseConn(h);
  EXPECT_EQ(WriteConn(h, "x", 1), LOST);
  ReleaseConn(h);  // a second release is harmless

  // A failed reconnect leaves a handle whose reads answer lost.
  ScriptedPeer gone([](PeerSocket&, int) {});
  int32_t g = UseConn(gone.Address().c_str(), false);
  ASSERT_NE(g, 0);
  gone.Stop();
  ConnReconnect(g, 500);
  EXPECT_EQ(ReadConn(g, b, 1), LOST);
  ReleaseConn(g);
}

// A peer that answers "pong" to each "ping" of a connection until the caller
// closes it.
void PingPong(PeerSocket& s) {
  for (;;) {
    std::string got;
    try {
      got = s.Read(4, 10000);
    } catch (const PeerError&) {
      return;  // the caller closed
    }
    if (got != "ping") throw PeerError("peer: expected 'ping', got '" + got + "'");
    s.Write("pong");
  }
}

bool Ping(int32_t h) { return WriteConn(h, "ping", 4) == 4 && ReadAll(h, 4) == "pong"; }

// Pooled handles given up between exchanges leave their connection for the
// next pooled handle to the address; a plain release, a handle that is not
// pooled or a pool of size 0 keep nothing.
TEST(OrvConn, AConnectionGivenUpIdleServesTheNextPooledHandle) {
  ScriptedPeer peer([](PeerSocket& s, int) { PingPong(s); });
  const std::string address = peer.Address();
  for (int i = 0; i < 3; ++i) {
    int32_t h = UseConn(address.c_str(), true);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(Ping(h)) << i;
    ReleaseConnIdle(h);
  }
  EXPECT_EQ(peer.Accepted(), 1);
  // A plain release closes; the next pooled handle connects anew (and its
  // connection stays in turn).
  int32_t h = UseConn(address.c_str(), true);
  EXPECT_TRUE(Ping(h));
  ReleaseConn(h);
  h = UseConn(address.c_str(), true);
  EXPECT_TRUE(Ping(h));
  ReleaseConnIdle(h);
  EXPECT_EQ(peer.Accepted(), 2);
  // A pool of size 0 closes what it keeps; a handle that is not pooled never
  // takes a kept connection nor leaves its own.
  ConnSetPoolSize(0);
  h = UseConn(address.c_str(), false);
  EXPECT_TRUE(Ping(h));
  ReleaseConnIdle(h);
  ConnSetPoolSize(8);
  h = UseConn(address.c_str(), true);
  EXPECT_TRUE(Ping(h));
  ReleaseConnIdle(h);
  h = UseConn(address.c_str(), false);  // the kept one stays kept: the peer serves one at a time
  ReleaseConn(h);
  h = UseConn(address.c_str(), true);
  EXPECT_TRUE(Ping(h));
  ReleaseConn(h);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Accepted(), 5);
}

// A kept connection the peer has closed meanwhile is dropped before anything
// goes out on it, and the handle is served on a fresh one. Once bytes went
// out, a loss is reported and nothing is sent again: the peer may have acted
// on them.
TEST(OrvConn, AKeptConnectionClosedByThePeerIsReplacedOnlyBeforeAnythingWentOut) {
  std::mutex lock;
  std::condition_variable changed;
  int closed = 0;
  int requests = 0;
  ScriptedPeer peer([&](PeerSocket& s, int index) {
    s.Expect("ping");
    s.Write("pong");
    if (index == 1) {
      s.Expect("work");  // a second exchange on the kept connection: taken, then the peer goes
      std::lock_guard guard(lock);
      ++requests;
    }
    s.Close();
    std::lock_guard guard(lock);
    ++closed;
    changed.notify_all();
  });
  const std::string address = peer.Address();
  auto closed_reach = [&](int n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return closed >= n; });
  };
  int32_t h = UseConn(address.c_str(), true);
  ASSERT_TRUE(Ping(h));
  ReleaseConnIdle(h);
  ASSERT_TRUE(closed_reach(1));
  h = UseConn(address.c_str(), true);  // the closed one is dropped: a fresh connection
  ASSERT_NE(h, 0);
  EXPECT_TRUE(Ping(h));
  ReleaseConnIdle(h);
  EXPECT_EQ(peer.Accepted(), 2);

  h = UseConn(address.c_str(), true);  // the kept second connection
  EXPECT_EQ(WriteConn(h, "work", 4), 4);
  char b[4];
  SetConnTimeout(h, 10000);
  EXPECT_EQ(ReadConn(h, b, sizeof b), LOST);
  EXPECT_EQ(WriteConn(h, "work", 4), LOST);  // not sent again, on this connection or another
  ReleaseConnIdle(h);  // a lost connection is not kept
  ASSERT_TRUE(closed_reach(2));
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Accepted(), 2);
  EXPECT_EQ(requests, 1);
}

TEST(OrvConn, EnabledSwitch) {
  EXPECT_TRUE(GetEnabled());
  SetEnabled(false);
  EXPECT_FALSE(GetEnabled());
  SetEnabled(true);
  EXPECT_TRUE(GetEnabled());
}

}  // namespace
