// fake-postal: the fake postal service as a program, for the demo. Serves the
// default scenario (REST paths and the SOAP services) on 127.0.0.1, prints its
// base address on one line and runs until SIGTERM or SIGINT. A posting list is
// closed only for a document holding the labels sent, and its objects are
// tracked as posted from then on.
//   fake-postal
#include <signal.h>

#include <cstdio>
#include <exception>

#include "testing/postal/fake_postal.h"
#include "testing/postal/fake_soap.h"
#include "testing/postal/postal_preposting.h"
#include "testing/postal/postal_scenario.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    FakePostal fake;
    TPostalScenario scenario(fake, DefaultPostalScenario());
    TPostalPreposting preposting(fake, scenario);
    FakeSoapServices::Settings sigep;
    sigep.ReadListDocument = true;
    FakeSoapServices soap(fake, sigep);
    // The objects of a closed posting list are posted: tracking knows them.
    soap.OnListClosed([&scenario](const FakeClosedList& list) {
      for (const auto& label : list.Labels) scenario.AddObject(PostedObject(label, Now()));
    });
    std::printf("%s\n", fake.BaseUrl().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-postal: %s\n", e.what());
    return 1;
  }
  return 0;
}
