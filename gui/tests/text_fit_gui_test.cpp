// Fitting absolutely placed texts to the font: a text wider than its place is found cut, gets the
// width it needs (to the left when a neighbour stands on its right), and then shows whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "gui/text_fit.h"

namespace {

TEST(TextFit, TextsTooWideForTheirPlaceAreFoundAndWidened) {
  QWidget form;
  form.resize(400, 200);
  auto* label = new QLabel("A label with a long text", &form);
  label->setObjectName("label");
  label->setGeometry(10, 10, 40, 20);
  auto* button = new QPushButton("A button with a long text", &form);
  button->setObjectName("button");
  button->setGeometry(10, 40, 40, 30);
  // Its right neighbour leaves room only on the left.
  auto* boxed = new QCheckBox("Boxed in", &form);
  boxed->setObjectName("boxed");
  boxed->setGeometry(200, 100, 30, 20);
  auto* neighbour = new QLabel("X", &form);
  neighbour->setObjectName("neighbour");
  neighbour->setGeometry(232, 100, 20, 20);
  auto* hidden = new QLabel("A hidden label with a long text", &form);
  hidden->setObjectName("hidden");
  hidden->setGeometry(10, 150, 20, 20);
  hidden->hide();
  auto* lines = new QLabel("Two\nlines", &form);  // as wide as its widest line
  lines->setObjectName("lines");
  lines->setGeometry(300, 10, QFontMetrics(lines->font()).horizontalAdvance("lines") + 2, 60);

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
  auto* left = new QPushButton("L", &form);
  left->setObjectName("left");
  left->setGeometry(0, 10, 60, 30);
  auto* label = new QLabel("Shut in between", &form);
  label->setObjectName("label");
  QFont font = label->font();
  font.setPointSize(10);
  label->setFont(font);
  label->setGeometry(60, 10, QFontMetrics(font).horizontalAdvance("Shut in between") * 9 / 10, 30);
  auto* right = new QPushButton("R", &form);
  right->setObjectName("right");
  right->setGeometry(label->geometry().right() + 1, 10, 60, 30);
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
  auto* a = new QLabel("First", &form);
  a->setObjectName("a");
  a->setGeometry(10, 10, 100, 20);
  auto* b = new QLabel("Second", &form);
  b->setObjectName("b");
  b->setGeometry(20, 12, 100, 20);
  EXPECT_EQ(tandrel::gui::CutTexts(&form), QStringList({"the text of a overlaps that of b"}));
}

}  // namespace
