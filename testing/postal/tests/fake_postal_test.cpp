/*
 * Drives the fake postal server through real HTTP calls on loopback. The first test sends a fixed
 * sequence over one connection, compares each answer with its script, then looks at what the fake
 * recorded and at its state after Reset. The second destroys the fake while a client thread is
 * still waiting for a delayed reply, and measures how long that takes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/http_connection.h"
#include "testing/postal/fake_postal.h"

namespace {

struct Answer {
  uint32_t status;
  std::string body;
};

// Reads once into 64 bytes and trims to the count received, so expected bodies must fit; the
// longest here, the 404 text, has 32 characters. Closing the request lets the next call reuse
// http.
Answer Call(THttpConnection& http, const std::string& method, const std::string& target, const std::string& body = "") {
  http.OpenRequest(method, target);
  http.AddHeaders("X-Test: 1");
  http.Send(body);
  Answer a{http.QueryNumber(THttpHeaderQuery::StatusCode), std::string(64, '\0')};
  a.body.resize(http.Read(a.body.data(), a.body.size()));
  http.CloseRequest();
  return a;
}

}  // namespace

TEST(FakePostal, ScriptsAndRecording) {
  FakePostal fake;
  fake.On("GET", "objetos/AA", std::vector<FakeReply>{FakeReply(500, "first"), FakeReply(200, "then")});
  // A script with a query wins for that exact query; resultado=U has none, so it falls back to the
  // path's script, by then at its last reply.
  fake.On("GET", "/objetos/AA?resultado=T", FakeReply(200, "with query"));
  fake.On("POST", "/echo", [](const FakeRequest& r) { return FakeReply(201, r.body + r.Header("X-Test")); });
  THttpConnection http("127.0.0.1", fake.Port(), false, "t");

  struct Case {
    const char *method, *target, *body;
    Answer want;
  } cases[] = {
      {"GET", "/objetos/AA", "", {500, "first"}},
      {"GET", "/objetos/AA", "", {200, "then"}},
      {"GET", "/objetos/AA", "", {200, "then"}},  // the last reply repeats
      {"GET", "/objetos/AA?resultado=T", "", {200, "with query"}},
      {"GET", "/objetos/AA?resultado=U", "", {200, "then"}},
      {"POST", "/echo", "abc", {201, "abc1"}},
      {"DELETE", "/objetos/AA", "", {404, "no script for DELETE /objetos/AA"}},
  };
  // Order matters: the scripted replies advance from case to case, and the indexes into seen below
  // follow it.
  for (const auto& c : cases) {
    const Answer got = Call(http, c.method, c.target, c.body);
    EXPECT_EQ(got.status, c.want.status) << c.method << " " << c.target;
    EXPECT_EQ(got.body, c.want.body) << c.method << " " << c.target;
  }
  const auto seen = fake.Requests();
  // Stops the test on a mismatch, since seen is indexed next. The unscripted DELETE is counted
  // too.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[3].path, "/objetos/AA");
  EXPECT_EQ(seen[3].query, "resultado=T");
  EXPECT_EQ(seen[5].method, "POST");
  EXPECT_EQ(seen[5].body, "abc");
  EXPECT_EQ(seen[5].Header("x-test"), "1");
  EXPECT_EQ(seen[5].HeaderCount("REMOTE_ADDR"), 0u);

  fake.Reset();
  EXPECT_EQ(fake.RequestCount(), 0u);
  EXPECT_EQ(Call(http, "GET", "/objetos/AA").status, 404u);
}

TEST(FakePostal, StopsPromptlyDuringADelay) {
  auto fake = std::make_unique<FakePostal>();
  FakeReply slow(200, "late");
  slow.delay = std::chrono::minutes(5);
  fake->On("GET", "/slow", slow);
  // The port is captured by value because the fake is destroyed while this thread may still run.
  std::thread client([port = fake->Port()] {
    THttpConnection http("127.0.0.1", port, false, "t");
    http.SetTimeouts(0, 2000, 0, 0);
    http.OpenRequest("GET", "/slow");
    try {
      http.Send("");
    } catch (const EHttpError&) {
    }
  });
  while (fake->RequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Timing starts once the request is recorded, so the stop falls within the five-minute delay.
  const auto start = std::chrono::steady_clock::now();
  fake.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  client.join();
}
