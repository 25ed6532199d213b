// A host program that binds the connection library and says how it went. Built
// without a run path, as a host is installed.
#include <cstdio>

#include "server/common/protocol/orvClientConn.h"

int main() {
  try {
    BindOrvConn();
  } catch (const Exception& e) {
    std::printf("%s\n", e.Message().c_str());
    return 1;
  }
  std::printf("bound\n");
  UnbindOrvConn();
  return 0;
}
