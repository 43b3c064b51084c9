// Fitting absolutely placed texts to the font: a text wider than its place is found cut, gets the
// width it needs (to the left when a neighbour stands on its right), and then shows whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "gui/text_fit.h"

namespace {

// A widget of the kind given, showing `text` at `geometry` on `form`, named for the messages.
template <typename W>
W* Place(QWidget& form, const char* name, const QString& text, const QRect& geometry) {
  auto* w = new W(text, &form);
  w->setObjectName(name);
  w->setGeometry(geometry);
  return w;
}

TEST(TextFit, TextsTooWideForTheirPlaceAreFoundAndWidened) {
  QWidget form;
  form.resize(400, 200);
  auto* label = Place<QLabel>(form, "label", "A label with a long text", QRect(10, 10, 40, 20));
  Place<QPushButton>(form, "button", "A button with a long text", QRect(10, 40, 40, 30));
  // Its right neighbour leaves room only on the left.
  auto* boxed = Place<QCheckBox>(form, "boxed", "Boxed in", QRect(200, 100, 30, 20));
  auto* neighbour = Place<QLabel>(form, "neighbour", "X", QRect(232, 100, 20, 20));
  auto* hidden = Place<QLabel>(form, "hidden", "A hidden label with a long text", QRect(10, 150, 20, 20));
  hidden->hide();
  // As wide as its widest line.
  Place<QLabel>(form, "lines", "Two\nlines",
                QRect(300, 10, QFontMetrics(form.font()).horizontalAdvance("lines") + 2, 60));

  const QStringList before = tandrel::gui::CutTexts(&form);
  EXPECT_EQ(before.filter("label \"A label with a long text\" needs").size(), 1)
      << before.join('\n').toStdString();
  EXPECT_EQ(before.filter("button \"A button with a long text\" needs").size(), 1);
  EXPECT_EQ(before.filter("boxed \"Boxed in\" needs").size(), 1);
  EXPECT_TRUE(before.filter("hidden").isEmpty()) << "a hidden text is not seen";
  EXPECT_TRUE(before.filter("lines").isEmpty()) << before.join('\n').toStdString();

  tandrel::gui::FitTextsToFont(&form);
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
  EXPECT_EQ(label->x(), 10);
  EXPECT_EQ(boxed->geometry().right(), 229) << "grown to the left, away from its neighbour";
  EXPECT_EQ(neighbour->geometry(), QRect(232, 100, 20, 20));
}

TEST(TextFit, ATextShutInOnBothSidesGivesUpPointsInstead) {
  QWidget form;
  form.resize(300, 100);
  Place<QPushButton>(form, "left", "L", QRect(0, 10, 60, 30));
  auto* label = new QLabel("Shut in between", &form);
  label->setObjectName("label");
  QFont font = label->font();
  font.setPointSize(10);
  label->setFont(font);
  label->setGeometry(60, 10, QFontMetrics(font).horizontalAdvance("Shut in between") * 9 / 10, 30);
  Place<QPushButton>(form, "right", "R", QRect(label->geometry().right() + 1, 10, 60, 30));
  const QRect place = label->geometry();
  ASSERT_FALSE(tandrel::gui::CutTexts(&form).isEmpty());
  tandrel::gui::FitTextsToFont(&form);
  EXPECT_EQ(label->geometry(), place) << "the neighbours keep their room";
  EXPECT_LT(label->font().pointSize(), 10);
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
}

TEST(TextFit, OverlappingTextsAreFound) {
  QWidget form;
  form.resize(300, 100);
  Place<QLabel>(form, "a", "First", QRect(10, 10, 100, 20));
  Place<QLabel>(form, "b", "Second", QRect(20, 12, 100, 20));
  EXPECT_EQ(tandrel::gui::CutTexts(&form), QStringList({"the text of a overlaps that of b"}));
}

// A boxed label draws its text inside its frame and, on the side it is aligned to, half an 'x'
// further in: a text that fits inside the frame still loses its end; given the indent as well,
// it shows whole. Without an indent the whole inside of the frame is its room.
TEST(TextFit, AFramedLabelIsJudgedByTheRoomItDrawsIn) {
  QWidget form;
  form.resize(300, 100);
  auto* boxed = Place<QLabel>(form, "boxed", "0.09424", QRect());
  boxed->setFrameShape(QFrame::Box);
  const int advance = boxed->fontMetrics().horizontalAdvance(QStringLiteral("0.09424"));
  const int frame = boxed->frameWidth();
  const int indent = boxed->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  ASSERT_GT(frame, 0);
  ASSERT_GT(indent, 0);
  boxed->setGeometry(10, 10, advance + 2 * frame, 30);
  EXPECT_EQ(
      tandrel::gui::CutTexts(&form),
      QStringList(
          {QStringLiteral("boxed \"0.09424\" needs %1 px, has %2").arg(advance).arg(advance - indent)}));
  boxed->setGeometry(10, 10, advance + 2 * frame + indent, 30);
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
  boxed->setIndent(0);
  boxed->setGeometry(10, 10, advance + 2 * frame, 30);
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
}

// A check box whose line just fits its form but whose indicator stands taller: cut off only
// when the indicator is asked to show too.
TEST(TextFit, ACheckBoxIsJudgedWithItsIndicatorWhenAsked) {
  QWidget form;
  auto* box = Place<QCheckBox>(form, "box", "Box", QRect(0, 0, 200, 20));
  const int line = box->fontMetrics().height();
  const int whole = box->sizeHint().height();
  if (whole - line < 2) GTEST_SKIP() << "this style's indicator is no taller than the text's line";
  form.resize(300, line);
  box->setGeometry(10, 0, 200, line);
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
  EXPECT_EQ(tandrel::gui::CutTexts(&form, tandrel::gui::TextBox::kWithIndicator),
            QStringList({"box \"Box\" is cut off by its parent"}));
}

}  // namespace
