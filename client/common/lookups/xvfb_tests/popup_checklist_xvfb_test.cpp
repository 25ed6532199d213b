// The popup check list's combo button with a mouse, on a real window system:
// the drop-down must not take the activation (which would close it again).
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/DropDown.h"
#include "client/common/lookups/checklist_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

// A mouse reaches the list through the combo button (the tags and the filter
// edit cover the rest): a press opens the list under the control, the next
// press closes it.
TEST(PopupCheckListMouse, TheComboButtonOpensAndClosesTheList) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  TorvMethodView rows;
  rows.AssignRecordset(LocalRecordset({{"K", 'A', 30}, {"NOME", 'A', 30}},
                                      {{Variant("1"), Variant("Abacate")}, {Variant("2"), Variant("Uva")}}));
  rows.Open();
  TForm form(nullptr);
  form.SetBounds(50, 50, 400, 300);
  auto* popup = new TDBPopupCheckListBox(&form);
  popup->SetParent(&form);
  popup->SetBounds(10, 10, 300, 19);
  popup->SetKeyField("K");
  popup->SetDisplayField("NOME");
  popup->MainList()->SetListView(&rows);
  form.Show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const QPoint button(popup->Width() - 4, popup->Height() / 2);
  for (bool open : {true, false, true}) {
    SCOPED_TRACE(open ? "opening" : "closing");
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, button);
    QTest::qWait(300);  // the drop-down's window shows and settles
    EXPECT_EQ(popup->DroppedDown(), open);
    EXPECT_EQ(QApplication::activeWindow(), &form);
    if (open) {  // under the control, as wide
      const QPoint list = popup->ShownList()->mapToGlobal(QPoint(0, 0)), box = popup->mapToGlobal(QPoint(0, 0));
      EXPECT_NEAR(list.x(), box.x(), 8);
      EXPECT_GE(list.y(), box.y() + popup->Height());
    }
  }
  EXPECT_EQ(popup->ShownList(), popup->MainList());
  popup->CloseList();
  rows.Close();
}

}  // namespace
