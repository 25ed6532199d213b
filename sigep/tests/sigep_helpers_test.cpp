/*
 * Checks the plug-in's value conversions and its choice of service addresses as plain function
 * calls, with no server or database. The conversions differ in what they do with a value of the
 * wrong type: some fall back to the caller's default, one throws on bad text.
 */
#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "sigep/sigep_contract.h"
#include "sigep/sigep_settings.h"
#include "sigep/sigep_value_helpers.h"

TEST(SigepValueHelpers, Conversions) {
  EXPECT_EQ(VarToIntegerDef(Variant(7), -1), 7);
  EXPECT_EQ(VarToIntegerDef(Variant(int64_t(8)), -1), 8);
  // Only integer variants count: numeric text and even a whole float give the default.
  EXPECT_EQ(VarToIntegerDef(Variant("7"), -1), -1);
  EXPECT_EQ(VarToIntegerDef(Variant(7.0), -1), -1);
  EXPECT_EQ(VarToIntegerDef(Null, -1), -1);

  EXPECT_EQ(VarToFloatOr(Variant(1.5), 0), 1.5);
  EXPECT_EQ(VarToFloatOr(Variant("2.25"), 0), 2.25);
  // An integer is not converted here and yields the default, although text is parsed.
  EXPECT_EQ(VarToFloatOr(Variant(3), 9), 9);
  EXPECT_EQ(VarToFloatOr(Unassigned, 9), 9);
  // Unparsable text raises an error; the default does not cover it.
  EXPECT_THROW(VarToFloatOr(Variant("dois"), 0), EConvertError);

  struct Case {
    Variant v;
    bool want;
  } cases[] = {{Unassigned, false}, {Null, false},        {Variant(""), false},   {Variant("Sim"), true},
               {Variant("T"), true}, {Variant("1"), true}, {Variant("-1"), true}, {Variant("N"), false},
               {Variant("F"), false}, {Variant("0"), false}, {Variant(true), true}, {Variant(0), false}};
  for (const auto& c : cases) EXPECT_EQ(VarToBoolean(c.v), c.want) << VarToStr(c.v);

  EXPECT_EQ(VarToText(Null), "");
  EXPECT_EQ(VarToText(Variant(12)), "12");
  // Digits after letters are kept too, hence the final 1 from "a1".
  EXPECT_EQ(DigitsOnly("70.002-900 / a1"), "700029001");
}

TEST(SigepContract, EmptyAddressesMeanTheDefaults) {
  TDadosCon c;
  EXPECT_EQ(SigepEndpointOf(c), DefaultSigepEndpoint());
  EXPECT_EQ(LogisticaReversaEndpointOf(c), DefaultLogisticaReversaEndpoint());
  EXPECT_TRUE(DefaultSigepEndpoint().ends_with("/SigepMasterJPA/AtendeClienteService/AtendeCliente"));
  EXPECT_EQ(DefaultSigepWsdl(), DefaultSigepEndpoint() + "?WSDL");
  EXPECT_TRUE(DefaultLogisticaReversaEndpoint().ends_with(
      "/logisticaReversaWS/logisticaReversaService/logisticaReversaWS"));
  EXPECT_EQ(DefaultLogisticaReversaWsdl(), DefaultLogisticaReversaEndpoint() + "?wsdl");
  // A configured address is returned unchanged, with no service path appended.
  c.URL_SIGEP = "http://127.0.0.1:1/x";
  EXPECT_EQ(SigepEndpointOf(c), "http://127.0.0.1:1/x");
}
