/*
 * Checks how templated SQL text becomes something a database can run. ExpandSql turns one
 * statement into SQL with placeholders plus a list of parameter values, SplitStatements cuts a
 * script into typed statements, and ParseCall reads a #CALL line into a path and arguments. Bound
 * values come from a MapSource built on a literal map, so no test needs a database. Expected
 * strings spell out leftover blanks exactly, because removed clauses leave their surrounding
 * spaces behind.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "host/appserver/statement.h"
#include "testing/error_message.h"
#include "testing/param_source.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {
// Renders placeholders as "?" for readable expectations.
std::string Plain(const TExpandedSql& e) { return StringReplaceAll(e.Sql, std::string(1, kPlaceholder), "?"); }

}  // namespace

TEST(ExpandSql, MacrosAndOptionalClauses) {
  // The parameter count is checked beside the text because Plain shows each placeholder as the
  // same "?". In the second row A is unbound, so its bracket goes, and so does the "and" that
  // would then follow WHERE directly. The three blanks left are the one after WHERE, the one
  // between the brackets and the one after "and".
  struct Case {
    const char* sql;
    std::map<std::string, Variant> values;
    const char* want;
    size_t nparams;
  } cases[] = {
      {"SELECT * FROM T WHERE A = :A", {{"A", 1}}, "SELECT * FROM T WHERE A = ?", 1},
      {"SELECT * FROM T WHERE [A = :A] [and B = :B]", {{"B", 2}}, "SELECT * FROM T WHERE   B = ?", 1},
      {"SELECT * FROM T WHERE [A = :A] [and B = :B]", {}, "SELECT * FROM T", 0},
      {"SELECT * FROM T WHERE [A = :A] ORDER BY X", {}, "SELECT * FROM T   ORDER BY X", 0},
      {"SELECT \"S\" AS X, 'it''s' AS Y", {}, "SELECT 'S' AS X, 'it''s' AS Y", 0},
      {"SELECT #NULL_TO_N(A.X, B.Y) AS Z", {}, "SELECT COALESCE(A.X, B.Y) AS Z", 0},
      {"SELECT #null_to_s( A.X,B.Y)AS Z", {}, "SELECT COALESCE(CAST(A.X AS VARCHAR(4000)), CAST(B.Y AS VARCHAR(4000)))AS Z", 0},
      {"SELECT #REPLACET(:P) AS P", {{"P", "x"}}, "SELECT ? AS P", 1},
      {"INSERT INTO L (D) VALUES (#NOW())#RETURN(ID);", {}, "INSERT INTO L (D) VALUES (?) RETURNING ID", 1},
      // A bound value last before #RETURN keeps its placeholder.
      {"UPDATE VOLUMES_EVENTO SET PESO = 3 WHERE COD_OPERACAO = :C #RETURN(VOLUME_EVENTO)",
       {{"C", 7}},
       "UPDATE VOLUMES_EVENTO SET PESO = 3 WHERE COD_OPERACAO = ? RETURNING VOLUME_EVENTO",
       1},
      {"SELECT #SELECT(ti,NULL:{ NULL AS C, \"CA\" AS F, },ELSE:{ f.C AS C, f.F, }) i.x FROM "
       "#SELECT(ti,null:{t1},ELSE:{t2})",
       {},
       "SELECT  NULL AS C, 'CA' AS F,  i.x FROM t1",
       0},
      {"SELECT #SELECT(ti,NULL:{a},ELSE:{b}) FROM X", {{"ti", 3}}, "SELECT b FROM X", 0},
      {"SELECT #SELECT(P,TRUE:{a},FALSE:{b}) FROM X", {{"P", true}}, "SELECT a FROM X", 0},
      {"SELECT #SELECT(P,TRUE:{a},FALSE:{b}) FROM X", {{"P", false}}, "SELECT b FROM X", 0},
      {"SELECT #SELECT(P,TRUE:{a},FALSE:{b}) FROM X", {{"P", "S"}}, "SELECT a FROM X", 0},
      {"SELECT #SELECT(P,TRUE:{a},FALSE:{b}) FROM X", {}, "SELECT b FROM X", 0},
      {"UPDATE V SET L=:LISTA WHERE N=:ETQ.ITEM", {{"LISTA", 9}, {"ETQ.ITEM", "AB1"}}, "UPDATE V SET L=? WHERE N=?", 2},
      {"SELECT x::text, '10:30' FROM T", {}, "SELECT x::text, '10:30' FROM T", 0},
  };
  for (const auto& c : cases) {
    // The time argument feeds #NOW(), which becomes a bound parameter: the INSERT row expects one
    // parameter although its map is empty.
    auto e = ExpandSql(c.sql, MapSource(c.values), TDateTime(46000));
    EXPECT_EQ(Plain(e), c.want) << c.sql;
    EXPECT_EQ(e.Params.size(), c.nparams) << c.sql;
  }
}

// Outside brackets an unbound name does not drop its clause; it stays and binds null. The trailing
// AUTO leaves the SQL text, along with the blank before it, and is reported as a flag. An unknown
// macro or an unclosed quote throws.
TEST(ExpandSql, UnboundParameterBindsNullAndAutoIsStripped) {
  auto e = ExpandSql("UPDATE T SET A = :MISSING AUTO", MapSource({}), TDateTime());
  EXPECT_TRUE(e.Auto);
  ASSERT_EQ(e.Params.size(), 1u);
  EXPECT_TRUE(e.Params[0].IsNull());
  EXPECT_EQ(Plain(e), "UPDATE T SET A = ?");
  EXPECT_THROW(ExpandSql("SELECT #NOPE(1)", MapSource({}), TDateTime()), Exception);
  EXPECT_THROW(ExpandSql("SELECT 'open", MapSource({}), TDateTime()), Exception);
}

// Deep nesting ends in one clear error, at any size of text; nesting within
// the cap still expands.
TEST(ExpandSql, NestingIsCapped) {
  // Repeats the opening and closing text n times around the inner text: nest("[", ":A", "]", 2)
  // gives "[[:A]]".
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // The hex escapes are the CP1252 bytes of the accented letters, so the comparison does not
  // depend on the encoding of this source file.
  const std::string error = "Instru\xE7\xE3o com mais de 32 n\xEDveis aninhados";
  struct Case {
    // Printed on a failure in place of the SQL, which runs to many kilobytes here.
    const char* name;
    std::string sql;
  } deep[] = {
      {"brackets, 48 KB", "SELECT 1 WHERE " + nest("[", "A = :A", "]", 24000)},
      {"#REPLACET", "SELECT " + nest("#REPLACET(", ":A", ")", 5000)},
      {"#SELECT, 114 KB", "SELECT " + nest("#SELECT(B,NULL:{", "1", "})", 7000)},
      {"#NULL_TO_N", "SELECT " + nest("#NULL_TO_N(", "X", ")", 5000)},
      {"one level past the cap", "SELECT " + nest("[", ":A", "]", 32)},
  };
  for (const auto& c : deep)
    EXPECT_EQ(MessageOf([&] { ExpandSql(c.sql, MapSource({{"A", 1}}), TDateTime()); }), error) << c.name;
  // The edge of the cap: 31 brackets around :A expand, while the last row above shows that 32
  // already fail. A is bound, so no bracket is dropped.
  auto e = ExpandSql("SELECT " + nest("[", ":A", "]", 31), MapSource({{"A", 1}}), TDateTime());
  EXPECT_EQ(Plain(e), "SELECT ?");
}

// Clauses left empty by dropped brackets tidy in one pass, however many.
TEST(ExpandSql, ManyDroppedClausesAfterWhere) {
  std::string sql = "SELECT 1 FROM T WHERE";
  for (int i = 0; i < 20000; ++i) sql += " [and A = :A]";
  auto e = ExpandSql(sql + " and B = :B", MapSource({{"B", 2}}), TDateTime());
  // The blanks are one before each of the 20000 dropped brackets, one before "and" and one after
  // it, so 20002. In the second check WHERE goes too, leaving its own leading blank, the 20000 and
  // the one before ORDER.
  EXPECT_EQ(Plain(e), "SELECT 1 FROM T WHERE" + std::string(20002, ' ') + "B = ?");
  e = ExpandSql(sql + " ORDER BY 1", MapSource({}), TDateTime());
  EXPECT_EQ(Plain(e), "SELECT 1 FROM T " + std::string(20001, ' ') + "ORDER BY 1");
}

// Whatever a bound value holds, it never reaches the SQL text.
TEST(ExpandSql, BoundValuesNeverAppearInTheSqlText) {
  // A fixed seed makes the same 300 values come up on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "abc'\";:[]#(),-- OR 1=1/*\\";
  for (int n = 0; n < 300; ++n) {
    std::string v;
    for (int k = 0; k < 12; ++k) v += alphabet[rng() % alphabet.size()];
    // Z occurs neither in the alphabet nor in the SQL below, so finding v in the result can only
    // mean that the value itself was copied there.
    v = "Z" + v + "Z";
    auto e = ExpandSql("SELECT #REPLACET(:A) AS X FROM T WHERE [B = :B] AND C IN (:C, :R.F)",
                       MapSource({{"A", v}, {"B", v}, {"C", v}, {"R.F", v}}), TDateTime());
    EXPECT_EQ(e.Sql.find(v), std::string::npos) << v;
    // B is bound, so its bracket stays and counts, and the dotted R.F is one parameter: four in
    // all.
    EXPECT_EQ(e.Params.size(), 4u);
    for (const auto& p : e.Params) EXPECT_EQ(VarToStr(p), v);
  }
}

TEST(SplitStatements, KindsAndSeparators) {
  auto st = SplitStatements(
      "#call a.b.c(x=:x);  #EACH() ETQ;UPDATE V SET A=1 WHERE N=:ETQ.ITEM; SELECT ';' FROM T; "
      "#PJMASTER(origem) SELECT 1; #PJSLAVE(origem) SELECT 2; #CALL Q.U.S(A=:A) AUTO;");
  // Seven separators give six statements, since the semicolon after "#EACH() ETQ" does not end
  // one: the UPDATE behind it becomes that statement's text. The quoted semicolon splits nothing,
  // and the last one adds no empty statement. ASSERT stops the test before a wrong size is
  // indexed.
  ASSERT_EQ(st.size(), 6u);
  EXPECT_EQ(st[0].Kind, TStatementKind::Call);
  EXPECT_EQ(st[1].Kind, TStatementKind::Each);
  EXPECT_EQ(st[1].EachParam, "ETQ");
  EXPECT_EQ(st[1].Text, "UPDATE V SET A=1 WHERE N=:ETQ.ITEM");
  EXPECT_EQ(st[2].Text, "SELECT ';' FROM T");
  EXPECT_EQ(st[3].Kind, TStatementKind::PjMaster);
  EXPECT_EQ(st[3].PjColumn, "origem");
  EXPECT_EQ(st[3].Text, "SELECT 1");
  EXPECT_EQ(st[4].Kind, TStatementKind::PjSlave);
  EXPECT_TRUE(st[5].Auto);
  EXPECT_EQ(st[5].Text, "#CALL Q.U.S(A=:A)");
}

TEST(ParseCall, NamedPositionalLiteralsAndOptionalGroups) {
  auto src = MapSource({{"CEP", "01001000"}, {"TRANSPORTADORA", 5}});
  auto c = ParseCall(" #CALL  QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTACEP(TRANSPORTADORA=:TRANSPORTADORA, "
                     "CEP=:CEP, [FILIAL=:FILIAL])",
                     src);
  // FILIAL is unbound, so its bracketed argument disappears and two remain. ParamRef holds the
  // parameter's name, not its value.
  EXPECT_EQ(c.Path, "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTACEP");
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_EQ(c.Args[1].Name, "CEP");
  EXPECT_EQ(c.Args[1].ParamRef, "CEP");

  c = ParseCall("#call quintaris.EMBARQUES.Altera_Status_Integrado(EMBARQUE=:EMBARQUE,STATUS_INTEGRADO=2) AUTO", src);
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_EQ(c.Args[1].Literal->AsInteger(), 2);

  // Positional arguments have an empty Name. Neither parameter is in the source, yet both stay,
  // because only bracketed arguments are optional.
  c = ParseCall("#CALL A!B.C.D(:NUMERO_PEDIDO, :NUMERO_OBJETO)", src);
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_TRUE(c.Args[0].Name.empty());
  EXPECT_EQ(c.Args[1].ParamRef, "NUMERO_OBJETO");

  // Both quote styles make string literals, a doubled quote inside one becomes a single quote, and
  // a semicolon inside one does not end the call.
  c = ParseCall("#CALL X.Y.Z(N='d''Avila', M=\"a;b\")", src);
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_EQ(VarToStr(*c.Args[0].Literal), "d'Avila");
  EXPECT_EQ(VarToStr(*c.Args[1].Literal), "a;b");

  EXPECT_EQ(ParseCall("#CALL X.Y.Z();", src).Args.size(), 0u);
  // After the closing parenthesis only a semicolon or AUTO is accepted in these tests; further
  // text or a malformed path throws.
  EXPECT_THROW(ParseCall("#CALL X.Y.Z; DROP TABLE T", src), Exception);
  EXPECT_THROW(ParseCall("#CALL ../etc/passwd()", src), Exception);
  EXPECT_THROW(ParseCall("#CALL X.Y.Z(A=:A) extra", src), Exception);
}

// #IF without a third argument and #TRANSLATE without a final default both end in ELSE NULL.
// #TRANSLATE reads its arguments after the first as pairs, with an odd one left over as the
// default. A nested #ROWSET leaves NULL under its name in the outer SELECT.
TEST(ExpandSql, ConditionalValuesNamedResultsAndNestedRowsets) {
  struct Case {
    const char* sql;
    std::map<std::string, Variant> values;
    const char* want;
    size_t nparams;
  } cases[] = {
      {"SELECT #IF(:Q <> 0, 0, 1) AS T", {{"Q", 2}}, "SELECT CASE WHEN ? <> 0 THEN 0 ELSE 1 END AS T", 1},
      {"SELECT #if(A.X = TRUE, A.X) AS T", {}, "SELECT CASE WHEN A.X = TRUE THEN A.X ELSE NULL END AS T", 0},
      {"SELECT #TRANSLATE(TV.GENERICO, \"T\", \"ENVELOPE\", \"F\", \"CAIXA\", \"\") AS E",
       {},
       "SELECT CASE TV.GENERICO WHEN 'T' THEN 'ENVELOPE' WHEN 'F' THEN 'CAIXA' ELSE '' END AS E",
       0},
      {"SELECT #TRANSLATE(X, 1, :A) AS E", {{"A", "um"}}, "SELECT CASE X WHEN 1 THEN ? ELSE NULL END AS E", 1},
      {"SELECT:MOVIMENTO M.A FROM M WHERE M.B = :MOVIMENTO.B", {{"MOVIMENTO.B", 1}},
       "SELECT M.A FROM M WHERE M.B = ?", 1},
      {"SELECT:F F.G, #ROWSET(ENDS, SELECT:E E.X FROM E WHERE E.G = :F.G) FROM F", {}, "SELECT F.G, NULL AS ENDS FROM F",
       0},
  };
  for (const auto& c : cases) {
    auto e = ExpandSql(c.sql, MapSource(c.values), TDateTime());
    EXPECT_EQ(Plain(e), c.want) << c.sql;
    EXPECT_EQ(e.Params.size(), c.nparams) << c.sql;
  }
  auto e = ExpandSql("  SELECT:F F.G, #ROWSET(ENDS, SELECT:E E.X FROM E WHERE E.G = :F.G) FROM F", MapSource({}),
                     TDateTime());
  EXPECT_EQ(e.ResultName, "F");
  ASSERT_EQ(e.Rowsets.size(), 1u);
  EXPECT_EQ(e.Rowsets[0].Name, "ENDS");
  // The inner SELECT is kept unexpanded, :F.G included, which is why the outer statement counts no
  // parameter for it.
  EXPECT_EQ(e.Rowsets[0].Text, "SELECT:E E.X FROM E WHERE E.G = :F.G");
  for (const char* bad : {"SELECT #IF(A)", "SELECT #TRANSLATE(A, B)", "SELECT #ROWSET(SELECT 1)",
                          "SELECT #ROWSET(A B, SELECT 1)"})
    EXPECT_THROW(ExpandSql(bad, MapSource({}), TDateTime()), Exception) << bad;
}

TEST(ParseCall, FieldReferencesAndStrictPaths) {
  auto src = MapSource({{"ETQ.ITEM", "AB1"}});
  // A dotted reference splits into ParamRef and FieldRef. ETQ.NADA has no value, so its group is
  // dropped and the positional argument moves up to index 1.
  auto c = ParseCall("#CALL A.B.C(N=:ETQ.ITEM, [M=:ETQ.NADA], :ETQ.ITEM)", src);
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_EQ(c.Args[0].ParamRef, "ETQ");
  EXPECT_EQ(c.Args[0].FieldRef, "ITEM");
  EXPECT_TRUE(c.Args[1].Name.empty());
  for (const char* good : {"A.B.C", "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.ListaTiposFrete", "quintaris!gf_x.G.OP",
                           "_A.B"})
    EXPECT_TRUE(IsIdentifierPath(good)) << good;
  // The rejected paths mark the limits: no empty part, no part starting with a digit, and at most
  // one "!", which must come before the first dot.
  for (const char* bad : {"", "A..B", ".A", "A.", "A!B!C.D", "A.B!C", "!A", "A.1B", "A B.C", "A.B;C", "A/B", "A.B-C"})
    EXPECT_FALSE(IsIdentifierPath(bad)) << bad;
  EXPECT_THROW(ParseCall("#CALL A..B()", src), Exception);
}
