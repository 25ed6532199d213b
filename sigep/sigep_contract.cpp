/*
 * Looks up the SIGEP credentials, contract numbers and endpoints for a branch, freight type and
 * carrier in info_sigepfiliais. LoadSigepContract fills the list; the two credential loaders go
 * through ContractWithCredentials, which takes the first element and refuses one without user or
 * password. A search without a match still yields one blank element, so missing data shows up as
 * an empty user or password and not as an empty list. The endpoint functions work on a contract
 * already loaded and do no lookup.
 */
#include "sigep/sigep_contract.h"

#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvLog.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/sigep_settings.h"
#include "sigep/sigep_value_helpers.h"

namespace {
// An argument counts as left out when it is the integer kSigepArgOmitted or has no value. The
// sentinel needs its own test because it is an ordinary integer, which could otherwise go into the
// query as a branch or carrier number.
bool Given(const Variant& v) {
  if (v.Type() == VarType::Integer && v.AsInteger() == kSigepArgOmitted) return false;
  return VarHasValue(v);
}

std::string Text(IorvCursor* row, const char* field) { return Trim(VarToText(row->GetValueByName(field))); }

// Describes the search for messages. A left-out argument shows as blank, so the sentinel number
// does not reach the text.
std::string Parameters(const Variant& branch, const Variant& freight_type, const Variant& carrier) {
  auto shown = [](const Variant& v) { return Given(v) ? VarToStr(v) : std::string(); };
  return "Par\xE2metros - Filial: " + shown(branch) + ", TipoFrete: " + shown(freight_type) +
         ", Transportadora: " + shown(carrier);
}
}  // namespace

void LoadSigepContract(const Variant& branch, const Variant& freight_type, const Variant& carrier,
                       TArrayDadosCon& contracts) {
  ComPtr<IorvCommand> cmd = CurrentContext()->OpenCommand("quintaris");
  cmd->SetParam("ti", Given(freight_type) ? freight_type : Null);
  cmd->SetParam("fi", Given(branch) ? branch : Null);
  cmd->SetParam("transp", Given(carrier) ? carrier : Null);
  // Without a freight type the statement reads info_sigepfiliais with NULL and "CA" as reverse
  // service and form of return; with one, it joins tipos_frete on the carrier and takes both from
  // there.
  ComPtr<IorvCommand> rows = cmd->Execute(
      "SELECT i.cod_adm, i.num_contrato, i.cartao_postagem, i.URL_Sigep, i.URL_Logistica_Reversa, "
      "#SELECT(ti,NULL:{ NULL AS COD_SERVICO_REVERSA, \"CA\" AS FORMA_DEVOLUCAO, },ELSE:{ f.COD_SERVICO_REVERSA AS "
      "COD_SERVICO_REVERSA, f.FORMA_DEVOLUCAO, })        i.usuario_sigep, i.senha_sigep, i.usuario_log_reversa, "
      "i.senha_log_reversa, i.num_etq, #null_to_s(i.cnpj_cad,l.cnpj) as cnpj,        i.usuario_sro, i.senha_sro   "
      "FROM #SELECT(ti,NULL:{info_sigepfiliais i},ELSE:{tipos_frete f INNER JOIN info_sigepfiliais i on "
      "f.transportadora=i.transportadora}) INNER JOIN transportadoras t on t.transportadora=i.transportadora INNER "
      "JOIN filiais l on i.filial = l.filial WHERE [f.tipo_frete = :ti] [and l.filial = :fi] [and t.isigep=true]    "
      "    [and i.transportadora=:transp]");
  contracts.clear();
  // When Execute returns nothing, the rows are read from the command itself.
  IorvCursor* r = rows ? static_cast<IorvCursor*>(rows.get()) : static_cast<IorvCursor*>(cmd.get());
  r->First();
  if (r->Eof()) {
    // This blank element is what lets ContractWithCredentials read contracts[0] without a size
    // check.
    contracts.emplace_back();
    WriteLog(0,
             "Usu\xE1rio e senha n\xE3o encontrados na tabela info_sigepfiliais. " +
                 Parameters(branch, freight_type, carrier),
             "SIGEP");
    return;
  }
  for (; !r->Eof(); r->Next()) {
    TDadosCon c;
    c.NUM_CONTRATO = Text(r, "num_contrato");
    c.COD_ADM = Text(r, "cod_adm");
    c.CARTAO_POSTAGEM = Text(r, "cartao_postagem");
    c.CNPJ = Text(r, "cnpj");
    c.USUARIO_SIGEP = Text(r, "usuario_sigep");
    c.SENHA_SIGEP = Text(r, "senha_sigep");
    c.USUARIO_LOG_REVERSA = Text(r, "usuario_log_reversa");
    c.SENHA_LOG_REVERSA = Text(r, "senha_log_reversa");
    c.URL_SIGEP = Text(r, "URL_Sigep");
    c.URL_LOGISTICA_REVERSA = Text(r, "URL_Logistica_Reversa");
    c.COD_SERVICO_REVERSA = Text(r, "COD_SERVICO_REVERSA");
    c.FORMA_DEVOLUCAO = Text(r, "FORMA_DEVOLUCAO");
    c.USUARIO_SRO = Text(r, "usuario_sro");
    c.SENHA_SRO = Text(r, "senha_sro");
    // An empty or non-numeric num_etq becomes 1, while the blank element added for no match keeps
    // the field's default of 0.
    c.NUM_ETQ = StrToIntDef(Text(r, "num_etq"), 1);
    // User and password fall back separately: a row with its own reverse-logistics user but no
    // such password keeps that user and takes the SIGEP password.
    if (c.USUARIO_LOG_REVERSA.empty()) c.USUARIO_LOG_REVERSA = c.USUARIO_SIGEP;
    if (c.SENHA_LOG_REVERSA.empty()) c.SENHA_LOG_REVERSA = c.SENHA_SIGEP;
    contracts.push_back(std::move(c));
  }
}

