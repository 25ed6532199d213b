// The lookup combo and list over a local list view, offscreen, with the
// manual clock for the typing pause.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

#include "client/common/frame/lookup_editors.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"

namespace {

// Shows a form with the combo focused and a plain edit for Tab to move on to, over six rows of key
// and text. Members are destroyed in reverse order, so the form goes before the data source and
// the view its combo reads, and the clock goes last.
class LookupCombo : public ::testing::Test {
protected:
  void SetUp() override {
    FillLookupListView(view_, {{"1", "Abacate"}, {"2", "Banana"}, {"3", "CABRA"}, {"4", "Dado"},
                               {"5", "Tubo 3/4a\"b"}, {"6", "Cabo \"ab\""}});
    form_.SetBounds(0, 0, 400, 300);
    combo_ = new TFlatDBLookupComboBox(&form_);
    combo_->SetParent(&form_);
    combo_->SetBounds(10, 10, 200, 22);
    combo_->SetTabStop(true);
    next_ = new TEdit(&form_);
    next_->SetParent(&form_);
    next_->SetBounds(10, 50, 200, 22);
    next_->SetTabStop(true);
    combo_->SetKeyField("KEY");
    combo_->SetListField("VALUE");
    combo_->SetListSource(&source_);
    combo_->OnKeyChosen = [this](TFlatDBLookupComboBox* c) { chosen_.push_back(VarToStr(c->KeyValue())); };
    form_.Show();
    combo_->SetFocus();
    orv_testing::ProcessEvents();
  }
  void Type(const char* text) {
    QTest::keyClicks(combo_, text);
    orv_testing::ProcessEvents();
  }

  TManualClock clock_;
  TorvMethodView view_;
  TDataSource source_{&view_};
  TForm form_{nullptr};
  TFlatDBLookupComboBox* combo_ = nullptr;
  TEdit* next_ = nullptr;
  std::vector<std::string> chosen_;
};

using Texts = std::vector<std::string>;

TEST_F(LookupCombo, TypedTextFiltersAfterThePause) {
  Type("ab");
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u) << "no filter before the pause ends";
  clock_.Advance(TFlatDBLookupComboBox::kFilterDelay - 1);
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u);
  clock_.Advance(1);
  // A match may sit anywhere in the text and ignores case, so "ab" finds Abacate, CABRA and the
  // start of Cabo.
  EXPECT_EQ(combo_->Rows().Texts, (Texts{"Abacate", "CABRA", "Cabo \"ab\""}));
  EXPECT_TRUE(combo_->DroppedDown());
  EXPECT_EQ(combo_->Text(), "ab");
  // Each key restarts the pause.
  Type("r");
  // At 60 the three old rows still stand; at 100 the pause after the "r" is over and "abr" leaves
  // CABRA alone.
  clock_.Advance(60);
  EXPECT_EQ(combo_->Rows().Texts.size(), 3u);
  clock_.Advance(40);
  EXPECT_EQ(combo_->Rows().Texts, (Texts{"CABRA"}));
}

TEST_F(LookupCombo, QuotesTypedAreTextToLookFor) {
  const struct {
    const char* typed;
    // A typed quote has to match itself. The last text would close a quoted constant in a filter
    // expression, but taken as plain characters it is in no row, so the list ends up empty.
    Texts rows;
  } cases[] = {
      {"a\"b", {"Tubo 3/4a\"b"}},
      {"\"ab\"", {"Cabo \"ab\""}},
      {"\"", {"Tubo 3/4a\"b", "Cabo \"ab\""}},
      {"\",0)>0 or \"", {}},
  };
  for (const auto& c : cases) {
    combo_->ApplyFilter("");
    combo_->SetText("");
    Type(c.typed);
    // Advance runs the filter itself, so an expression broken by a quote would throw here.
    EXPECT_NO_THROW(clock_.Advance(TFlatDBLookupComboBox::kFilterDelay)) << c.typed;
    EXPECT_EQ(combo_->Rows().Texts, c.rows) << c.typed;
  }
}

