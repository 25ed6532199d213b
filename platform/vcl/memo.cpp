/*
 * Puts a transparent Qt text edit inside a control that paints the background and border itself.
 * Text is converted at the boundary: EditorText turns incoming line ends into "\n", StoredText
 * turns outgoing ones into "\r\n". The editor's textChanged signal leads through EditorChanged to
 * Change and OnChange, except while SetText holds setting_ and reports the change itself. Keys
 * pass the control's own handling in eventFilter before the editor sees them.
 */
#include "platform/vcl/memo.h"

#include <algorithm>

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include "platform/vcl/forms.h"

// Qt's text edit with its viewport margins reachable and no background of
// its own: the control paints what lies under the text.
class TMemoEditor : public QTextEdit {
public:
  explicit TMemoEditor(QWidget* parent) : QTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Tab moves the focus on and puts no tab character into the text.
    setTabChangesFocus(true);
  }
  using QTextEdit::setViewportMargins;
};

namespace {

// "\r\n" and "\r" become the editor's "\n".
QString EditorText(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      t += '\n';
      // Skips the second half of a "\r\n" pair, which would otherwise count as another line:
      // "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      t += text[i];
    }
  }
  return ToQString(t);
}

// Expects line ends as a bare "\n", as the editor gives them: "a\nb" becomes "a\r\nb". The extra
// sixteenth reserved is room for the added "\r" characters; the string still grows if the lines
// are short.
std::string StoredText(const QString& text) {
  std::string t = FromQString(text), out;
  out.reserve(t.size() + t.size() / 16);
  for (char c : t) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

}  // namespace

TCustomMemo::TCustomMemo(TComponent* owner) : TCustomMemo(owner, false) {}

TCustomMemo::TCustomMemo(TComponent* owner, bool rich) : TWinControl(owner) {
  SetColor(clWindow);
  editor_ = std::make_unique<TMemoEditor>(this);
  editor_->setAcceptRichText(rich);
  editor_->installEventFilter(this);
  setFocusProxy(editor_.get());
  QObject::connect(editor_.get(), &QTextEdit::textChanged, editor_.get(), [this] { GuardEvent([this] { EditorChanged(); }); });
  resize(185, 89);
  // These calls push the members' initial values into the new editor, which would otherwise keep
  // Qt's defaults.
  SetFont(font_);
  SetScrollBars(ssNone);
  SetWordWrap(true);
  // Qt holds back the resize event of a hidden widget until it is shown, so the editor is placed
  // here for the time before that.
  PlaceEditor();
}

TCustomMemo::~TCustomMemo() {
  // Cut off first, so that no event or signal from the editor's destruction reaches this control.
  editor_->removeEventFilter(this);
  QObject::disconnect(editor_.get(), nullptr, editor_.get(), nullptr);
  editor_.reset();
}

QTextEdit* TCustomMemo::Editor() const { return editor_.get(); }

std::string TCustomMemo::Text() const { return StoredText(editor_->toPlainText()); }

void TCustomMemo::SetText(std::string_view text) {
  const QString t = EditorText(text);
  // Compares in the editor's form, so a text that differs in its line ends alone counts as
  // unchanged: "a\nb" set over "a\r\nb" returns here without running Change.
  if (t == editor_->toPlainText()) return;
  // Keeps EditorChanged quiet during the replacement. Change then runs once, from below, and
  // modified_ stays as it was.
  setting_ = true;
  editor_->setPlainText(t);
  setting_ = false;
  Change();
}

// Positions count the editor's characters, where a line break is one and not the two of Text(): in
// "ab\r\ncd" the "c" is at 3, not at 4.
int TCustomMemo::SelStart() const { return editor_->textCursor().selectionStart(); }

int TCustomMemo::SelLength() const {
  QTextCursor c = editor_->textCursor();
  return c.selectionEnd() - c.selectionStart();
}

void TCustomMemo::SetSelStart(int pos) {
  QTextCursor c = editor_->textCursor();
  // characterCount includes the closing paragraph mark, so the last caret position is one less:
  // "abc" counts 4 and allows 0 to 3. Moving without KeepAnchor also drops the selection.
  c.setPosition(std::clamp(pos, 0, static_cast<int>(editor_->document()->characterCount()) - 1));
  editor_->setTextCursor(c);
}

void TCustomMemo::SetSelLength(int len) {
  QTextCursor c = editor_->textCursor();
  const int start = c.selectionStart();
  // Puts anchor and caret at the start, then the next move drags the caret alone. In "abcde" with
  // start 3, a length of 10 is cut to end at 5 and selects 2 characters; a negative length selects
  // none.
  c.setPosition(start);
  c.setPosition(std::clamp(start + len, start, static_cast<int>(editor_->document()->characterCount()) - 1),
                QTextCursor::KeepAnchor);
  editor_->setTextCursor(c);
}

