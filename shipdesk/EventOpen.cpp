/*
 * Sends the user from a movement to the screen that handles it. ExecuteCommand reads the route
 * from the command's parameters, RouteEvent turns it into a link and navigates there, and this
 * screen then closes itself. EventRouteLink depends only on the route it is given, so the choice
 * of target can be checked without a screen. ClearLogs is a replaceable function, by default a
 * server call, used only for the "SIGEP" route.
 */
#include "shipdesk/EventOpen.h"

#include <cctype>

#include "client/common/calls/orvclient.h"
#include "client/common/documents/cmdList.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "shipdesk/uAjustaVolumes.h"

namespace {

const char kClearLogsMethod[] = "QUINTARIS!GF_CORREIOS_API.UTILS.LIMPARLOGS";

// A value the receiving screen reads back unchanged: a plain word stays as it
// is (the form the other libraries expect), anything else goes quoted.
std::string LinkWord(const std::string& value) {
  // An empty value counts as not plain, so it is quoted instead of leaving nothing after the "=".
  // The unsigned char keeps isalnum defined for accented bytes.
  bool plain = !value.empty();
  for (unsigned char c : value)
    if (!(std::isalnum(c) || c == '_')) plain = false;
  return plain ? value : EncodeCommandValue(value, '"');
}

std::string Quoted(const std::string& value) { return EncodeCommandValue(value, '"'); }

// The call needs somewhere to put a recordset; the rows are dropped on return.
void DefaultClearLogs(int32_t cod, const std::string& tipo) {
  std::unique_ptr<TorvClientRecordset> rows;
  CallMethod(kClearLogsMethod, {"ORIGEM", "TIPO_ORIGEM"}, {Variant(std::to_string(cod)), Variant(tipo)}, rows);
}

}  // namespace

std::string EventRouteLink(const TEventRoute& r) {
  // Raises only when both parts are missing; a type without a code, or a code without a type, goes
  // on.
  if (r.Cod == kAbsentMovementId && r.Tipo.empty())
    throw Exception("Origem n\xE3o \xE9 de um movimento v\xE1lido para Consulta/Altera\xE7\xE3o, verifique!.");
  // Order matters from here: Ty is tested before Tipo, so a "SIGEP" or "VOLUMES" route with Tipo
  // "F" does not reach the "F" link.
  const std::string cod = std::to_string(r.Cod);
  if (r.Ty == "SIGEP")
    // The TIPO value goes between quotes: a lone closing quote would not read
    // back as command text.
    return "_invoke,vantreel.TFImpFormulario&TY=" + r.Ty + ",ID=" + Quoted(cod) + ",TP=" + Quoted(r.Tipo);
  if (r.Ty == "VOLUMES")
    return "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=" + cod + ",TIPO_OPERACAO=" + Quoted(r.Tipo);
  // Here ID carries Cod, the movement's code. In the general link below, ID is the route's own Id
  // and Cod travels separately as COD.
  if (r.Tipo == "F") return "_blank,Corvane.TExecutaEvento&EVENT=AF,ID=" + Quoted(cod);
  return "_blank,Corvane.TExecutaEvento&EVENT=" + LinkWord(r.Event) + ",ID=" + Quoted(std::to_string(r.Id)) +
         ",TIPO=" + LinkWord(r.Tipo) + ",COD=" + Quoted(cod);
}

TEventOpen::TEventOpen() : ClearLogs(DefaultClearLogs) {
  SetCaption("Abrindo Movimento");
  SetBounds(Left(), Top(), 505, 231);
}

// Groups may come in any order; a later one of the same name overwrites the earlier, and unknown
// names are ignored. An ID or COD that is not a number becomes kAbsentMovementId, the value
// EventRouteLink tests for.
TEventRoute ReadEventRoute(const TcmdListParser& parser) {
  TEventRoute r;
  for (int i = 0; i < parser.Count(); ++i) {
    TcmdGroup* g = parser.GetGroup(i);
    if (g->NameIs("ID")) r.Id = StrToIntDef(g->ValueByName("ID"), kAbsentMovementId);
    else if (g->NameIs("COD")) r.Cod = StrToIntDef(g->ValueByName("COD"), kAbsentMovementId);
    else if (g->NameIs("TIPO")) r.Tipo = g->ValueByName("TIPO");
    else if (g->NameIs("EVENT")) r.Event = g->ValueByName("EVENT");
    else if (g->NameIs("TY")) r.Ty = g->ValueByName("TY");
  }
  return r;
}

bool TEventOpen::ExecuteCommand() {
  // Without a parser the route keeps its defaults.
  route_ = Parser() ? ReadEventRoute(*Parser()) : TEventRoute{};
  // The screen closes itself whether or not routing worked.
  TScopeExit close([this] { CloseDocument(); });
  RouteEvent();
  return false;
}

void TEventOpen::RouteEvent() {
  // Built first, so a route that raises does so before any log is cleared or any navigation
  // begins.
  std::string link = EventRouteLink(route_);
  if (route_.Ty == "SIGEP" && ClearLogs) ClearLogs(route_.Cod, route_.Tipo);
  Navigate(link);
}

// The "VOLUMES" link names TuAjustaVolumes as well, so a change to that registered name has to be
// made in both places.
void RegisterShipdeskScreens() {
  RegisterDMClass<TEventOpen>("TEventOpen");
  RegisterDMClass<TuAjustaVolumes>("TuAjustaVolumes");
}
