// What a context text carries: the credential and the caller's own entries,
// whether the text is a tag bag or the host's process information.
#include <gtest/gtest.h>

#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

TEST(ServeContext, ProcessInformationKeepsItsEntriesAndCarriesTheCredential) {
  struct TCase {
    const char* info;
    const char* credential;
    const char* user;  // the USERNAME entry read back
  };
  const TCase cases[] = {
      {"USERNAME=ana", "s3cret", "ana"},
      {"USERNAME=ana\r\n", "s3cret", "ana"},
      {"EMPRESA=1;USERNAME=bia;", "s3cret", "bia"},
      {"", "s3cret", ""},
      {"USERNAME=ana", "", "ana"},
  };
  for (const TCase& c : cases) {
    const std::string text = ContextWithCredential(nullptr, c.info, c.credential);
    EXPECT_EQ(CredentialOfContext(text), c.credential) << c.info;
    EXPECT_EQ(ContextEntry(text, "USERNAME"), c.user) << c.info;
  }
}

// An entry is found by its whole name at the start of an entry: a longer
// name, one within an entry or a name without "=" is another entry.
TEST(ServeContext, TextEntriesAreFoundByTheirWholeName) {
  const struct {
    const char* text;
    const char* user;
  } cases[] = {
      {"USERNAME=ana", "ana"},
      {"USERNAME=", ""},
      {"USERNAME", ""},
      {"USERNAMES=ana", ""},
      {"XUSERNAME=ana", ""},
      {"EMPRESA=USERNAME=ana", ""},
      {"USERNAMES=x;USERNAME=bia", "bia"},
      {"USERNAME\r\n=ana", ""},
      {"USERNAME=ana;USERNAME=bia", "ana"},
      {"A=1\n\nUSERNAME=a=b\r", "a=b"},
      {";", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ContextEntry(c.text, "USERNAME"), c.user) << c.text;
}

TEST(ServeContext, TagBagsCarryTheirTagsAndTheCredential) {
  TorvTagBag bag;
  bag.Add("USERNAME", "ana");
  const std::string text = ContextWithCredential(&bag, "USERNAME=outro", "s3cret");
  EXPECT_EQ(CredentialOfContext(text), "s3cret");
  EXPECT_EQ(ContextEntry(text, "USERNAME"), "ana");
  EXPECT_EQ(ContextEntry(text, "EMPRESA"), "");
}

}  // namespace
