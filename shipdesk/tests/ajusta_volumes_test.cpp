// The adjust-volumes screen in process against the application-server stand-in
// on loopback: the boxes of an operation reach the frame, "Efetivar" sends
// them back, and what goes wrong is said.
#include <gtest/gtest.h>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/library/builtin_editors.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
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
};

TEST_F(AjustaVolumes, TheBoxesBecomeTheFramesParameterRows) {
  auto* screen = new TuAjustaVolumes;
  int32_t handled = 0;
  screen->DoCommand("COD_OPERACAO=77,TIPO_OPERACAO=\"S\"", handled);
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
  delete screen;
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
