// Fitting absolutely placed texts to the font: a text wider than its place is found cut, gets the
// width it needs (to the left when a neighbour stands on its right), and then shows whole; word-
// wrapped labels, progress bars' texts and pictures are judged by what they draw.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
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

// A word-wrapped label by the lines it breaks its text into, a progress bar's text where the
// style draws it, a picture by its place in the form; a hidden bar text is not seen.
TEST(TextFit, WrappedLabelsBarTextsAndPicturesAreJudgedByWhatTheyDraw) {
  QWidget form;
  form.resize(300, 200);
  const QString words = "one two three four five six seven eight nine ten";
  const QFontMetrics fm(form.font());
  const int narrow = fm.horizontalAdvance("one two three") + 4;
  auto* tooLow = Place<QLabel>(form, "tooLow", words, QRect(10, 10, narrow, fm.height()));
  auto* whole = Place<QLabel>(form, "whole", words, QRect(10, 40, narrow, 8 * fm.lineSpacing()));
  for (QLabel* label : {tooLow, whole}) label->setWordWrap(true);
  auto* bar = new QProgressBar(&form);
  bar->setObjectName("bar");
  bar->setValue(95);
  bar->setGeometry(150, 10, fm.horizontalAdvance("95%") / 2, fm.height() + 6);
  auto* roomy = new QProgressBar(&form);
  roomy->setObjectName("roomy");
  roomy->setValue(95);
  roomy->setGeometry(150, 50, 120, fm.height() + 6);
  auto* silent = new QProgressBar(&form);
  silent->setObjectName("silent");
  silent->setTextVisible(false);
  silent->setGeometry(150, 90, 4, fm.height() + 6);
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::red);
  auto* picture = new QLabel(&form);
  picture->setObjectName("picture");
  picture->setPixmap(pixmap);
  picture->setGeometry(280, 150, 40, 40);

  const QStringList cut = tandrel::gui::CutTexts(&form);
  const std::string all = cut.join('\n').toStdString();
  EXPECT_EQ(cut.filter(QRegularExpression("^tooLow \".*\" needs \\d+ px in height, has \\d+$")).size(), 1)
      << all;
  EXPECT_TRUE(cut.filter("whole").isEmpty()) << all;
  EXPECT_EQ(cut.filter(QRegularExpression("^bar \"95%\" needs \\d+ px, has \\d+$")).size(), 1) << all;
  EXPECT_TRUE(cut.filter("roomy").isEmpty()) << all;
  EXPECT_TRUE(cut.filter("silent").isEmpty()) << all;
  EXPECT_TRUE(cut.contains("picture \"(picture)\" is cut off by its parent")) << all;
}

// Fitting the texts leaves a word-wrapped label, which breaks its lines at its width, and a
// picture, which is no text, where the form put them.
TEST(TextFit, FittingLeavesWrappedLabelsAndPicturesInPlace) {
  QWidget form;
  form.resize(400, 200);
  auto* wrapped = Place<QLabel>(form, "wrapped",
                                "A notice long enough to take several lines in the place the form gives it.",
                                QRect(10, 10, 150, 100));
  wrapped->setWordWrap(true);
  ASSERT_GT(wrapped->sizeHint().width(), 150);
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::green);
  auto* picture = new QLabel(&form);
  picture->setObjectName("picture");
  picture->setPixmap(pixmap);
  picture->setScaledContents(true);
  picture->setGeometry(300, 10, 40, 40);
  tandrel::gui::FitTextsToFont(&form);
  EXPECT_EQ(wrapped->geometry(), QRect(10, 10, 150, 100));
  EXPECT_EQ(picture->geometry(), QRect(300, 10, 40, 40));
  EXPECT_TRUE(tandrel::gui::CutTexts(&form).isEmpty())
      << tandrel::gui::CutTexts(&form).join('\n').toStdString();
}

}  // namespace
