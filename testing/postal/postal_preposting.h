#pragma once
// The postal service's pre-postings on top of the scripted fake and a scenario
// (whose posting-card tokens it accepts):
//   POST prepostagem/v1/prepostagens   the pre-posting body: 201 with "id" ("PR"
//        and 22 characters), "codigoObjeto" (the one sent, or a new label of
//        the service), status and time; 400 "PPN-234" when the object number
//        sent is already pre-posted; 400 for a body without service, card or
//        recipient; 401 without a valid Bearer token.
//   GET  prepostagem/v2/prepostagens?id=..., ?codigoObjeto=... or ?status=...
//        the listing {"itens":[...],"page":{...}} (no item: an empty list).
//
//   TPostalPreposting pre(fake, scenario);
//   ... the handler posts ...
//   EXPECT_EQ(pre.Bodies().size(), 2u);
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/postal/fake_postal.h"
#include "testing/postal/postal_scenario.h"

// One pre-posting the service holds (texts UTF-8).
struct TPostalPrePosting {
  std::string Id;
  std::string ObjectCode;
  std::string ServiceCode;
  std::string Card;
  std::string InvoiceNumber;
  std::string InvoiceKey;
  std::string RecipientName;
  std::string RecipientDocument;
  int Status = 1;  // 1 pre-posted
};

class TPostalPreposting {
public:
  TPostalPreposting(FakePostal& fake, const TPostalScenario& scenario);
  // A pre-posting made earlier (by this or another system).
  void Add(TPostalPrePosting p);
  // The n-th POST from now (1: the next one) is answered with `reply` (a
  // refusal of the service) and holds nothing.
  void RefuseNth(int n, FakeReply reply);
  std::vector<TPostalPrePosting> PrePostings() const;
  // The bodies of every POST received, in order (UTF-8).
  std::vector<std::string> Bodies() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};
