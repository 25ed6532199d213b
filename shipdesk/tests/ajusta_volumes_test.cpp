// The adjust-volumes screen in process against the application-server stand-in
// on loopback: the boxes of an operation reach the frame, "Efetivar" sends
// them back, and what goes wrong is said.
#include <gtest/gtest.h>

#include <cmath>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/frame/method_frame.h"
#include "client/common/paint/panels.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/library/builtin_editors.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/text.h"
#include "shipdesk/EventOpen.h"
#include "shipdesk/uAjustaVolumes.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

class AjustaVolumes : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    RegisterShipdeskScreens();
    RegisterBuiltinEditors();  // what the client library's start-up registers
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, PESO) "
                 "VALUES (77, 'S', 1, 10, 1.5)", {});
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, PESO) "
                 "VALUES (77, 'S', 2, 20, 2.5)", {});
  }
  void TearDown() override {
    DoneDMClasses();
    ClientTest::TearDown();
  }
  // The screen after its command ran.
  static std::unique_ptr<TuAjustaVolumes> Open(const char* command) {
    auto screen = std::make_unique<TuAjustaVolumes>();
    int32_t handled = 0;
    screen->DoCommand(command, handled);
    return screen;
  }
};

TEST_F(AjustaVolumes, TheBoxesBecomeTheFramesParameterRows) {
  auto screen = Open("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"");
  EXPECT_EQ(screen->Caption(), "Altera\xE7\xE3o de Volumes");
  // One parameter row: the operation, its boxes nested in CAIXAS.
  TorvRecordset* params = screen->orvVolumes->GetParamsRecordset();
  EXPECT_EQ(params->RecordCount(), 1);
  EXPECT_TRUE(screen->CMFrame->Built());
  // The boxes are shown one at a time in a frame with a navigator.
  TControl* editor = screen->CMFrame->EditorOf("CAIXAS");
  auto* boxes = dynamic_cast<TRowsetFrame*>(editor);
  ASSERT_NE(boxes, nullptr) << (editor ? editor->ClassName() : "no editor");
  EXPECT_EQ(boxes->RecordView()->RecordCount(), 2);
  EXPECT_EQ(boxes->PositionText(), "1/2");
  EXPECT_NE(boxes->EditorOf("PESO"), nullptr);
  boxes->NavigatorClick(1);
  EXPECT_EQ(boxes->PositionText(), "2/2");
  EXPECT_EQ(screen->CMFrame->EditorOf("CAIXAS"), boxes);
}

// The read list reaches the parameters whole and is not shown.
TEST_F(AjustaVolumes, TheReadListReachesTheParametersAndIsNotShown) {
  auto screen = Open("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"");
  TorvRecordset* params = screen->orvVolumes->GetParamsRecordset();
  // Each box read: its number and its edited fields in ten-thousandths (none for null).
  std::string read;
  for (const auto& row : server_->Sql("SELECT VOLUME_EVENTO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO "
                                      "FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 77 ORDER BY 1",
                                      {})
                             .Rows) {
    read += (read.empty() ? "" : ";") + VarToStr(row[0]) + "=";
    for (size_t i = 1; i < row.size(); ++i)
      read += (i > 1 ? "," : "") + (row[i].IsClear() ? std::string() : IntToStr(std::llround(row[i].AsFloat() * 10000)));
  }
  params->SetKeepLongValues(true);  // a long text is read whole
  params->First();
  EXPECT_EQ(VarToStr(params->FieldValue("CAIXAS_LIDAS")), read);
  EXPECT_EQ(screen->CMFrame->EditorOf("CAIXAS_LIDAS"), nullptr);
}

// Each box added on the screen gets a key of its own when it is made, and
// keeps it: the saves send it with the box. Boxes read have none.
TEST_F(AjustaVolumes, EachBoxAddedGetsAKeyOfItsOwnOnce) {
  auto screen = Open("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"");
  auto* boxes = dynamic_cast<TRowsetFrame*>(screen->CMFrame->EditorOf("CAIXAS"));
  ASSERT_NE(boxes, nullptr);
  TorvRecordView* rows = boxes->RecordView();
  EXPECT_TRUE(rows->FieldByName("CHAVE_INCLUSAO")->IsNull());
  std::string keys[2];
  for (std::string& key : keys) {
    boxes->NavigatorClick(2);
    rows->FieldByName("PESO")->SetValue(Variant(1.0));
    rows->Post();
    key = rows->FieldByName("CHAVE_INCLUSAO")->AsString();
    EXPECT_GE(key.size(), 32u);
  }
  EXPECT_NE(keys[0], keys[1]);
  // Once made, the key goes to the parameters with the box, unchanged.
  screen->CMFrame->ApplyChanges();
  screen->CMFrame->ApplyChanges();
  TorvRecordset* params = screen->orvVolumes->GetParamsRecordset();
  params->First();
  auto sent = params->NestedRecordset("CAIXAS");
  ASSERT_EQ(sent->RecordCount(), 4);
  sent->SetRecNo(2);
  EXPECT_EQ(VarToStr(sent->FieldValue("CHAVE_INCLUSAO")), keys[0]);
  sent->SetRecNo(3);
  EXPECT_EQ(VarToStr(sent->FieldValue("CHAVE_INCLUSAO")), keys[1]);
}

// A new box deleted before any save sent it is not listed among the keys of
// the new boxes deleted: no save can have stored it. One that a save sent
// (refused here; its outcome may be unknown) is listed with the next save.
TEST_F(AjustaVolumes, OnlyTheNewBoxesASaveSentAreListedWhenDeleted) {
  auto screen = Open("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"");
  orv_testing::TShownMessages shown;
  auto boxes = [&] { return dynamic_cast<TRowsetFrame*>(screen->CMFrame->EditorOf("CAIXAS")); };
  ASSERT_NE(boxes(), nullptr);
  // Box 1 weighs 9 on the screen; another clerk stores 5 meanwhile: the saves are refused.
  boxes()->RecordView()->Edit();
  boxes()->RecordView()->FieldByName("PESO")->SetValue(Variant(9.0));
  boxes()->RecordView()->Post();
  server_->Sql("UPDATE VOLUMES_EVENTO SET PESO = 5 WHERE COD_OPERACAO = 77 AND TIPO_VOLUME = 1", {});
  std::string keys[2];  // of the boxes added: deleted before the first save, after it
  for (std::string& key : keys) {
    boxes()->NavigatorClick(2);
    boxes()->RecordView()->FieldByName("PESO")->SetValue(Variant(1.0));
    boxes()->RecordView()->Post();
    key = boxes()->RecordView()->FieldByName("CHAVE_INCLUSAO")->AsString();
  }
  TorvRecordset* params = screen->orvVolumes->GetParamsRecordset();
  auto listed = [&] {
    params->SetKeepLongValues(true);
    params->First();
    return VarToStr(params->FieldValue("CHAVES_EXCLUIDAS"));
  };
  boxes()->RecordView()->Prior();  // the first box added
  boxes()->NavigatorClick(3);
  screen->lst1Links0Click(nullptr);
  ASSERT_EQ(shown.Texts().size(), 1u);
  EXPECT_EQ(listed(), "");
  boxes()->RecordView()->Last();  // the second, sent by that save
  ASSERT_EQ(boxes()->RecordView()->FieldByName("CHAVE_INCLUSAO")->AsString(), keys[1]);
  boxes()->NavigatorClick(3);
  screen->lst1Links0Click(nullptr);
  ASSERT_EQ(shown.Texts().size(), 2u);
  EXPECT_EQ(listed(), keys[1]);
  EXPECT_NE(shown.Texts()[1].find("foi alterado por outro usu\xE1rio"), std::string::npos) << shown.Texts()[1];
}

// The clerk adds 1,001 boxes and deletes 11 of them again before saving:
// the save stores the 990 left, with the success message.
TEST_F(AjustaVolumes, AThousandAndOneBoxesAddedAndElevenDeletedAreSaved) {
  // The save's call is given minutes: it stores a thousand boxes on a machine that may be loaded.
  Settings({{"TIMEOUT", "600000"}});
  auto screen = Open("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"");
  orv_testing::TShownMessages shown;
  auto* boxes = dynamic_cast<TRowsetFrame*>(screen->CMFrame->EditorOf("CAIXAS"));
  ASSERT_NE(boxes, nullptr);
  TorvRecordView* rows = boxes->RecordView();
  for (int i = 0; i < 1001; ++i) {
    boxes->NavigatorClick(2);
    rows->FieldByName("PESO")->SetValue(Variant(1.0));
    rows->Post();
  }
  for (int i = 0; i < 11; ++i) {
    rows->SetRecNo(3 + 90 * i);
    boxes->NavigatorClick(3);
  }
  ASSERT_EQ(rows->RecordCount(), 2 + 990);
  screen->lst1Links0Click(nullptr);
  ASSERT_EQ(shown.Texts().size(), 1u);
  EXPECT_EQ(shown.Texts()[0], "Altera\xE7\xE3o de volumes executado com sucesso.");
  EXPECT_EQ(VarToStr(server_->Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 77 AND PESO = 1", {})
                         .Rows.at(0).at(0)),
            "990");
}

// A command without COD_OPERACAO (or with it in lower case) reads the boxes
// of operation -2147483647; an operation without boxes leaves the parameters
// without rows, and the frame shows none.
TEST_F(AjustaVolumes, WithoutTheCodeOperationMinus2147483647IsReadAndNoBoxesShowNoRows) {
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) "
               "VALUES (-2147483647, 'S', 9, 4.5)", {});
  const struct {
    const char* command;
    int32_t code;
    int boxes;
  } cases[] = {{"TIPO_OPERACAO=\"S\"", -2147483647, 1},
               {"cod_operacao=77,TIPO_OPERACAO=\"S\"", -2147483647, 1},
               {"COD_OPERACAO=78,TIPO_OPERACAO=\"S\"", 78, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::unique_ptr<TuAjustaVolumes> screen;
    ASSERT_NO_THROW(screen = Open(c.command));
    EXPECT_EQ(screen->CodOperacao(), c.code);
    TorvRecordset* params = screen->orvVolumes->GetParamsRecordset();
    EXPECT_EQ(params->RecordCount(), c.boxes);
    EXPECT_EQ(screen->CMFrame->GetMethodView(), screen->orvVolumes.get());
    EXPECT_EQ(screen->dmpnl1->Caption(), "Altera\xE7\xE3o de Volumes");
    if (c.boxes) {
      params->First();
      auto boxes = params->NestedRecordset("CAIXAS");
      ASSERT_EQ(boxes->RecordCount(), 1);
      boxes->First();
      EXPECT_EQ(boxes->FieldValue("TIPO_VOLUME").AsInteger(), 9);
    }
    }
}

}  // namespace

namespace {

// A recordset of the given fields ("NAME:LETTER") with one row of values.
std::unique_ptr<TorvRecordset> Rows(std::initializer_list<const char*> fields,
                                    std::initializer_list<std::vector<Variant>> rows) {
  std::vector<TTestField> specs;
  for (const char* f : fields) {
    const std::string s = f;
    const char type = s.back();
    specs.push_back({s.substr(0, s.find(':')), type, uint16_t(type == 'A' ? 20 : 10), uint8_t(type == 'N' ? 2 : 0), 0});
  }
  return LocalRecordset(specs, rows);
}

TEST(CopyRowsByName, FieldsMeetByNameWhateverTheirOrder) {
  auto from = Rows({"PESO:N", "EXTRA:A", "VOLUME:+"}, {{1.5, "x", 7}, {2.5, "y", 8}});
  auto to = Rows({"VOLUME:N", "PESO:N", "NOTA:A"}, {{99, 9.0, "velha"}});
  CopyRowsByName(*from, *to);
  ASSERT_EQ(to->RecordCount(), 2);  // the old row is gone
  to->First();
  EXPECT_EQ(to->FieldValue("VOLUME").AsInteger(), 7);
  EXPECT_DOUBLE_EQ(to->FieldValue("PESO").AsFloat(), 1.5);
  EXPECT_TRUE(to->IsFieldNull(to->FieldIndex("NOTA")));  // not sent: stays null
  to->Next();
  EXPECT_EQ(to->FieldValue("VOLUME").AsInteger(), 8);

  auto empty = Rows({"PESO:N"}, {});
  CopyRowsByName(*empty, *to);
  EXPECT_EQ(to->RecordCount(), 0);  // no row made up
}

TEST(CopyRowsByName, AFieldOfAnotherKindStopsTheCopy) {
  auto from = Rows({"PESO:A"}, {{"leve"}});
  auto to = Rows({"PESO:N"}, {{1.0}});
  EXPECT_EQ(MessageOf([&] { CopyRowsByName(*from, *to); }),
            "Field PESO comes as type A and is expected as type N");
  EXPECT_EQ(to->RecordCount(), 1);  // nothing was touched
}

}  // namespace
