// The window's controls: names, kinds, captions, places, tab order and the splitter.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QWebEngineView>

#include "apptest.h"

using apptest::FormTest;

namespace {

class WindowTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->show();
    QApplication::processEvents();
  }
  // A widget's rectangle in the coordinates of its parent control as the window lays out.
  QRect RectIn(QWidget* w, QWidget* parent) const {
    return QRect(w->mapTo(parent, QPoint(0, 0)), w->size());
  }
};

TEST_F(WindowTest, ControlsCarryTheirNamesKindsAndPlaces) {
  struct Case {
    const char* name;
    const char* kind;
    const char* parent;  // the control whose coordinates the rectangle is in
    QRect rect;
  };
  const Case cases[] = {
      {"Panel1", "QFrame", "Form1", {0, 0, 887, 137}},
      {"LabeledEdit1", "QLineEdit", "Panel1", {16, 24, 185, 21}},
      {"LabeledEdit2", "QLineEdit", "Panel1", {16, 64, 185, 21}},
      {"LabeledEdit3", "QLineEdit", "Panel1", {16, 104, 185, 21}},
      {"Memo2", "QPlainTextEdit", "Panel1", {216, 24, 257, 97}},
      {"Button1", "QPushButton", "Panel1", {488, 24, 105, 25}},
      {"Memo3", "QPlainTextEdit", "Panel1", {608, 24, 185, 97}},
      {"Panel2", "QFrame", "Form1", {0, 137, 887, 56}},
      {"Memo1", "QPlainTextEdit", "Form1", {0, 193, 417, 273}},
      {"WebBrowser1", "QWebEngineView", "Form1", {420, 193, 467, 273}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->inherits(c.kind));
    QWidget* parent = QLatin1String(c.parent) == QLatin1String("Form1")
                          ? form.get()
                          : form->findChild<QWidget*>(QLatin1String(c.parent));
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->isAncestorOf(w));
    EXPECT_EQ(RectIn(w, parent), c.rect);
  }
  // The splitter's bar: 3 pixels between the two panes.
  ASSERT_EQ(form->Splitter1->count(), 2);
  EXPECT_EQ(form->Splitter1->widget(0), form->Memo1);
  EXPECT_EQ(form->Splitter1->widget(1), form->WebBrowser1);
  EXPECT_TRUE(RectIn(form->Splitter1->handle(1), form.get()).contains(QRect(417, 193, 3, 273)));
  EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form->size(), QSize(887, 466));
}

TEST_F(WindowTest, CaptionsStandAsWrittenAndLabelsSitWhereTheyBelong) {
  struct Case {
    QLabel* label;
    QString text;
    QPoint pos;  // in the label's panel
  };
  const Case cases[] = {
      {form->Label1, QStringLiteral("plain text"), {128, 24}},
      {form->Label2, QStringLiteral("HTML text"), {568, 32}},
      {form->Label3, QStringLiteral("Заголовки, не спицифичные для формата MIME"), {216, 8}},
      {form->Label4, QStringLiteral("Прикрепленные файлы"), {608, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(c.label->text(), c.text);
    EXPECT_EQ(c.label->pos(), c.pos);
    EXPECT_EQ(c.label->size(), c.label->sizeHint());  // sized to its text
  }
  const std::pair<korvel::TLabeledEdit*, QString> edits[] = {
      {form->LabeledEdit1, QStringLiteral("Кому")},
      {form->LabeledEdit2, QStringLiteral("От кого")},
      {form->LabeledEdit3, QStringLiteral("Тема")},
  };
  for (const auto& [edit, caption] : edits) {
    SCOPED_TRACE(caption.toStdString());
    QLabel* label = edit->EditLabel();
    EXPECT_EQ(label->text(), caption);
    EXPECT_EQ(label->buddy(), edit);
    EXPECT_EQ(label->x(), edit->x());
    EXPECT_EQ(label->geometry().bottom() + 1 + 3, edit->y());  // just above, 3 px apart
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(edit->isReadOnly());  // a viewer: copied from, not typed into
  }
  EXPECT_EQ(form->Button1->text(), QStringLiteral("Загрузить файл"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  for (QPlainTextEdit* memo : {form->Memo1, form->Memo2, form->Memo3}) {
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  }
}

TEST_F(WindowTest, TabOrderRunsPanesThenHeaderFieldsThenButtonThenMemos) {
  const QList<QWidget*> expected = {form->Memo1,        form->WebBrowser1,  form->LabeledEdit1,
                                    form->LabeledEdit2, form->LabeledEdit3, form->Button1,
                                    form->Memo2,        form->Memo3};
  QList<QWidget*> seen;
  QWidget* w = form->Memo1;
  for (int steps = 0; steps < 1000 && seen.size() < expected.size(); ++steps) {
    if (expected.contains(w) && !seen.contains(w)) seen << w;
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, expected);
  // Tab leaves a memo instead of typing into it, so the order can be walked.
  for (QPlainTextEdit* memo : {form->Memo1, form->Memo2, form->Memo3})
    EXPECT_TRUE(memo->tabChangesFocus());
}

TEST_F(WindowTest, GrowingTheWindowWidensTheHtmlPaneAndSharesTheHeightWithTheHeaderBand) {
  form->resize(1187, 566);
  QApplication::processEvents();
  // A quarter of the extra height goes to the header band, for its memo and the log.
  EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, 1187, 162));
  EXPECT_EQ(form->Panel2->geometry(), QRect(0, 162, 1187, 56));
  EXPECT_EQ(form->Memo2->height(), 97 + 25);
  EXPECT_EQ(form->Memo3->height(), 97 + 25);
  EXPECT_EQ(RectIn(form->Memo1, form.get()), QRect(0, 218, 417, 348));
  EXPECT_EQ(RectIn(form->WebBrowser1, form.get()), QRect(420, 218, 767, 348));
  // Dragging the bar moves the boundary between the two panes.
  QSplitterHandle* bar = form->Splitter1->handle(1);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 100));
  QTest::mouseMove(bar, QPoint(1 + 183, 100));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(1 + 183, 100));
  QApplication::processEvents();
  // Within the pixel that the bar's widened grip area may take.
  EXPECT_NEAR(form->Memo1->width(), 417 + 183, 1);
  EXPECT_EQ(RectIn(form->WebBrowser1, form.get()).left(), form->Memo1->width() + 3);
}

}  // namespace