TEST_F(LookupCombo, TabTakesTheHighlightedRowAndMovesOn) {
  Type("ab");
  clock_.Advance(TFlatDBLookupComboBox::kFilterDelay);
  ASSERT_TRUE(combo_->DroppedDown());
  QTest::keyClick(combo_, Qt::Key_Down);  // Abacate
  // CABRA is second in the filtered list but third in the view; the "3" expected below is the
  // row's own key, not its position.
  QTest::keyClick(combo_, Qt::Key_Down);  // CABRA
  EXPECT_TRUE(chosen_.empty()) << "moving through the list only highlights";
  QTest::keyClick(combo_, Qt::Key_Tab);
  orv_testing::ProcessEvents();
  EXPECT_EQ(chosen_, (std::vector<std::string>{"3"}));
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(VarToStr(combo_->KeyValue()), "3");
  // The row taken ends the filter and shows its text.
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u);
  EXPECT_EQ(combo_->Text(), "CABRA");
  EXPECT_EQ(form_.ActiveControl(), next_);
}

TEST_F(LookupCombo, KeyValueShowsItsRow) {
  combo_->SetKeyValue(Variant(std::string("4")));
  EXPECT_EQ(combo_->Text(), "Dado");
  combo_->SetKeyValue(Variant(std::string("99")));
  EXPECT_EQ(combo_->ItemIndex(), -1);
  // Setting the key from code, found or not, does not fire OnKeyChosen.
  EXPECT_TRUE(chosen_.empty());
}

TEST(LookupListBox, ClickTakesTheRow) {
  TorvMethodView view;
  TDataSource source(&view);
  FillLookupListView(view, {{"S", "Sim"}, {"N", "Nao"}});
  TForm form(nullptr);
  auto* list = new TFlatDBLookupListBox(&form);
  list->SetParent(&form);
  list->SetKeyField("KEY");
  list->SetListField("VALUE");
  list->SetListSource(&source);
  list->SetKeyValue(Variant(std::string("N")));
  EXPECT_EQ(list->ItemIndex(), 1);
  std::string chosen;
  list->OnKeyChosen = [&](TFlatDBLookupListBox* l) { chosen = VarToStr(l->KeyValue()); };
  form.SetBounds(0, 0, 300, 200);
  list->SetBounds(10, 10, 200, 100);
  form.Show();
  orv_testing::ProcessEvents();
  // An arrow key is enough here: Up goes from N at index 1 to S at index 0 and fires OnKeyChosen
  // at once, while the combo only highlights until Tab.
  QTest::keyClick(list->List(), Qt::Key_Up);
  EXPECT_EQ(chosen, "S");
}

TEST(LookupComboRows, HalfTheScreenInLinesOfTheText) {
  // Half of 768 is 384, room for 29 lines of 13, yet 25 are expected because a row is taller than
  // its text. Half of 100 is less than one line of 60 and still gives 1 row; a text height of 0
  // gives 8.
  const struct {
    int screen, text, rows;
  } cases[] = {{768, 13, 25}, {1080, 16, 28}, {600, 13, 19}, {100, 60, 1}, {768, 0, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(TFlatDBLookupComboBox::DropDownRowsFor(c.screen, c.text), c.rows) << c.screen << " " << c.text;
}

TEST_F(LookupCombo, DropsDownTheRowsOfTheScreen) {
  EXPECT_EQ(combo_->DropDownCount, TFlatDBLookupComboBox::DropDownRows());
  EXPECT_GT(combo_->DropDownCount, 8);
}

TEST(LookupListBox, FramesItsListInTheColourOfItsBackground) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* list = new TFlatDBLookupListBox(&form);
  list->SetParent(&form);
  list->SetBounds(10, 10, 200, 100);
  form.SetColor(clBtnFace);
  EXPECT_EQ(list->FrameColor(), clBtnShadow);
  form.SetColor(clWhite);
  // TColor holds blue in its high byte, so 0xB99D7F is red 7F, green 9D, blue B9, the colour
  // expected of the left border pixel below.
  EXPECT_EQ(list->FrameColor(), TColor(0xB99D7F));
  form.Show();
  orv_testing::ProcessEvents();
  EXPECT_EQ(list->List()->geometry(), QRect(2, 2, 196, 96)) << "the list inside the border";
  const QImage shot = list->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 50), QColor(0x7F, 0x9D, 0xB9));
}

}  // namespace
