/*
 * Drives a memo with simulated keys and checks its text, focus, change notices and scroll bars.
 * The fixture shows a form with the memo and a second control, then focuses the memo. Type and Key
 * send to whatever widget holds the focus at that moment, so a test that moves the focus also
 * moves where its later keys land.
 */
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/memo.h"
#include "testing/qt_app.h"

namespace {

struct MemoScreen : ::testing::Test {
  MemoScreen() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 240);
    memo = new TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(10, 10, 120, 80);
    next = new TWinControl(form);
    next->SetParent(form);
    next->SetBounds(10, 150, 50, 20);
    form->Show();
    // The form has to be active before the memo gets the focus: without an active window
    // QApplication::focusWidget() is null and Type and Key have no target.
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    memo->SetFocus();
    orv_testing::ProcessEvents();
  }
  ~MemoScreen() override { delete form; }
  // Keys go where Qt sends them: the widget holding the focus.
  void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(QApplication::focusWidget(), k, m); }
  TForm* form;
  TMemo* memo;
  TWinControl* next;
};

TEST_F(MemoScreen, LinesTravelWithCarriageReturnAndLineFeed) {
  // CR LF, a lone LF and a lone CR each count as one break and read back as CR LF, so four words
  // give four lines.
  memo->SetText("um\r\ndois\ntres\rquatro");
  EXPECT_EQ(memo->Text(), "um\r\ndois\r\ntres\r\nquatro");
  EXPECT_EQ(memo->LineCount(), 4);
  EXPECT_FALSE(memo->Modified());  // set by the program
  memo->SetText("");
  ASSERT_TRUE(memo->Focused());
  EXPECT_EQ(form->ActiveControl(), memo);
  int changes = 0;
  memo->OnChange = [&](TControl*) { ++changes; };
  Type("ab");
  Key(Qt::Key_Return);
  Type("cd");
  EXPECT_EQ(memo->Text(), "ab\r\ncd");
  EXPECT_TRUE(memo->Modified());
  // Two letters, Enter and two more letters: Enter counts as one change although it adds two
  // characters to Text().
  EXPECT_EQ(changes, 5);
  memo->SelectAll();
  EXPECT_EQ(memo->SelText(), "ab\r\ncd");
  // Selects the "b" alone; its replacement carries a break, so the line "ab" becomes "aX" and "Y".
  memo->SetSelStart(1);
  memo->SetSelLength(1);
  memo->SetSelText("X\r\nY");
  EXPECT_EQ(memo->Text(), "aX\r\nY\r\ncd");
}

TEST_F(MemoScreen, TabShortCutsAndUnwantedEnterBelongToTheForm) {
  std::vector<uint16_t> shortcuts;
  // Returning true claims the key, so Ctrl+Enter leaves the text alone; for a plain Enter it
  // returns false.
  form->OnShortCut = [&](uint16_t key, TShiftState shift) {
    if (key == VK_RETURN && shift == ssCtrl) shortcuts.push_back(key);
    return key == VK_RETURN && shift == ssCtrl;
  };
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(shortcuts.size(), 1u);
  EXPECT_EQ(memo->Text(), "");  // the short cut took it
  memo->WantReturns = false;
  Key(Qt::Key_Return);
  EXPECT_EQ(memo->Text(), "");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->ActiveControl(), next);
  EXPECT_FALSE(memo->Focused());
}

TEST_F(MemoScreen, WordWrapScrollBarsAndReadOnly) {
  memo->SetText("uma linha comprida que nao cabe na largura do memo");
  // Counts the rows the first block is laid out in: wrapping raises the count while the text stays
  // one paragraph.
  auto lines = [&] {
    memo->Editor()->document()->adjustSize();
    orv_testing::ProcessEvents();
    return memo->Editor()->document()->firstBlock().layout()->lineCount();
  };
  EXPECT_GT(lines(), 1);
  memo->SetWordWrap(false);
  EXPECT_EQ(lines(), 1);
  memo->SetScrollBars(ssVertical);
  EXPECT_EQ(memo->Editor()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->Editor()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(memo->Editor()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  memo->SetWordWrap(true);  // wrapped text needs no horizontal bar
  EXPECT_EQ(memo->Editor()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  memo->SetReadOnly(true);
  const std::string before = memo->Text();
  Type("x");
  Key(Qt::Key_Return);
  EXPECT_EQ(memo->Text(), before);
}

// What the user's handlers raise while typing (the change signal, the editor's key
// filter) is shown, and typing goes on.
TEST_F(MemoScreen, HandlersThatRaiseAreShownAndTypingGoesOn) {
  orv_testing::TShownMessages shown;
  struct TRaisingMemo : TMemo {
    using TMemo::TMemo;
    void KeyDown(uint16_t& key, TShiftState shift) override {
      // Raised before the base handler runs, and the q never enters the text; OnChange raises once
      // the letter is in, so "a" and "b" stay.
      if (key == 'Q') throw Exception("tecla");
      TMemo::KeyDown(key, shift);
    }
  };
  auto* raising = new TRaisingMemo(form);
  raising->SetParent(form);
  raising->SetBounds(140, 10, 120, 80);
  raising->OnChange = [](TControl*) { throw Exception("mudou"); };
  raising->SetFocus();
  orv_testing::ProcessEvents();
  Type("a");
  Key(Qt::Key_Q);
  Type("b");
  EXPECT_EQ(raising->Text(), "ab");
  EXPECT_EQ(shown.Texts(), (std::vector<std::string>{"mudou", "tecla", "mudou"}));
}

}  // namespace
