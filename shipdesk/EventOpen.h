#pragma once
// The invisible routing screen: opened with a shipping movement's identity, it
// opens the screen that fits the movement's origin and closes itself.
#include <functional>
#include <string>

#include "client/common/documents/dmbase.h"

// The 32-bit integer 0x80000001 stands for an ID or COD the command left out.
inline constexpr int32_t kAbsentMovementId = -2147483647;

struct TEventRoute {
  int32_t Id = kAbsentMovementId;
  int32_t Cod = kAbsentMovementId;
  std::string Tipo;
  std::string Event;
  std::string Ty;  // the movement's origin
};

class TcmdListParser;
// The movement named by a command (names in any case; an ID or COD that is not
// an integer counts as absent).
TEventRoute ReadEventRoute(const TcmdListParser& parser);

// The link for a movement; raises when neither COD nor TIPO names one. Values
// are written so that the command text reads them back as they were.
std::string EventRouteLink(const TEventRoute& route);

class TEventOpen : public TDMBase {
public:
  TEventOpen();
  std::string ClassName() const override { return "TEventOpen"; }

  // Asks the server to clear a label-printing movement's logs before its screen
  // opens; tests replace it, the default calls the server method.
  using TClearLogs = std::function<void(int32_t cod, const std::string& tipo)>;
  TClearLogs ClearLogs;

  // The route read from the last command.
  const TEventRoute& Route() const { return route_; }

protected:
  bool ExecuteCommand() override;

private:
  void RouteEvent();
  TEventRoute route_;
};

// Adds the shipping screens to the screen classes by name.
void RegisterShipdeskScreens();
