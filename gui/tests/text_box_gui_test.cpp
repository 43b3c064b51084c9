// A status box gets plain paragraphs: markup in a device's text shows as its characters.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "gui/text_box.h"

TEST(TextBox, EachTextIsOnePlainParagraphAtTheEnd) {
  QTextEdit box;
  tandrel::gui::AppendPlainParagraph(&box, "Response from [ET1.local] 10.0.0.2:63955");
  tandrel::gui::AppendPlainParagraph(&box, "<b>name</b> &amp; <img src=x>");
  tandrel::gui::AppendPlainParagraph(&box, "");
  tandrel::gui::AppendPlainParagraph(&box, "last");

  EXPECT_EQ(box.document()->blockCount(), 4);
  EXPECT_EQ(box.toPlainText(),
            "Response from [ET1.local] 10.0.0.2:63955\n<b>name</b> &amp; <img src=x>\n\nlast");
}