std::string SigepEndpointOf(const TDadosCon& c) { return c.URL_SIGEP.empty() ? DefaultSigepEndpoint() : c.URL_SIGEP; }
std::string LogisticaReversaEndpointOf(const TDadosCon& c) {
  return c.URL_LOGISTICA_REVERSA.empty() ? DefaultLogisticaReversaEndpoint() : c.URL_LOGISTICA_REVERSA;
}

namespace {
// Element 0 of the lookup; raises naming the method and the arguments when
// the user or password that `which` names is empty.
TDadosCon ContractWithCredentials(const std::string& method, const Variant& branch, const Variant& freight_type,
                                  const Variant& carrier, bool reverse_logistics) {
  TArrayDadosCon contracts;
  LoadSigepContract(branch, freight_type, carrier, contracts);
  TDadosCon& c = contracts[0];
  // For a row that was found, the fallback to the SIGEP pair has already run, so a
  // reverse-logistics field is empty here when both of its columns were.
  const bool missing = reverse_logistics ? c.USUARIO_LOG_REVERSA.empty() || c.SENHA_LOG_REVERSA.empty()
                                         : c.USUARIO_SIGEP.empty() || c.SENHA_SIGEP.empty();
  if (missing)
    throw Exception(method + ": usu\xE1rio e senha " +
                    (reverse_logistics ? "da log\xEDstica reversa" : "do SIGEP") +
                    " n\xE3o cadastrados na tabela info_sigepfiliais. " + Parameters(branch, freight_type, carrier));
  // c refers into the local vector, so without std::move the strings would be copied.
  return std::move(c);
}
}  // namespace

TDadosCon LoadSigepWebContract(const std::string& method, const Variant& branch, const Variant& freight_type,
                               const Variant& carrier) {
  return ContractWithCredentials(method, branch, freight_type, carrier, false);
}

TDadosCon LoadLogisticaReversaContract(const std::string& method, const Variant& branch, const Variant& freight_type,
                                       const Variant& carrier) {
  return ContractWithCredentials(method, branch, freight_type, carrier, true);
}