void TCustomMemo::SelectAll() { editor_->selectAll(); }

std::string TCustomMemo::SelText() const {
  QString t = editor_->textCursor().selectedText();
  // Qt separates the paragraphs of a selection with U+2029, which StoredText does not know as a
  // line end.
  t.replace(QChar::ParagraphSeparator, QChar('\n'));
  return StoredText(t);
}

void TCustomMemo::SetSelText(std::string_view text) {
  QTextCursor c = editor_->textCursor();
  // The insert replaces the selection and fires textChanged, so OnChange runs through
  // EditorChanged and is not called here.
  c.insertText(EditorText(text));
  editor_->setTextCursor(c);
  modified_ = true;
}

// Counts paragraphs, not the rows that word wrap makes of them; an empty text has 1.
int TCustomMemo::LineCount() const { return editor_->document()->blockCount(); }

void TCustomMemo::SetReadOnly(bool v) {
  read_only_ = v;
  editor_->setReadOnly(v);
}

void TCustomMemo::SetWordWrap(bool v) {
  word_wrap_ = v;
  editor_->setLineWrapMode(v ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  // A wrapped text never needs a horizontal bar.
  editor_->setHorizontalScrollBarPolicy(
      !v && (scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TCustomMemo::SetScrollBars(TScrollStyle v) {
  scroll_bars_ = v;
  editor_->setVerticalScrollBarPolicy(v == ssVertical || v == ssBoth ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
  // The horizontal bar depends on both the style and the wrapping, so its policy is worked out
  // again in SetWordWrap.
  SetWordWrap(word_wrap_);
}

void TCustomMemo::SetBorderStyle(TBorderStyle v) {
  border_style_ = v;
  PlaceEditor();
  Invalidate();
}

void TCustomMemo::SetFont(const TFont& font) {
  font_ = font;
  editor_->setFont(font_.ToQFont());
  // A QFont carries no colour; the text colour has to go through the palette.
  QPalette p = editor_->palette();
  p.setColor(QPalette::Text, ToQColor(font_.Color()));
  editor_->setPalette(p);
}

void TCustomMemo::SetTextTopMargin(int pixels) {
  text_top_ = pixels;
  editor_->setViewportMargins(0, pixels, 0, 0);
}

void TCustomMemo::PlaceEditor() {
  // Leaves the outermost pixel free for the frame that PaintWindow draws: a bordered memo of 185
  // by 89 gets an editor of 183 by 87 at (1, 1). A control smaller than its border gives size 0,
  // not a negative one.
  const int inset = border_style_ == bsSingle ? 1 : 0;
  editor_->setGeometry(inset, inset, std::max(0, Width() - 2 * inset), std::max(0, Height() - 2 * inset));
}

void TCustomMemo::EditorChanged() {
  if (setting_) return;
  modified_ = true;
  Change();
}

void TCustomMemo::Change() {
  if (OnChange) OnChange(this);
}

void TCustomMemo::PasteFromClipboard() {
  // The check belongs here because SetSelText edits through a text cursor, which Qt lets change
  // even a read-only editor.
  if (read_only_) return;
  SetSelText(FromQString(QGuiApplication::clipboard()->text()));
}

bool TCustomMemo::WantsKey(uint16_t key, TShiftState) const {
  if (key == VK_RETURN) return WantReturns;
  return key >= VK_LEFT && key <= VK_DOWN;
}

void TCustomMemo::KeyDown(uint16_t& key, TShiftState shift) {
  // Paste through the control, so descendants' paste rules apply.
  if (((shift & ssCtrl) && key == 'V') || (key == VK_INSERT && (shift & ssShift))) {
    PasteFromClipboard();
    key = 0;
  }
}

bool TCustomMemo::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    if (watched != editor_.get()) return TWinControl::eventFilter(watched, e);
    switch (e->type()) {
      case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(e);
        // Enter not wanted goes to the form, never into the text.
        if (HandleKey(ke) || ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && !WantReturns)) {
          // Returning true keeps the key from the editor; accepting it keeps Qt from offering it
          // to the parent widgets.
          e->accept();
          return true;
        }
        return false;
      }
      case QEvent::FocusIn:
      case QEvent::FocusOut: InnerFocusEvent(e); return false;
      default: return false;
    }
  });
}

void TCustomMemo::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  PlaceEditor();
}

void TCustomMemo::PaintWindow(TCanvas& canvas) {
  TRect c = ClientRect();
  canvas.FillRect(c, Enabled() ? Color() : clBtnFace);
  if (border_style_ == bsSingle) {
    canvas.Brush() = {clBtnShadow, bsSolid};
    canvas.FrameRect(c);
  }
}

void TCustomMemo::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  PaintWindow(canvas);
}
