#pragma once
// SIGEP contract data of a carrier at a branch (table info_sigepfiliais).
#include <string>
#include <vector>

#include "platform/rtl/variant.h"

struct TDadosCon {
  std::string NUM_CONTRATO;
  std::string COD_ADM;
  std::string CARTAO_POSTAGEM;
  std::string CNPJ;
  std::string USUARIO_SIGEP;
  std::string SENHA_SIGEP;
  std::string USUARIO_LOG_REVERSA;
  std::string SENHA_LOG_REVERSA;
  std::string URL_SIGEP;
  std::string URL_LOGISTICA_REVERSA;
  std::string COD_SERVICO_REVERSA;
  std::string FORMA_DEVOLUCAO;
  std::string USUARIO_SRO;
  std::string SENHA_SRO;
  int NUM_ETQ = 0;
};
using TArrayDadosCon = std::vector<TDadosCon>;

// Stands for an argument left out of LoadSigepContract.
inline constexpr int kSigepArgOmitted = -2147483647;

// The contracts matching branch, freight type and carrier (each may be left
// out: kSigepArgOmitted, empty or null). Always at least one element: without
// a matching row, one with empty texts (and a trace line).
void LoadSigepContract(const Variant& branch, const Variant& freight_type, const Variant& carrier,
                       TArrayDadosCon& contracts);

// Endpoints of a contract: its own, else the library's default.
std::string SigepEndpointOf(const TDadosCon& c);
std::string LogisticaReversaEndpointOf(const TDadosCon& c);

// Element 0 of LoadSigepContract for a SIGEP Web call, which needs both the
// user and the password: without them it raises (naming `method` and the
// arguments) instead of calling the service with empty credentials.
TDadosCon LoadSigepWebContract(const std::string& method, const Variant& branch, const Variant& freight_type,
                               const Variant& carrier);

// The same for a reverse-logistics call: the service authenticates by HTTP
// Basic with the reverse-logistics user and password (the SIGEP ones when
// empty); without them it raises instead of calling the service.
TDadosCon LoadLogisticaReversaContract(const std::string& method, const Variant& branch, const Variant& freight_type,
                                       const Variant& carrier);
