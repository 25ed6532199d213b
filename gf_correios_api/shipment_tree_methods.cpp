/*
 * Builds the nested record that describes one shipment, either from an outgoing movement or from a
 * pre-invoice, by running a fixed series of SQL statements. Both entry points call BuildTree with
 * their own statement set; the branch, customer and volume statements are shared. The movement row
 * is read first and then bound to every later statement as MOVIMENTO, so its column aliases are
 * the contract between the two sets. The rows of each sub-statement gather in a holder, the
 * holders become fields of a movement row, and the movements become one field of the request
 * returned as RESPONSE.
 */
#include "gf_correios_api/shipment_tree_methods.h"

#include <array>
#include <string>

#include "gf_correios_api/JsonRecordSerializer.h"
#include "server/common/base/orvServerObjs.h"

namespace {
// The statements of one kind of tree. A sub-statement reads the current
// movement as ":MOVIMENTO.FIELD" and the orders as ":PEDIDOS.FIELD"; nested
// address rowsets read their branch or customer row as ":FILIAL.FIELD" or
// ":CLIENTE.FIELD".
struct TTreeStatements {
  // BuildTree uses this text both to read the input and to bind the SQL parameter, so it must
  // equal the parameter name in Movement: SAIDA goes with :SAIDA.
  const char* Key;  // the method's input naming the movement
  // Must return at least TIPO_OPERACAO, COD_OPERACAO, IDFILIAL, IDCLIENTE and QTD_PEDIDO under
  // these aliases, because the shared branch, customer and volume statements read them from the
  // movement row.
  const char* Movement;
  const char* Orders;
  const char* PreInvoices;
  // A null here makes BuildTree skip the query and leave the NOTA_FISCAL field unset; the other
  // statements are run without such a test, so they need a text.
  const char* Invoices;  // none for a pre-invoice
  const char* Products;
};

// Movement filter of the statements over a movement's lines.
#define ORV_MOVEMENT_LINES "PE.TIPO_OPERACAO = :MOVIMENTO.TIPO_OPERACAO AND PE.COD_OPERACAO = :MOVIMENTO.COD_OPERACAO"
// The order columns come in two halves because each set puts its own TIPO_OPERACAO and
// COD_OPERACAO between them. This half ends in a comma and the second one does not, so FROM can
// follow directly.
#define ORV_ORDER_COLUMNS_1 "PV.PEDIDOV, PV.COD_PEDIDOV, PV.DATA_ENTREGA, PV.PROTOCOLO_FRETE, PV.COD_ENDERECO, "
#define ORV_ORDER_COLUMNS_2                                                                                          \
  "PV.PERIODO_ENTREGA, PV.SEGUNDO_PERIODO_ENTREGA, PV.TIPO_FRETE, PV.V_FRETE AS VALOR_FRETE, "                        \
  "PV.V_FRETE_CALC AS VALOR_FRETE_CALCULADO, PV.DATAHORA_AGENDAMENTO AS DATA_AGENDAMENTO, PV.N_PEDIDO_CLIENTE, "     \
  "TP.DESCRICAO AS TIPO_PEDIDO, PV.NUM_ENTREGA, PV.TOTAL_ENTREGAS, PV.DATA_PREVENDA, PV.ORIGEM_PEDIDO "
#define ORV_PREINVOICE_COLUMNS \
  "PF.NUMERO, PF.FILIAL, PF.TIPO_FRETE, PF.PROTOCOLO_FRETE, PF.V_FRETE_CALC, PF.DATA_EXPEDICAO "

// DISTINCT folds the product lines back to their orders: three lines of one order give one order
// row. The join to CLIENTES repeats the expression behind IDCLIENTE, so the contact is looked up
// for the same customer that the tree reports. The invoice statement leaves out cancelled notes
// and models of ESPECIE NFS, and takes the movement's COD_ENDERECO over the note's own when the
// movement has one.
constexpr TTreeStatements kOutgoing = {
    "SAIDA",
    "SELECT:MOVIMENTO M.TIPO_OPERACAO, M.COD_OPERACAO, M.ROMANEIO, M.FILIAL AS IDFILIAL, "
    "#NULL_TO_N(M.CLIENTE_ENTREGA,M.CLIENTE) AS IDCLIENTE, S.TIPO_FRETE, M.V_FRETE, \"F\" AS LOGISTICA_REVERSA, "
    "M.CIF_FOB, M.MODALIDADE_FRETE, M.PESO_CUBADO, M.COD_ENDERECO, M.DATA, M.VALOR_FINAL, "
    "M.TOTAL AS VALOR_TOTAL_PROD, #NULL_TO_S(ECE.CONTATO, M.CONTATO_PRESENTE) AS CONTATO_PRESENTE, "
    "M.ENDERECO_CLIENTE_ENTREGA, (SELECT COUNT(*) FROM PRODUTOS_EVENTOS PE WHERE PE.COD_OPERACAO = M.COD_OPERACAO "
    "AND PE.TIPO_OPERACAO = M.TIPO_OPERACAO AND PE.PEDIDO IS NOT NULL) AS QTD_PEDIDO "
    "FROM MOVIMENTO M INNER JOIN SAIDAS S ON S.SAIDA = M.COD_OPERACAO AND M.TIPO_OPERACAO = \"S\" "
    "LEFT JOIN CLIENTES CE ON CE.CLIENTE = #NULL_TO_N(M.CLIENTE_ENTREGA,M.CLIENTE) "
    "LEFT JOIN ENDERECOS_CADASTRO ECE ON ECE.GERADOR = CE.GERADOR AND ECE.COD_ENDERECO = M.ENDERECO_CLIENTE_ENTREGA "
    "WHERE S.SAIDA =:SAIDA",
    "SELECT DISTINCT " ORV_ORDER_COLUMNS_1 "PE.TIPO_OPERACAO, PE.COD_OPERACAO, " ORV_ORDER_COLUMNS_2
    "FROM PEDIDO_VENDA PV INNER JOIN PRODUTOS_EVENTOS PE ON PE.PEDIDO = PV.PEDIDOV "
    "LEFT JOIN TIPOS_PEDIDO TP ON TP.TIPO_PEDIDO = PV.TIPO_PEDIDO WHERE " ORV_MOVEMENT_LINES " ORDER BY PV.PEDIDOV",
    "SELECT DISTINCT " ORV_PREINVOICE_COLUMNS
    "FROM PREFATURAMENTOS PF INNER JOIN PRODUTOS_EVENTOS PE ON PE.PRE_FATURAMENTO = PF.PREFATURAMENTO "
    "WHERE " ORV_MOVEMENT_LINES " ORDER BY PF.NUMERO",
    "SELECT NF.NOTA, NF.NUMERO_NOTA, NF.VALOR, NF.SERIE, NFM.CODIGO AS MODELO, NF.ICMS, NF.V_ICMS, NF.ICMSS, "
    "NF.V_ICMSS, NF.IDNFE, NF.DATA, NF.DATA_HORA, NF.PROTOCOLO_FRETE, NF.V_FRETE_CALC, "
    "#IF(CAST(:MOVIMENTO.COD_ENDERECO AS INTEGER) IS NULL, NF.COD_ENDERECO, CAST(:MOVIMENTO.COD_ENDERECO AS INTEGER)) "
    "AS COD_ENDERECO, NF.BONIFICACAO, NF.BRINDESITE AS BRINDE, "
    "#IF(NF.PRESENTE_VALOR = TRUE, NF.PRESENTE_VALOR, NF.PRESENTE) AS PRESENTE, "
    "#IF(NF.NOTA_PRESENTE IS NOT NULL OR EXISTS (SELECT 1 FROM NF NF2 WHERE NF2.TIPO_OPERACAO = NF.TIPO_OPERACAO "
    "AND NF2.COD_OPERACAO = NF.COD_OPERACAO AND NF2.PRESENTE_VALOR = TRUE), TRUE, FALSE) AS TEM_PRESENTE, "
    "#IF(CAST(:MOVIMENTO.ENDERECO_CLIENTE_ENTREGA AS INTEGER) IS NULL, NF.ENDERECO_PRESENTE, "
    "CAST(:MOVIMENTO.ENDERECO_CLIENTE_ENTREGA AS INTEGER)) AS ENDERECO_PRESENTE "
    "FROM NF INNER JOIN NF_MODELOS NFM ON NF.MODELO = NFM.NF_MODELO "
    "WHERE NF.TIPO_OPERACAO = :MOVIMENTO.TIPO_OPERACAO AND NF.COD_OPERACAO = :MOVIMENTO.COD_OPERACAO "
    "AND NF.CANCELADA = FALSE AND NFM.ESPECIE <> \"NFS\" ORDER BY NF.NF",
    "SELECT PE.PRODUTO, PE.LARGURA, PE.ALTURA, PE.COMPRIMENTO, PR.PESO AS PESO_BRUTO, PE.QUANTIDADE, PE.PRECO, "
    "PE.QUANTIDADE * PE.PRECO AS VALOR_TOTAL, PE.PEDIDO AS PEDIDOV, REPLACE(CF.NAT_OPERACAO, '.', '') AS CFOP, "
    "PR.DESCRICAO1 AS DESCRICAO, PR.COD_PRODUTO FROM PRODUTOS_EVENTOS PE "
    "INNER JOIN PRODUTOS PR ON PR.PRODUTO = PE.PRODUTO LEFT JOIN CFOP CF ON CF.CFOP = PE.CFOP "
    "WHERE " ORV_MOVEMENT_LINES " ORDER BY PE.PRODUTO_EVENTO",
};

// The movement row imitates an outgoing one: TIPO_OPERACAO is the constant F and COD_OPERACAO the
// pre-invoice id, so the shared statements can read both kinds alike. The product join to
// PRODUTO_PEDIDOV needs COR, ESTAMPA and TAMANHO besides PRODUTO; with PRODUTO alone, a product
// present in two sizes on both sides would give four rows instead of two.
constexpr TTreeStatements kPreInvoice = {
    "PREFATURAMENTO",
    "SELECT:MOVIMENTO \"F\" AS TIPO_OPERACAO, PF.PREFATURAMENTO AS COD_OPERACAO, PF.NUMERO AS ROMANEIO, "
    "PF.FILIAL AS IDFILIAL, PF.CLIENTE AS IDCLIENTE, PF.TIPO_FRETE, PF.V_FRETE, \"F\" AS LOGISTICA_REVERSA, "
    "PV.CIF_FOB, PV.MODALIDADE_FRETE, 0 AS PESO_CUBADO, PV.COD_ENDERECO, PF.DATA, PV.VALOR_FINAL, "
    "PV.TOTAL AS VALOR_TOTAL_PROD, #NULL_TO_S(ECE.CONTATO, \"\") AS CONTATO_PRESENTE, PV.ENDERECO_CLIENTE_ENTREGA, "
    "(SELECT COUNT(*) FROM PRODUTO_PREFAT PPF WHERE PPF.PREFATURAMENTO = PF.PREFATURAMENTO) AS QTD_PEDIDO "
    "FROM PREFATURAMENTOS PF INNER JOIN PEDIDO_VENDA PV ON PF.PEDIDOV = PV.PEDIDOV "
    "LEFT JOIN CLIENTES CE ON CE.CLIENTE = PF.CLIENTE "
    "LEFT JOIN ENDERECOS_CADASTRO ECE ON ECE.GERADOR = CE.GERADOR AND ECE.COD_ENDERECO = PV.ENDERECO_CLIENTE_ENTREGA "
    "WHERE PF.PREFATURAMENTO =:PREFATURAMENTO",
    "SELECT " ORV_ORDER_COLUMNS_1 "\"F\" AS TIPO_OPERACAO, PF.PREFATURAMENTO AS COD_OPERACAO, " ORV_ORDER_COLUMNS_2
    "FROM PREFATURAMENTOS PF INNER JOIN PEDIDO_VENDA PV ON PF.PEDIDOV = PV.PEDIDOV "
    "LEFT JOIN TIPOS_PEDIDO TP ON TP.TIPO_PEDIDO = PV.TIPO_PEDIDO WHERE PF.PREFATURAMENTO = :PREFATURAMENTO",
    "SELECT DISTINCT " ORV_PREINVOICE_COLUMNS "FROM PREFATURAMENTOS PF WHERE PF.PREFATURAMENTO =:PREFATURAMENTO",
    nullptr,
    "SELECT PPF.PRODUTO, PPV.LARGURA, PPV.ALTURA, PPV.COMPRIMENTO, PR.PESO AS PESO_BRUTO, PPF.QUANTIDADE, PPV.PRECO, "
    "PPF.QUANTIDADE * PPV.PRECO AS VALOR_TOTAL, PF.PEDIDOV, REPLACE(CF.NAT_OPERACAO, '.', '') AS CFOP, "
    "PR.DESCRICAO1 AS DESCRICAO, PR.COD_PRODUTO, FIS.DESCRICAO AS CLASSIFICACAO_FIS FROM PRODUTO_PREFAT PPF "
    "INNER JOIN PREFATURAMENTOS PF ON PF.PREFATURAMENTO = PPF.PREFATURAMENTO "
    "INNER JOIN PRODUTO_PEDIDOV PPV ON PPV.PEDIDOV = PF.PEDIDOV AND PPV.PRODUTO = PPF.PRODUTO AND PPV.COR = PPF.COR "
    "AND PPV.ESTAMPA = PPF.ESTAMPA AND PPV.TAMANHO = PPF.TAMANHO INNER JOIN PRODUTOS PR ON PR.PRODUTO = PPF.PRODUTO "
    "LEFT JOIN CFOP CF ON CF.CFOP = PPV.CFOP LEFT JOIN CLASSIFICACAO_FIS FIS ON FIS.CLASSIFICACAO_FIS = "
    "PR.CLASSIFICACAO_FIS WHERE PF.PREFATURAMENTO = :PREFATURAMENTO ORDER BY PPF.PRODUTO_PREFAT",
};

// Both kinds: the branch and the customer with their addresses, the volumes.
constexpr const char* kBranch =
    "SELECT:FILIAL F.GERADOR, F.COD_FILIAL AS CODIGO, F.NOME, F.CNPJ, F.IE, #ROWSET(ENDERECOS_FILIAL, "
    "SELECT EC.ENDERECO_CADASTRO, EC.LOGRADOURO, EC.LOGRADOURO2, EC.COMPLEMENTO, EC.CEP, EC.BAIRRO, EC.CIDADE, "
    "EC.ESTADO, EC.NUMERO, EC.FONE, EC.DDD, PS.NOME AS PAIS FROM ENDERECOS_CADASTRO EC "
    "INNER JOIN PAISES PS ON PS.PAIS = EC.PAIS WHERE EC.GERADOR =:FILIAL.GERADOR ORDER BY EC.ENDERECO_CADASTRO) "
    "FROM FILIAIS F WHERE F.FILIAL = :MOVIMENTO.IDFILIAL";

// TIPO is 0 for the address whose code equals the order's COD_ENDERECO and 1 otherwise: with order
// code 3, address 3 gets 0 and address 5 gets 1. With QTD_PEDIDO at 0, or no code on the order,
// each address gets 1. The order's address is listed even when it is flagged neither for delivery
// nor for invoices, provided QTD_PEDIDO is not 0.
constexpr const char* kCustomer =
    "SELECT:CLIENTE C.GERADOR, C.COD_CLIENTE AS CODIGO, C.NOME, C.CPF, C.CNPJ, C.PF_PJ, C.E_MAIL, C.IE, "
    "#ROWSET(ENDERECOS_CLIENTE, SELECT EC.ENDERECO_CADASTRO, EC.COD_ENDERECO, "
    "#IF(:MOVIMENTO.QTD_PEDIDO = 0 OR CAST(:PEDIDOS.COD_ENDERECO AS INTEGER) IS NULL, 1, "
    "#IF(EC.COD_ENDERECO = :PEDIDOS.COD_ENDERECO, 0, 1)) AS TIPO, EC.LOGRADOURO, EC.LOGRADOURO2, EC.COMPLEMENTO, "
    "EC.CEP, EC.BAIRRO, EC.CIDADE, EC.ESTADO, EC.NUMERO, PS.NOME AS PAIS, EC.DDD, EC.FONE, EC.FAX "
    "FROM ENDERECOS_CADASTRO EC INNER JOIN PAISES PS ON PS.PAIS = EC.PAIS WHERE EC.GERADOR =:CLIENTE.GERADOR "
    "AND (EC.ENDERECO_ENTREGA = TRUE OR EC.ENDERECO_NOTA = TRUE OR (:MOVIMENTO.QTD_PEDIDO <> 0 "
    "AND EC.COD_ENDERECO = :PEDIDOS.COD_ENDERECO)) ORDER BY EC.ENDERECO_CADASTRO) "
    "FROM CLIENTES C WHERE C.CLIENTE = :MOVIMENTO.IDCLIENTE";

// The accented letter in the ESPECIE text is written as the single byte C9; the escape ends there
// because the R after it is not a hex digit.
constexpr const char* kVolumes =
    "SELECT VE.VOLUME_EVENTO, VE.TIPO_VOLUME, TV.DESCRICAO AS DESCRICAO_VOLUME, #TRANSLATE(TV.GENERICO, "
    "\"T\", \"ENVELOPE/GEN\xC9RICO\", \"F\", \"CAIXA/PACOTE\", \"L\", \"ROLO/CILINDRO\", \"\") AS ESPECIE, "
    "#NULL_TO_N(VE.ALTURA, TV.ALTURA) AS ALTURA, #NULL_TO_N(VE.LARGURA, TV.LARGURA) AS LARGURA, "
    "#NULL_TO_N(VE.COMPRIMENTO, TV.COMPRIMENTO) AS COMPRIMENTO, VE.PESO, VE.NUMERO_OBJETO "
    "FROM VOLUMES_EVENTO VE INNER JOIN TIPOS_VOLUME TV ON TV.TIPO_VOLUME=VE.TIPO_VOLUME "
    "WHERE VE.TIPO_OPERACAO = :MOVIMENTO.TIPO_OPERACAO AND VE.COD_OPERACAO = :MOVIMENTO.COD_OPERACAO "
    "AND VE.VOLUME_EVENTO=:VOLUME_EVENTO ORDER BY VE.VOLUME_EVENTO";

#undef ORV_MOVEMENT_LINES
#undef ORV_ORDER_COLUMNS_1
#undef ORV_ORDER_COLUMNS_2
#undef ORV_PREINVOICE_COLUMNS

ComPtr<IInterface> AsUnknown(const ComPtr<IorvWriteData>& d) { return ComPtr<IInterface>(d); }

// For each field of the source, in field order, the target's field of the same
// name (when it has one) takes the source's value.
void CopyMatchingFields(IorvData* source, IorvWriteData* target) {
  for (int i = 0; i < source->FieldCount(); ++i) {
    const std::string name = source->FieldName(i);
    // A column with no counterpart in the target is dropped without an error, so a statement may
    // select helper columns that the record type lacks.
    if (target->FieldIndex(name) >= 0) target->SetValueByName(name, source->GetValueByName(name));
  }
}

// Runs `statement` on a command of its own with the current movement (and the
// orders, when given) as record parameters; the rows go to `holder`.
void Fill(IorvContext* context, IorvData* movement, IorvWriteData* orders, const char* statement,
          IorvWriteData* holder) {
  // The caller is still walking the rows of the movement command, so this statement gets its own
  // command and leaves that result alone.
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParamData("MOVIMENTO", movement);
  if (orders) cmd->SetParamData("PEDIDOS", orders);
  cmd->Run(statement);
  // Rows are added to what the holder already has, so the caller clears it before each movement.
  holder->AppendFrom(cmd->GetData().get());
}

void BuildTree(IorvInput* input, IorvOutput* output, IorvContext* context, const TTreeStatements& st) {
  // kTypes, kFields and the enum below run in parallel: position 4 is the record type NOTA_FISCAL,
  // the field NOTA_FISCAL and kInvoices. A new part needs an entry at the same place in all three
  // and a larger holders array.
  const char* const kTypes[] = {"PEDIDO_VENDA", "PREFATURAMENTO", "FILIAL", "CLIENTE", "NOTA_FISCAL", "VOLUME",
                                "PRODUTO"};
  const char* const kFields[] = {"PEDIDOS", "PREFATURAMENTOS", "FILIAL", "CLIENTE", "NOTA_FISCAL", "VOLUMES",
                                 "PRODUTOS"};
  enum { kOrders, kPreInvoices, kBranchRows, kCustomerRows, kInvoices, kVolumeRows, kProducts };
  ComPtr<IorvWriteData> request = context->CreateData("QUINTARIS.GATEWAY_FRETES.EMBARQUE.REQUEST", 0);
  ComPtr<IorvWriteData> movements = context->CreateData("QUINTARIS.GATEWAY_FRETES.MOVIMENTO", 0);
  std::array<ComPtr<IorvWriteData>, 7> holders;
  for (size_t i = 0; i < holders.size(); ++i)
    holders[i] = context->CreateData(std::string("QUINTARIS.GATEWAY_FRETES.") + kTypes[i], 0);
  // Created as the tree's type list has it; the addresses come nested.
  context->CreateData("QUINTARIS.GATEWAY_FRETES.ENDERECO", 0);

  ComPtr<IorvCommand> movement_cmd = context->OpenCommand("QUINTARIS");
  // A null key becomes 0 and text such as 12 becomes the number; text that is no number raises an
  // error before any statement runs.
  movement_cmd->SetParam(st.Key, VarToIntOrZero(input->GetParam(st.Key)));
  movement_cmd->Run(st.Movement);
  ComPtr<IorvWriteData> rows = movement_cmd->GetData();
  // With no row found the loop is skipped, and the response still carries one request row whose
  // MOVIMENTO record is empty.
  for (rows->First(); !rows->Eof(); rows->Next()) {
    for (auto& h : holders) h->Clear();
    Fill(context, rows.get(), nullptr, st.Orders, holders[kOrders].get());
    Fill(context, rows.get(), nullptr, st.PreInvoices, holders[kPreInvoices].get());
    Fill(context, rows.get(), nullptr, kBranch, holders[kBranchRows].get());
    // Has to come after the orders are filled, because the customer's address list compares
    // against their COD_ENDERECO.
    Fill(context, rows.get(), holders[kOrders].get(), kCustomer, holders[kCustomerRows].get());
    if (st.Invoices) Fill(context, rows.get(), nullptr, st.Invoices, holders[kInvoices].get());
    Fill(context, rows.get(), nullptr, kVolumes, holders[kVolumeRows].get());
    Fill(context, rows.get(), nullptr, st.Products, holders[kProducts].get());
    for (auto& h : holders) h->First();
    movements->Append();
    CopyMatchingFields(rows.get(), movements.get());
    for (size_t i = 0; i < holders.size(); ++i) {
      if (i == kInvoices && !st.Invoices) continue;
      movements->SetValueByName(kFields[i], Variant(AsUnknown(holders[i])));
    }
    movements->PostNew();
  }
  movements->First();
  request->Append();
  request->SetValueByName("MOVIMENTO", Variant(AsUnknown(movements)));
  request->PostNew();
  request->First();
  output->NewRow();
  output->SetValue("RESPONSE", Variant(AsUnknown(request)));
}
}  // namespace

void GatewayFretesListaSaidaEnvio(IorvInput* input, IorvOutput* output, IorvContext* context) {
  BuildTree(input, output, context, kOutgoing);
}

// No invoice query runs on this path, and the product statement also selects CLASSIFICACAO_FIS,
// which the outgoing set does not have.
void GatewayFretesListaPrefatEnvio(IorvInput* input, IorvOutput* output, IorvContext* context) {
  BuildTree(input, output, context, kPreInvoice);
}
