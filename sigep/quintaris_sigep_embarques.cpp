// SIGEP.EMBARQUES.Lista_Sigep: the volumes of an outgoing movement or of a
// shipment as rows for labels and posting lists, with the distribution
// centre of each addressee, the freight type's stamp, the label logo and the
// declared value split over the volumes of a document.
#include "sigep/quintaris_sigep_embarques.h"

#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/runtime/config_srv.h"
#include "server/common/streams/field_type_code.h"
#include "sigep/sigep_plp_xml.h"
#include "sigep/sigep_value_helpers.h"
#include "sigep/uSIGEP.h"

namespace {
// Column groups both statements share. The sender is the branch `f` with its
// invoice address `er`; the volume `ve` with its type `tv`.
#define ORV_SENDER_COLUMNS                                                                                     \
  " f.NOME AS NOME_REMETENTE, f.FANTASIA AS FANTASIA_REMETENTE, f.CNPJ AS CPF_CNPJ_REMETENTE,"                 \
  " f.CNPJ AS CNPJ_REMETENTE, er.LOGRADOURO AS ENDERECO_REMETENTE, er.CEP AS CEP_REMETENTE,"                   \
  " er.BAIRRO AS BAIRRO_REMETENTE, er.COMPLEMENTO AS COMPLEMENTO_REMETENTE,"                                   \
  " CASE WHEN COALESCE(er.CIDADE, '') = '' THEN er.ESTADO ELSE er.CIDADE || '-' || er.ESTADO END"              \
  "   AS CIDADEUF_REMETENTE,"                                                                                  \
  " er.DDD AS DDD_REMETENTE, er.FONE AS FONE_REMETENTE, er.FAX AS FAX_REMETENTE, er.E_MAIL AS EMAIL_REMETENTE,"
// BRANCH is a string literal holding the column with the branch key, pasted into the SQL:
// "pf.FILIAL" yields "f.FILIAL = pf.FILIAL". The aliases f and er must match those in
// ORV_SENDER_COLUMNS. Taking the smallest invoice address key keeps the join to one address;
// joining on the flag itself would repeat a volume for a branch with two invoice addresses.
#define ORV_SENDER_JOINS(BRANCH)                                                                       \
  " LEFT JOIN FILIAIS f ON f.FILIAL = " BRANCH                                                         \
  " LEFT JOIN ENDERECOS_CADASTRO er ON er.ENDERECO_CADASTRO = (SELECT MIN(e3.ENDERECO_CADASTRO)"       \
  "   FROM ENDERECOS_CADASTRO e3 WHERE e3.GERADOR = f.GERADOR AND e3.ENDERECO_NOTA = true)"
// The addressee of the delivery address `ed` and the client `c`.
#define ORV_ADDRESSEE_COLUMNS                                                                                  \
  " COALESCE(ed.CONTATO, c.NOME) AS NOME_DESTINATARIO, ed.LOGRADOURO AS ENDERECO_DESTINATARIO,"                \
  " ed.CEP AS CEP_DESTINATARIO, ed.BAIRRO AS BAIRRO_DESTINATARIO, ed.COMPLEMENTO AS COMPLEMENTO_DESTINATARIO," \
  " c.E_MAIL AS EMAIL_DESTINATARIO,"                                                                           \
  " CASE c.TIPO_PESSOA WHEN 'PJ' THEN c.CNPJ WHEN 'PF' THEN c.CPF ELSE '' END AS CPF_CNPJ_DESTINATARIO,"       \
  " c.COD_CLIENTE,"                                                                                            \
  " CASE WHEN COALESCE(ed.CIDADE, '') = '' THEN ed.ESTADO ELSE ed.CIDADE || '-' || ed.ESTADO END"              \
  "   AS CIDADEUF_DESTINATARIO,"                                                                               \
  " ed.DDD AS DDD_DESTINATARIO, ed.FONE AS FONE_DESTINATARIO, c.CELULAR AS CEL_DESTINATARIO, ed.CONTATO,"
// The volume's ordinal and the number of volumes of its operation.
#define ORV_VOLUME_COUNT_COLUMNS                                                                               \
  " (SELECT COUNT(*) FROM VOLUMES_EVENTO v2 WHERE v2.COD_OPERACAO = ve.COD_OPERACAO"                           \
  "   AND v2.TIPO_OPERACAO = ve.TIPO_OPERACAO AND v2.VOLUME_EVENTO < ve.VOLUME_EVENTO) + 1 AS VOLUME,"         \
  " (SELECT COUNT(*) FROM VOLUMES_EVENTO v2 WHERE v2.COD_OPERACAO = ve.COD_OPERACAO"                           \
  "   AND v2.TIPO_OPERACAO = ve.TIPO_OPERACAO) AS NUMVOLUMES,"
// The volume type's kind and the measures, left out when the posting list is
// printed (IMPRIMEPLP).
#define ORV_MEASURE_COLUMNS                                                                                     \
  " #SELECT(IMPRIMEPLP, FALSE:{CASE tv.GENERICO WHEN 'T' THEN '001' WHEN 'F' THEN '002' WHEN 'L' THEN '003'"  \
  "   END AS TIPOV, COALESCE(ve.LARGURA, tv.LARGURA) AS LARGURA, COALESCE(ve.ALTURA, tv.ALTURA) AS ALTURA,"     \
  "   COALESCE(ve.COMPRIMENTO, tv.COMPRIMENTO) AS COMPRIMENTO, tv.DIAMETRO,})"
// The freight type `tf` and the SIGEP contract `i`.
#define ORV_FREIGHT_COLUMNS                                                                                  \
  " tf.LAYOUT_SIGEP, tf.DESCRICAO AS DESC_TIPO_FRETE, tf.VALOR_MINIMO_VD,"                                   \
  " tf.CHANCELA, tf.SERV_AR, tf.SERV_MP, tf.SERV_VD, tf.SERV_DD,"                                            \
  " i.COD_ADM, i.NOME_ABV, i.DIRETORIA, i.CARTAO_POSTAGEM, i.NUM_CONTRATO,"                                  \
  " tf.COD_TIPO_FRETE AS ID_SERV, tf.TIPO_FRETE,"

// The pre-invoice statement: one row per volume of the pre-invoice
// :prefaturamento; the second query adds the declared value (the order's
// final value when the freight type declares it), the freight type, the
// contract of the pre-invoice's carrier and branch and the logo of the
// order kind's event. The invoice is the largest of the first outgoing
// movement found among the order's products; without one the document is the
// pre-invoice's number.
const char* const kPreInvoiceStatement =
    "#call quintaris.embarques.validaobjeto(prefaturamento=:prefaturamento);"
    "#PJMASTER(ORIGEM) SELECT ve.LISTA_POSTAGEM, ve.VOLUME_EVENTO, pf.PREFATURAMENTO AS ORIGEM,"
    " COALESCE(nf.NUMERO_NOTA, CAST(pf.NUMERO AS VARCHAR(20))) AS DOCUMENTO,"
    " COALESCE(nf.SERIE, '') AS SERIE_DOCUMENTO,"
    " CASE WHEN nf.NF IS NULL THEN 'RO' ELSE 'NF' END AS TIPO,"
    " COALESCE(nf.IDNFE, '') AS CHAVE_DOCUMENTO, pv.COD_PEDIDOV AS COD_PEDIDO,"
    " ve.PDF_ETIQUETA_TRANSPORTE, t.NOME AS NOME_TRANSPORTADORA,"
    " (SELECT SUM(COALESCE(pp.QUANTIDADE, 0) + COALESCE(pp.QUANTIDADENC, 0)) FROM PRODUTO_PREFAT pp"
    "   WHERE pp.PREFATURAMENTO = pf.PREFATURAMENTO AND COALESCE(pp.ENTREGUE, false) = false) AS QTDE_ITENS,"
    " nf.DATA_HORA AS DATA_HORA_NF, gs.DESCRICAO AS DESC_GRUPO_SEPARACAO, SUBSTR(pv.OBS, 1, 90) AS OBS_PEDIDO,"
    " COALESCE(ve.PESO, pv.PESO_B) AS PESO, ve.AGG, ve.NUMERO_OBJETO," ORV_VOLUME_COUNT_COLUMNS
    ORV_ADDRESSEE_COLUMNS ORV_SENDER_COLUMNS ORV_MEASURE_COLUMNS
    " tfp.CODIGO AS CD_SERV, ve.URL_TRACKING_OBJETO,"
    " p1.DESCRICAO AS PERIODO_ENTREGA, p2.DESCRICAO AS SEGUNDO_PERIODO_ENTREGA,"
    " pf.FILIAL, pf.TRANSPORTADORA, pf.PREFATURAMENTO AS COD_OPERACAO, 'F' AS TIPO_OPERACAO,"
    " gc.NOME AS CONTATO_CLIENTE_PED"
    " FROM PREFATURAMENTOS pf"
    " INNER JOIN VOLUMES_EVENTO ve ON ve.COD_OPERACAO = pf.PREFATURAMENTO AND ve.TIPO_OPERACAO = 'F'"
    " LEFT JOIN TIPOS_VOLUME tv ON tv.TIPO_VOLUME = ve.TIPO_VOLUME"
    " LEFT JOIN PEDIDO_VENDA pv ON pv.PEDIDOV = pf.PEDIDOV"
    " LEFT JOIN CLIENTES c ON c.CLIENTE = pf.CLIENTE"
    " LEFT JOIN TRANSPORTADORAS t ON t.TRANSPORTADORA = pf.TRANSPORTADORA"
    " LEFT JOIN TIPOS_FRETE tfp ON tfp.TIPO_FRETE = pf.TIPO_FRETE"
    " LEFT JOIN NF nf ON nf.NF = (SELECT MAX(n2.NF) FROM NF n2 WHERE n2.TIPO_OPERACAO = 'S'"
    "   AND COALESCE(n2.CANCELADA, false) = false AND n2.COD_OPERACAO = (SELECT MIN(ppv.SAIDA)"
    "   FROM PRODUTO_PEDIDOV ppv WHERE ppv.PEDIDOV = pf.PEDIDOV AND ppv.SAIDA IS NOT NULL))"
    " LEFT JOIN GRUPOS_SEPARACAO gs ON gs.GRUPO_SEPARACAO = pf.GRUPO_SEPARACAO"
    " LEFT JOIN ENDERECOS_CADASTRO ed ON ed.ENDERECO_CADASTRO = (SELECT MIN(e2.ENDERECO_CADASTRO)"
    "   FROM ENDERECOS_CADASTRO e2 WHERE e2.GERADOR = c.GERADOR AND ((pv.COD_ENDERECO IS NOT NULL"
    "   AND e2.COD_ENDERECO = pv.COD_ENDERECO) OR (pv.COD_ENDERECO IS NULL AND e2.ENDERECO_ENTREGA = true)))"
    ORV_SENDER_JOINS("pf.FILIAL")
    " LEFT JOIN PERIODOS_ENTREGAS p1 ON p1.PERIODO_ENTREGA = pv.PERIODO_ENTREGA"
    " LEFT JOIN PERIODOS_ENTREGAS p2 ON p2.PERIODO_ENTREGA = pv.SEGUNDO_PERIODO_ENTREGA"
    " LEFT JOIN GERADORES_CONTATOS gc ON gc.GERADOR_CONTATO = pv.GERADOR_CONTATO"
    " WHERE pf.PREFATURAMENTO = :prefaturamento"
    " ORDER BY ve.VOLUME_EVENTO;"
    "#PJSLAVE(ORIGEM) SELECT pf.PREFATURAMENTO AS ORIGEM,"
    " CASE WHEN COALESCE(tf.SERV_VD, false) = true THEN pv.VALOR_FINAL ELSE 0.00 END AS VALOR_DECLARADO,"
    ORV_FREIGHT_COLUMNS " tf.TP_SERVICO_VLR_DECLARADO, COALESCE(ev.LOGO_ETQ, i.LOGO_ETQ) AS LOGO_ETQ,"
    " tp.EVENTO, false AS TRANSP_EM_REDESPACHO"
    " FROM PREFATURAMENTOS pf"
    " LEFT JOIN PEDIDO_VENDA pv ON pv.PEDIDOV = pf.PEDIDOV"
    " LEFT JOIN TIPOS_PEDIDO tp ON tp.TIPO_PEDIDO = pv.TIPO_PEDIDO"
    " LEFT JOIN EVENTOS ev ON ev.EVENTO = tp.EVENTO"
    " LEFT JOIN TIPOS_FRETE tf ON tf.TIPO_FRETE = pf.TIPO_FRETE"
    " LEFT JOIN INFO_SIGEPFILIAIS i ON i.FILIAL = pf.FILIAL AND i.TRANSPORTADORA = pf.TRANSPORTADORA"
    " WHERE pf.PREFATURAMENTO = :prefaturamento";

// The outgoing movement's invoices, in their order, joined by commas.
#define ORV_INVOICE_LIST(COLUMN)                                                                      \
  "(SELECT string_agg(n." COLUMN ", ',') FROM (SELECT n3." COLUMN " FROM NF n3"                     \
  "   WHERE n3.COD_OPERACAO = s.SAIDA AND n3.TIPO_OPERACAO = 'S' AND COALESCE(n3.CANCELADA, false) = false" \
  "   ORDER BY n3.NF) n)"
// The freight type of a movement: the forwarding one while its event is in
// forwarding.
#define ORV_IN_FORWARDING "COALESCE(ev.TRANSP_EM_REDESPACHO, false) = true"

// The outgoing-movement statement's volumes: the movement :saida, or every
// outgoing movement of the shipment :embarque.
#define ORV_MOVEMENT_VOLUME_COLUMNS                                                                            \
  " ve.LISTA_POSTAGEM, ve.VOLUME_EVENTO, s.SAIDA AS ORIGEM,"                                                   \
  " COALESCE(" ORV_INVOICE_LIST("NUMERO_NOTA") ", CAST(s.ROMANEIO AS VARCHAR(20))) AS DOCUMENTO,"              \
  " COALESCE(" ORV_INVOICE_LIST("SERIE") ", '') AS SERIE_DOCUMENTO,"                                           \
  " CASE WHEN nf.NF IS NULL THEN 'RO' ELSE 'NF' END AS TIPO,"                                                  \
  " COALESCE(" ORV_INVOICE_LIST("IDNFE") ", '') AS CHAVE_DOCUMENTO,"                                           \
  " (SELECT MAX(p.COD_PEDIDOV) FROM PRODUTOS_EVENTOS pe INNER JOIN PEDIDO_VENDA p ON p.PEDIDOV = pe.PEDIDO"    \
  "   WHERE pe.COD_OPERACAO = s.SAIDA AND pe.TIPO_OPERACAO = 'S') AS COD_PEDIDO,"                              \
  " ve.PDF_ETIQUETA_TRANSPORTE, t.NOME AS NOME_TRANSPORTADORA,"                                                \
  " (SELECT SUM(COALESCE(pe.QUANTIDADE, 0) + COALESCE(pe.QUANTIDADENC, 0)) FROM PRODUTOS_EVENTOS pe"           \
  "   WHERE pe.COD_OPERACAO = :saida AND pe.TIPO_OPERACAO = 'S') AS QTDE_ITENS,"                               \
  " nf.DATA_HORA AS DATA_HORA_NF, '' AS DESC_GRUPO_SEPARACAO,"                                                 \
  " COALESCE(ve.PESO, s.PESO_B) AS PESO, ve.AGG,"                                                              \
  " COALESCE(ve.NUMERO_OBJETO, s.NUMERO_OBJETO) AS NUMERO_OBJETO," ORV_VOLUME_COUNT_COLUMNS                    \
  ORV_ADDRESSEE_COLUMNS                                                                                        \
  " ed.LOGRADOURO2 AS ENDERECO_DESTINATARIO2, ed.COMPLEMENTO2 AS COMPLEMENTO_DESTINATARIO2,"                   \
  ORV_SENDER_COLUMNS ORV_MEASURE_COLUMNS                                                                       \
  " CASE WHEN LENGTH(tf.CODIGO) >= 5 THEN tf.CODIGO"                                                           \
  "   ELSE SUBSTR('00000' || tf.CODIGO, LENGTH(tf.CODIGO) + 1, 5) END AS CD_SERV,"                             \
  " COALESCE(ev.TRANSP_EM_REDESPACHO, false) AS TRANSP_EM_REDESPACHO,"                                         \
  " COALESCE(ve.URL_TRACKING_OBJETO, s.URL_TRACKING_OBJETO) AS URL_TRACKING_OBJETO,"                           \
  " s.SAIDA AS COD_OPERACAO, 'S' AS TIPO_OPERACAO,"                                                            \
  " ve.ROTA, ve.AWB, ve.TIPO_SERVICO, ve.COD_VOLUME, ve.COD_VOLUME_BARRA,"                                      \
  " pv.DATAHORA_AGENDAMENTO, SUBSTR(pv.OBS, 1, 90) AS OBS_PEDIDO,"                                             \
  " p1.DESCRICAO AS PERIODO_ENTREGA, p2.DESCRICAO AS SEGUNDO_PERIODO_ENTREGA, gc.NOME AS CONTATO_CLIENTE_PED,"  \
  " fr.NOME AS NOME_RETIRA, fr.FANTASIA AS FANTASIA_RETIRA, efr.LOGRADOURO AS ENDERECO_RETIRA,"                 \
  " efr.CEP AS CEP_RETIRA, efr.BAIRRO AS BAIRRO_RETIRA,"                                                       \
  " CASE WHEN COALESCE(efr.CIDADE, '') = '' THEN efr.ESTADO ELSE efr.CIDADE || '-' || efr.ESTADO END"           \
  "   AS CIDADEUF_RETIRA, efr.DDD AS DDD_RETIRA, efr.FONE AS FONE_RETIRA"                                       \
  " FROM SAIDAS s"                                                                                             \
  " INNER JOIN VOLUMES_EVENTO ve ON ve.COD_OPERACAO = s.SAIDA AND ve.TIPO_OPERACAO = 'S'"                      \
  " LEFT JOIN TIPOS_VOLUME tv ON tv.TIPO_VOLUME = ve.TIPO_VOLUME"                                              \
  " LEFT JOIN EVENTOS ev ON ev.EVENTO = s.EVENTO"                                                              \
  " LEFT JOIN TIPOS_FRETE tf ON tf.TIPO_FRETE = CASE WHEN " ORV_IN_FORWARDING                                  \
  "   THEN s.TIPO_FRETE_REDESPACHO ELSE s.TIPO_FRETE END"                                                      \
  " LEFT JOIN NF nf ON nf.NF = (SELECT MIN(n2.NF) FROM NF n2 WHERE n2.COD_OPERACAO = s.SAIDA"                  \
  "   AND n2.TIPO_OPERACAO = 'S' AND COALESCE(n2.CANCELADA, false) = false)"                                   \
  " LEFT JOIN CLIENTES c ON c.CLIENTE = COALESCE(s.CLIENTE_ENTREGA,"                                           \
  "   (SELECT MIN(c2.CLIENTE) FROM CLIENTES c2 WHERE c2.GERADOR = s.GERADOR))"                                  \
  " LEFT JOIN ENDERECOS_CADASTRO ed ON ed.ENDERECO_CADASTRO = COALESCE(s.ENDERECO_CLIENTE_ENTREGA,"            \
  "   CASE WHEN s.CLIENTE_ENTREGA IS NULL THEN s.COD_ENDERECO END,"                                            \
  "   (SELECT MIN(e2.ENDERECO_CADASTRO) FROM ENDERECOS_CADASTRO e2 WHERE e2.GERADOR = c.GERADOR"               \
  "    AND e2.ENDERECO_ENTREGA = true))"                                                                       \
  " LEFT JOIN FILIAIS fr ON fr.FILIAL = ed.FILIAL_RETIRA"                                                      \
  " LEFT JOIN ENDERECOS_CADASTRO efr ON efr.ENDERECO_CADASTRO = (SELECT MIN(e4.ENDERECO_CADASTRO)"             \
  "   FROM ENDERECOS_CADASTRO e4 WHERE e4.GERADOR = fr.GERADOR AND e4.ENDERECO_NOTA = true)"                   \
  " LEFT JOIN PEDIDO_VENDA pv ON pv.PEDIDOV = (SELECT MAX(pe.PEDIDO) FROM PRODUTOS_EVENTOS pe"                 \
  "   WHERE pe.COD_OPERACAO = s.SAIDA AND pe.TIPO_OPERACAO = 'S')"                                             \
  " LEFT JOIN PERIODOS_ENTREGAS p1 ON p1.PERIODO_ENTREGA = pv.PERIODO_ENTREGA"                                 \
  " LEFT JOIN PERIODOS_ENTREGAS p2 ON p2.PERIODO_ENTREGA = pv.SEGUNDO_PERIODO_ENTREGA"                         \
  " LEFT JOIN GERADORES_CONTATOS gc ON gc.GERADOR_CONTATO = pv.GERADOR_CONTATO"                                \
  ORV_SENDER_JOINS("s.FILIAL")                                                                                 \
  " LEFT JOIN TRANSPORTADORAS t ON t.TRANSPORTADORA = s.TRANSPORTADORA"                                        \
  " WHERE " ORV_MOVEMENTS_OF_CALL
// Both the master and the second query of kMovementStatement filter with this text, so they cover
// the same movements and their ORIGEM values meet. With a null embarque the single movement :saida
// is taken. Otherwise IN picks the shipment's items of type 'S', and a movement listed twice in
// the shipment still yields its volumes once.
#define ORV_MOVEMENTS_OF_CALL                                                                                  \
  "#SELECT(embarque, NULL:{s.SAIDA = :saida}, ELSE:{s.SAIDA IN (SELECT ei.ORIGEM FROM EMBARQUE_ITENS ei"        \
  "   WHERE ei.EMBARQUE = :embarque AND ei.TIPO_ORIGEM = 'S')})"
// Printing the posting list: one row per posting list, forwarding switch and
// service code, counting its distinct objects, without the per-volume and
// addressee columns.
#define ORV_MIN(C) " MIN(g." C ") AS " C ","
// The volume query becomes the derived table g and is grouped. ORIGEM is the constant 1 because
// the second query also returns 1 when printing, which is what joins the two. Columns outside the
// grouping go through MIN one by one, so their values may come from different volumes. NUMVOLUMES
// counts distinct object numbers: three volumes with two numbers between them give 2, and null
// numbers are not counted. The service code is grouped after padding to five characters, so '123'
// and '00123' fall together.
#define ORV_POSTING_LIST_ROWS                                                                                  \
  " SELECT g.LISTA_POSTAGEM, 1 AS VOLUME_EVENTO, 1 AS ORIGEM, COUNT(DISTINCT g.NUMERO_OBJETO) AS NUMVOLUMES,"  \
  ORV_MIN("PDF_ETIQUETA_TRANSPORTE") ORV_MIN("COD_CLIENTE") ORV_MIN("NOME_REMETENTE")                         \
  ORV_MIN("FANTASIA_REMETENTE") ORV_MIN("CPF_CNPJ_REMETENTE") ORV_MIN("CNPJ_REMETENTE")                       \
  ORV_MIN("ENDERECO_REMETENTE") ORV_MIN("CEP_REMETENTE") ORV_MIN("BAIRRO_REMETENTE")                          \
  ORV_MIN("COMPLEMENTO_REMETENTE") ORV_MIN("CIDADEUF_REMETENTE") ORV_MIN("DDD_REMETENTE")                     \
  ORV_MIN("FONE_REMETENTE") ORV_MIN("FAX_REMETENTE") ORV_MIN("EMAIL_REMETENTE")                               \
  ORV_MIN("URL_TRACKING_OBJETO") ORV_MIN("COD_OPERACAO") ORV_MIN("TIPO_OPERACAO")                             \
  ORV_MIN("ROTA") ORV_MIN("AWB") ORV_MIN("TIPO_SERVICO") ORV_MIN("COD_VOLUME") ORV_MIN("COD_VOLUME_BARRA")    \
  ORV_MIN("DATAHORA_AGENDAMENTO") ORV_MIN("PERIODO_ENTREGA") ORV_MIN("SEGUNDO_PERIODO_ENTREGA")               \
  ORV_MIN("CONTATO_CLIENTE_PED") ORV_MIN("NOME_RETIRA") ORV_MIN("FANTASIA_RETIRA") ORV_MIN("ENDERECO_RETIRA") \
  ORV_MIN("CEP_RETIRA") ORV_MIN("BAIRRO_RETIRA") ORV_MIN("CIDADEUF_RETIRA") ORV_MIN("DDD_RETIRA")             \
  ORV_MIN("FONE_RETIRA")                                                                                       \
  " g.TRANSP_EM_REDESPACHO, g.CD_SERV"                                                                         \
  " FROM (SELECT" ORV_MOVEMENT_VOLUME_COLUMNS ") g"                                                            \
  " GROUP BY g.LISTA_POSTAGEM, g.TRANSP_EM_REDESPACHO, g.CD_SERV"                                    \
  " ORDER BY COALESCE(g.LISTA_POSTAGEM, ''), g.CD_SERV"

// The outgoing-movement statement. The master query gives one row per volume
// (per posting list when it is printed); the second query, one row per
// movement, adds the declared value (with that of the movements whose
// volumes were made from this one's), freight type, contract and carrier
// columns. When the movement's event is in forwarding, the freight type,
// contract and logo are the forwarding carrier's.
// The ERP's object check of one outgoing movement.
const char* const kMovementObjectCheck = "#call quintaris.embarques.validaobjeto(saida=:saida,reenvio=:reenvio);";
const char* const kMovementStatement =
    "#PJMASTER(ORIGEM) #SELECT(IMPRIMEPLP, TRUE:{" ORV_POSTING_LIST_ROWS "},"
    " FALSE:{SELECT" ORV_MOVEMENT_VOLUME_COLUMNS " ORDER BY s.SAIDA, ve.VOLUME_EVENTO});"
    "#PJSLAVE(ORIGEM) SELECT #SELECT(IMPRIMEPLP, TRUE:{1}, FALSE:{s.SAIDA}) AS ORIGEM,"
    " CASE WHEN COALESCE(tf.SERV_VD, false) = true THEN s.VALOR_FINAL ELSE 0.00 END"
    " + COALESCE((SELECT MIN(CASE WHEN COALESCE(tf2.SERV_VD, false) = true THEN s2.VALOR_FINAL ELSE 0.00 END)"
    "   FROM SAIDAS s2 LEFT JOIN EVENTOS ev2 ON ev2.EVENTO = s2.EVENTO"
    "   LEFT JOIN TIPOS_FRETE tf2 ON tf2.TIPO_FRETE = CASE WHEN COALESCE(ev2.TRANSP_EM_REDESPACHO, false) = true"
    "     THEN s2.TIPO_FRETE_REDESPACHO ELSE s2.TIPO_FRETE END"
    "   WHERE s2.SAIDA IN (SELECT v3.COD_OPERACAO FROM VOLUMES_EVENTO v3 WHERE v3.TIPO_OPERACAO = 'S'"
    "     AND v3.COD_OPERACAO_ORIGEM = s.SAIDA AND v3.TIPO_OPERACAO_ORIGEM = 'S')), 0) AS VALOR_DECLARADO,"
    ORV_FREIGHT_COLUMNS " tf0.TP_SERVICO_VLR_DECLARADO, i.LOGO_ETQ, s.EVENTO,"
    " COALESCE(em.TRANSPORTADORA, s.TRANSPORTADORA) AS TRANSPORTADORA, COALESCE(em.FILIAL, s.FILIAL) AS FILIAL,"
    " s.REDESPACHO"
    " FROM SAIDAS s"
    " LEFT JOIN EVENTOS ev ON ev.EVENTO = s.EVENTO"
    " LEFT JOIN TIPOS_FRETE tf0 ON tf0.TIPO_FRETE = s.TIPO_FRETE"
    " LEFT JOIN TIPOS_FRETE tf ON tf.TIPO_FRETE = CASE WHEN " ORV_IN_FORWARDING
    "   THEN s.TIPO_FRETE_REDESPACHO ELSE s.TIPO_FRETE END"
    " LEFT JOIN INFO_SIGEPFILIAIS i ON i.FILIAL = s.FILIAL AND i.TRANSPORTADORA = CASE"
    "   WHEN " ORV_IN_FORWARDING " THEN s.REDESPACHO ELSE s.TRANSPORTADORA END"
    " LEFT JOIN EMBARQUES em ON em.EMBARQUE = :embarque"
    " WHERE " ORV_MOVEMENTS_OF_CALL;

// Decides which columns AppendListRow passes through SanitizePlpText. Long texts count as text
// too; a type not listed here is copied unchanged, so a new text type must be added to be cleaned.
bool IsTextField(TFieldTypeCode t) {
  return t == TFieldTypeCode::String || t == TFieldTypeCode::Memo || t == TFieldTypeCode::WideString ||
         t == TFieldTypeCode::OtherMemo;
}

// Lookup data loaded once per call and consulted for each listed row. The three row sets are taken
// from one command that is then reused, while Centres is itself a command being scanned. No other
// statement may run on Centres until the rows are built, or the ranges are lost.
struct TListaLookups {
  ComPtr<IorvCommand> Centres;  // stays the cursor over the distribution centres
  ComPtr<IorvWriteData> FreightTypes, EventLogos, ContractLogos;
};

// The centre whose range holds the postcode, compared as 8-digit numbers
// (compared as digit texts, "1000000" would sort above "09999999").
std::string CentreOf(IorvCommand* centres, const std::string& postcode) {
  const auto cep = PostcodeNumber(postcode);
  // An empty postcode, or one with more than eight digits, belongs to no centre, so the caller
  // stores an empty text.
  if (!cep) return {};
  // The cursor is shared by all rows of the list, so each search must rewind it; otherwise it
  // would resume where the last match stopped and miss earlier centres.
  for (centres->First(); !centres->Eof(); centres->Next()) {
    const auto from = PostcodeNumber(centres->GetText("cep_inicial"));
    const auto to = PostcodeNumber(centres->GetText("cep_final"));
    // Both ends belong to the range, and a centre with an unreadable end is passed over. With a
    // range from 08000-000 to 09999-999, the postcode 08500-000 is tested as 8000000 <= 8500000 <=
    // 9999999 and matches. The first matching centre wins.
    if (from && to && *from <= *cep && *cep <= *to) return centres->GetText("ctc");
  }
  return {};
}

// Finds the row whose key fields hold the given values and returns one of its fields; keys and
// values pair up by position. The result is an empty Variant when a key has no value, the data is
// absent or no row matches, so callers need one test for all three. Locating moves the row set's
// current row, so a caller must not rely on that position afterwards.
Variant LocatedValue(IorvWriteData* data, const std::vector<std::string>& keys, const std::vector<Variant>& values,
                     const char* field) {
  // A row without an event or carrier is settled here and never reaches Locate, so an empty key
  // cannot pair with a lookup row whose key is also empty.
  for (const Variant& v : values)
    if (!VarHasValue(v)) return Variant();
  if (!data || !data->Locate(keys, values, -1)) return Variant();
  return data->GetValueByName(field);
}

// Tries the logos from most to least specific: that of the event, that of the forwarding carrier's
// contract with the branch, then that of the ordinary carrier's contract. The LOGO_ETQ column
// already in the row is not consulted; its presence in the statement is just what makes
// AppendListRow call this method.
Variant LogoOf(const TListaLookups& l, IorvCommand* row) {
  Variant logo = LocatedValue(l.EventLogos.get(), {"evento"}, {row->GetValueByName("EVENTO")}, "logo_etq");
  if (VarHasValue(logo)) return logo;
  const Variant branch = row->GetValueByName("FILIAL");
  // The pre-invoice statement returns a constant false for this switch and has no REDESPACHO
  // column, so the test also keeps that column from being asked for there. A forwarding carrier
  // without a logo falls through to the ordinary carrier below.
  if (VarToBoolDef(row->GetValueByName("TRANSP_EM_REDESPACHO"), false)) {
    logo = LocatedValue(l.ContractLogos.get(), {"TRANSPORTADORA", "filial"},
                        {row->GetValueByName("REDESPACHO"), branch}, "logo_etq");
    if (VarHasValue(logo)) return logo;
  }
  // In a shipment TRANSPORTADORA and FILIAL are those of the shipment when it has them, so this
  // logo follows the shipment's carrier rather than the movement's.
  logo = LocatedValue(l.ContractLogos.get(), {"TRANSPORTADORA", "filial"},
                      {row->GetValueByName("TRANSPORTADORA"), branch}, "logo_etq");
  return VarHasValue(logo) ? logo : Variant();
}

// Copies one statement row into the row set.
void AppendListRow(const TListaLookups& l, IorvCommand* row, IorvWriteData* set) {
  // The new row is filled field by field and takes its place in the set at PostNew; all values
  // must be set between the two calls.
  set->Append();
  for (int i = 0; i < row->FieldCount(); ++i) {
    const std::string name = row->FieldName(i);
    // The centre is derived from the addressee's postcode, as no statement returns a CTC column.
    // This stands before the test for unknown fields so that CTC is filled even if the set does
    // not keep the postcode itself.
    if (SameText(name, "CEP_DESTINATARIO") && set->FieldIndex("CTC") >= 0)
      set->SetValueByName("CTC", CentreOf(l.Centres.get(), row->GetText(name)));
    // The set's own fields decide what survives: a statement column it does not have is dropped
    // silently. A new column therefore needs a field here before it can reach the output.
    if (set->FieldIndex(name) < 0) continue;
    Variant value;
    // The stamp is read from the lookup by the row's freight type, not from the column of the same
    // name. For a movement in forwarding that type is already the forwarding one, since the second
    // query selects it so.
    if (SameText(name, "CHANCELA")) {
      value = LocatedValue(l.FreightTypes.get(), {"tipo_frete"}, {row->GetValueByName("TIPO_FRETE")}, "chancela");
    } else if (SameText(name, "LOGO_ETQ")) {
      value = LogoOf(l, row);
    } else if (IsTextField(FieldTypeCode(row->FieldType(i)))) {
      value = SanitizePlpText(row->GetValueByName(name));
    } else {
      value = row->GetValueByName(name);
    }
    set->SetValueByName(name, value);
  }
  set->PostNew();
}

// The ERP checks the objects of one movement at a time: with a shipment the
// check runs once for every outgoing movement of it, before the statement.
void CheckShipmentObjects(IorvCommand* cmd, bool resend) {
  // DISTINCT makes a movement that appears in several items of the shipment be checked once.
  cmd->Execute("SELECT DISTINCT ei.ORIGEM FROM EMBARQUE_ITENS ei WHERE ei.EMBARQUE = :embarque"
               " AND ei.TIPO_ORIGEM = 'S' ORDER BY ei.ORIGEM");
  // The list is taken as a separate row set first, because the loop runs the check on this same
  // command and would otherwise replace the result it is walking through.
  ComPtr<IorvWriteData> movements = cmd->GetData();
  for (movements->First(); !movements->Eof(); movements->Next()) {
    cmd->SetParam("SAIDA", movements->GetValueByName("ORIGEM"));
    cmd->SetParam("REENVIO", resend);
    cmd->Run(kMovementObjectCheck);
  }
}

// Builds the list in two passes. The first runs the statement for a pre-invoice, movement or
// shipment and gathers the wanted rows in a set, completing them from lookups; the second walks
// that set in document order and writes the output, dividing the declared value if configured. Two
// passes are needed because the last volume of a document is recognised by looking at the row
// after it.
void SigepEmbarquesListaSigep(IorvInput* input, IorvOutput* output, IorvContext* context) {
  TListaLookups l;
  // Three commands are opened because their results are used at the same time: for each row of
  // main the centres are scanned again, and a command holds one running result.
  l.Centres = context->OpenCommand("quintaris");
  ComPtr<IorvCommand> main = context->OpenCommand("quintaris");
  ComPtr<IorvCommand> lookups = context->OpenCommand("quintaris");

  const bool resend = VarToBoolDef(input->GetParam("REENVIO"), false);
  std::string kind = input->GetParamText("TIPO_LISTA");
  // An absent list type becomes "P"; further down the only distinction made is between "X" and
  // anything else.
  if (kind.empty()) kind = "P";

  ComPtr<IorvWriteData> set = context->CreateData("QUINTARIS_SIGEP.SIGEP.EMBARQUES.LISTA_SIGEP", 1);
  l.Centres->Execute("select ctc, cep_inicial, cep_final from centro_distribuicao");
  // Each result is taken with GetData before the next Execute on the same command, so the three
  // lookups stay usable side by side.
  lookups->Execute("SELECT tipo_frete, chancela FROM TIPOS_FRETE order by tipo_frete");
  l.FreightTypes = lookups->GetData();
  lookups->Execute("SELECT evento, logo_etq FROM eventos where logo_etq is not null order by evento");
  l.EventLogos = lookups->GetData();
  lookups->Execute("SELECT TRANSPORTADORA , filial, logo_etq FROM info_sigepfiliais ORDER BY TRANSPORTADORA");
  l.ContractLogos = lookups->GetData();

  // Set explicitly so that a call without REENVIO gives the object check false rather than no
  // value.
  main->SetParam("REENVIO", resend);
  // A pre-invoice takes precedence: when it is given, a movement or shipment in the same call is
  // not looked at. Its statement already begins with its own object check.
  if (!input->GetParamText("PREFATURAMENTO").empty()) {
    main->Run(kPreInvoiceStatement);
  } else if (input->GetParam("EMBARQUE").IsClear()) {
    // For a single movement the check and the statement run as one text, which works because the
    // check ends in a semicolon. The first operand is made a std::string since two character
    // pointers cannot be added.
    main->Run(std::string(kMovementObjectCheck) + kMovementStatement);
  } else {
    // This uses the lookups command, whose row sets have already been taken, so the SAIDA value it
    // sets for each movement does not stay behind on main.
    CheckShipmentObjects(lookups.get(), resend);
    main->Run(kMovementStatement);
  }
  for (main->First(); !main->Eof(); main->Next()) {
    // A volume that already has a carrier label stored as PDF is left out unless the list type is
    // "X"; a text of blanks counts as no label.
    if (!Trim(main->GetText("pdf_etiqueta_transporte")).empty() && kind != "X") continue;
    AppendListRow(l, main.get(), set.get());
  }

  // Without a configuration service, or with the setting absent, the result is 0 and the declared
  // value is not divided.
  const int split_setting = [] {
    ComPtr<IConfigSrv> config = GetConfigSrv();
    return config ? config->GetInt("SIGEP_TIPO_RATEIO_VALOR_DECLARADO", 0) : 0;
  }();
  // Printing a movement's posting list never splits: its grouped rows have no DOCUMENTO, which is
  // what the split relies on to tell where a document ends.
  const bool split = split_setting == 1 && !VarToBoolDef(input->GetParam("IMPRIMEPLP"), false);

  set->First();
  // Ordering brings the volumes of one document together. The split below closes a document as
  // soon as the number changes, so scattered volumes would be closed too early and get wrong
  // shares.
  set->SetOrderText("DOCUMENTO");
  double sum = 0;
  while (!set->Eof()) {
    output->NewRow();
    for (int i = 0; i < set->FieldCount(); ++i) {
      const std::string name = set->FieldName(i);
      // Fields the output does not declare are skipped. This also copies the full declared value,
      // which stays on each volume's row when no split is made.
      if (output->FieldIndex(name) >= 0) output->SetValue(name, set->GetValue(i));
    }
    // The number and the value are copied out now, because the set moves to the next row before
    // they are used.
    const std::string document = set->GetText("DOCUMENTO");
    const double value = VarToFloatOr(set->GetValueByName("valor_declarado"), 0);
    int volumes = StrToIntDef(Trim(set->GetText("NUMVOLUMES")), 1);
    // A count of zero or less is treated as one, as is a missing or unreadable one, which avoids
    // dividing by zero and leaves the whole value on the row.
    if (volumes <= 0) volumes = 1;
    double share = RoundDecimals(true, 2, value / volumes);
    // Adds up the rounded shares, not the exact ones, so the difference from the full value is
    // known at the document's last volume.
    sum += share;
    // Moves on early to see whether another volume of the document follows; the output row just
    // begun remains current and can still receive its share.
    set->Next();
    if (split) {
      // For 100.00 over three volumes the shares are 33.33 and the sum 99.99, so the last becomes
      // 33.33 - (99.99 - 100.00) = 33.34. For 200.00 they are 66.67 and the sum 200.01, so the
      // last drops to 66.66. Rounding again removes the floating-point residue of the subtraction.
      if (set->Eof() || set->GetText("DOCUMENTO") != document) {
        // The last volume of a document takes the rounding difference.
        share = RoundDecimals(true, 2, share - (sum - value));
        // The next document starts its own sum; without this its last volume would be charged with
        // the total of the previous one.
        sum = 0;
      }
      output->SetValue("valor_declarado", share);
    }
  }
}
}  // namespace

// Turns a postcode into a number that can be compared, ignoring its punctuation: "09999-999"
// becomes 9999999. The length test comes before the conversion, so the largest value is 99999999,
// which fits 32 bits, and std::stoul never sees an empty or oversized text. Shorter texts are
// accepted as they are and not padded, so "123" is simply 123.
std::optional<uint32_t> PostcodeNumber(std::string_view text) {
  const std::string digits = KeepDigits(text);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(digits));
}

// Called when the plug-in loads, after the SOAP bindings are registered. The plug-in gives no
// matching removal function for these methods. The names are the ones callers use, so changing one
// breaks them.
void RegisterSigepEmbarquesMethods() {
  RegisterLibMethod("SIGEP.EMBARQUES.Lista_Sigep", SigepEmbarquesListaSigep);
  RegisterLibMethod("SIGEP.EMBARQUES.GeraXMLPLP", SigepEmbarquesGeraXmlPlp);
}
