// The configuration dialog shown under X: its first page, the About page's versions read from
// the running program and the built library, the reset-angle and Advance pages, the status box
// and its saving, and the dialog's slots.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "gui_test/window_test.h"
#include "support/dialog_under_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScrollBar>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/scripted_prompter.h"
#include "gui/window_grab.h"
#include "testing/config_root.h"
#include "testing/temp_dir.h"
#include "window/startup.h"

namespace {

using tandrel::gui::ScriptedPrompter;

const QString kForm =
    "TANDReL Configuration Utility for Windows Version 5.1.x\nTANDReL Device Driver Version 5.1.y";

// Holds one dialog with its own configuration root and a scripted prompter that answers in the
// user's place. Open has to run before Child, Text, Status, ShowPage or Grab, because dialog_ is
// null until then. Answers are queued on the prompter before the step that asks for them.
class DlgTandrelConfigTest : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is constructed; one serves the whole
  // suite.
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }

  // Builds and shows the dialog with `windir` as the system folder (none: no such entry).
  void Open(const std::optional<QString>& windir,
            const QStringList& advancedPasswords = {"KorlinTwiggs", "QRM_WOZ_LIFT"}) {
    // The status box is shown, so that its lines are what a user would see.
    config_.environment().Set("KVX_TDP_CONFIG_DEBUG", "1");
    // The environment is set before the dialog is built, because opening it already looks for the
    // driver library in this folder and logs a failure.
    config_.environment().Set("windir",
                              windir ? std::optional<std::string>(windir->toStdString()) : std::nullopt);
    dialog_ =
        configutil::testing::ShowDialog(configutil::testing::DialogServices(prompter_, advancedPasswords));
    ASSERT_NE(dialog_, nullptr);
    // Delivers the events that showing the window has queued, so the tests look at a settled
    // window.
    QCoreApplication::processEvents();
  }

  template <typename T>
  T* Child(const char* name) {
    // findChild goes by type and object name together, so a widget renamed or changed to another
    // class fails here, with its name in the message.
    T* w = dialog_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* lineEdit) { return Child<QLineEdit>(lineEdit)->text(); }
  QString Status() { return Child<QTextEdit>("textE_status")->toPlainText(); }
  void ShowPage(int row) {
    // Changing the current row switches the page as a click on the list would. Setting the row
    // that is already current signals nothing, so a test that wants to enter a page again has to
    // pass through another one first.
    Child<QListWidget>("listWidget_content")->setCurrentRow(row);
    QCoreApplication::processEvents();
  }
  // A grab of the window for looking at (saved beside the test).
  void Grab(const char* name) {
    tandrel::gui::SaveWidgetGrab(dialog_.get(),
                                 QDir::current().filePath(QString("configutil_%1.png").arg(name)));
  }

  testsupport::ConfigRoot config_{"configutil"};
  testsupport::TempDir scratchDir_{"configutil"};
  // Built from scratchDir_, which must therefore stay declared above it.
  const QString scratch_ = QString::fromStdString(scratchDir_.path().string());
  ScriptedPrompter prompter_;
  // Declared last so that it is destroyed first, while the prompter and the folders still exist.
  std::unique_ptr<DlgTandrelConfig> dialog_;
};

TEST_F(DlgTandrelConfigTest, OpensOnTheAboutPageWithBothVersions) {
  Open(QString(TANDREL_IOLIB_DIR));
  EXPECT_EQ(dialog_->windowTitle(), "TANDReL Configuration Dialog");
  EXPECT_EQ(dialog_->size(), QSize(595, 718));
  // The stack starts on page 4 while no list row is current, so the first ShowPage of a test is a
  // change of row, even for page 4.
  EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentIndex(), 4);
  EXPECT_EQ(Child<QListWidget>("listWidget_content")->currentRow(), -1);
  EXPECT_TRUE(Child<QLabel>("label_utility")->isVisible());
  EXPECT_EQ(Child<QLabel>("label_utility")->text(),
            "TANDReL Configuration Utility for Windows Version 5.1.9\nTANDReL Device Driver Version 5.1.9.0");
  // The label shows the four-part driver version, and the dialog hands out the same text without
  // the words around it.
  EXPECT_EQ(dialog_->driverVersionText(), "5.1.9.0");
  EXPECT_FALSE(Status().contains("Failed")) << Status().toStdString();
  EXPECT_TRUE(prompter_.asked().empty());
  // The logo is drawn: the label's middle is not the window's plain background.
  const QImage frame = tandrel::gui::GrabWidget(dialog_.get());
  // The grab covers the whole dialog, so the logo's centre has to be mapped from label to dialog
  // coordinates before its pixel is read.
  QLabel* logo = Child<QLabel>("label_logo");
  const QPoint middle = logo->mapTo(dialog_.get(), logo->rect().center());
  EXPECT_NE(frame.pixelColor(middle), dialog_->palette().color(QPalette::Window));
  Grab("about");
}

TEST_F(DlgTandrelConfigTest, SystemFolderWithoutTheLibraryKeepsThePlaceholder) {
  // The scratch folder is empty, so the library is missing from the system folder the dialog is
  // given.
  Open(scratch_);
  EXPECT_EQ(Child<QLabel>("label_utility")->text(),
            "TANDReL Configuration Utility for Windows Version 5.1.9\nTANDReL Device Driver Version 5.1.y");
  EXPECT_TRUE(dialog_->driverVersionText().isEmpty());
  // The pair holds the status and error of VersionInfoReader: 3 is kSizeUnreadable and 2 is
  // ENOENT, no such file. The leading 1 shows that this is the first numbered line of the box, and
  // the multiline option lets ^ and $ match at the ends of a line instead of the whole text.
  const QRegularExpression line(
      R"(^1 - \d+,\d+,\d+\.\d{3}: Failed to retrieve the TDP version information, \(status, error\) = \(3, 2\)$)",
      QRegularExpression::MultilineOption);
  EXPECT_TRUE(line.match(Status()).hasMatch()) << Status().toStdString();
}

TEST_F(DlgTandrelConfigTest, SlotsInTheirOrderWithTheirSignatures) {
  Open(QString(TANDREL_IOLIB_DIR));
  // The order counts as well as the names: a slot's place in the class declaration sets its index
  // in the meta-object, so moving, adding or removing one changes this list. The signatures are in
  // Qt's normalized form, without spaces or parameter names.
  const QStringList expected = {"updatePage(QListWidgetItem*,QListWidgetItem*)",
                                "updateButtonOk()",
                                "updateButtonCancel()",
                                "updateButtonApply()",
                                "updateButtonAdd()",
                                "updateButtonDelete()",
                                "updateExtendItems()",
                                "processDlgTimer()",
                                "updateSelectedTandrel(int)",
                                "updateSelectedModel(int)",
                                "updateSelectedWorkspace(int)",
                                "updateSelectedInterface(int)",
                                "updateSelectedAdapter(int)",
                                "updateGimbalEnc()",
                                "updateReverseHandle()",
                                "updateHighForce()",
                                "updateUlmar3Button()",
                                "updatePinch()",
                                "updateThumb()",
                                "updateScissor()",
                                "updateNoAttachments()",
                                "updateSWInterrupt()",
                                "updateDaisyChain()",
                                "updateResetAngle()",
                                "updateDefaultSettings()",
                                "showResetAnglePage()",
                                "updateWriteStatusBox()",
                                "updateButtonPairing()",
                                "handleUpdateModelType(int,int*,int)",
                                "updateLANPairing()",
                                "updateeLANScaneTandrel()",
                                "updateeLANConfigCombo()",
                                "updateeLANUserNameIP()",
                                "updateeLanLoadFirmware()",
                                "updateeLANSetIP()",
                                "updateeLANSelectAdaptor()",
                                "updateShowTroubleShootWidget()",
                                "detectIPConflict()"};
  const QMetaObject* meta = dialog_->metaObject();
  QStringList found;
  // Starting at methodOffset leaves out the slots inherited from QDialog and its bases; the type
  // check below drops signals and other invokable methods.
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    if (meta->method(i).methodType() == QMetaMethod::Slot)
      found << QString(meta->method(i).methodSignature());
  }
  EXPECT_EQ(found, expected);
  QWidget* trouble = dialog_->troubleshootingWindow();
  EXPECT_EQ(trouble->windowTitle(), "eTandrel TroubleShooting");
  // Without a parent it is a top-level window of its own, created with the dialog but hidden until
  // it is asked for.
  EXPECT_EQ(trouble->parent(), nullptr);
  EXPECT_FALSE(trouble->isVisible());
  ASSERT_TRUE(tandrel::gui_test::ShowExposed(*trouble));
  tandrel::gui::SaveWidgetGrab(trouble, QDir::current().filePath("configutil_troubleshooting.png"));
  trouble->hide();
}

TEST_F(DlgTandrelConfigTest, ResetAnglesShowInEachFormatAndAreNotConvertedTwice) {
  Open(QString(TANDREL_IOLIB_DIR));
  ShowPage(1);  // the record's angles: 0, 0, 0, -150, 240, -150 degrees
  EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
  // The page opens in radians: -150 degrees times pi / 180 is -2.617994, and 240 degrees is
  // 4.188790.
  EXPECT_EQ(Text("lineE_Ang4"), "-2.617994");
  EXPECT_EQ(Text("lineE_Ang5"), "4.188790");
  QComboBox* format = Child<QComboBox>("combo_reset");
  // Index 1 shows degrees, and index 2, used further down, shows hexadecimal fixed-point words.
  format->setCurrentIndex(1);
  EXPECT_EQ(Text("lineE_Ang4"), "-150.000000");
  EXPECT_EQ(Text("lineE_Ang1"), "0.000000");
  Grab("reset_angle");

  // Leaving the page reads the degrees back (0.017453293 per degree) and the next page shows
  // them in degrees again: converted once each way, never twice.
  ShowPage(0);
  // The Hardware page takes over the format chosen on the reset-angle page, so both show the same
  // unit.
  EXPECT_EQ(Child<QComboBox>("combo_cfg_reset")->currentIndex(), 1);
  // The fields here count from 0, so rang_3 is the angle that lineE_Ang4 shows. The tolerance
  // covers the rounded factor: 150 times 0.017453293 is 2.61799395 instead of 2.61799388, about
  // 0.000004 degrees too much. Degrees taken for radians and converted again would show about
  // -8594.
  EXPECT_NEAR(Text("lineE_cfg_rang_3").toDouble(), -150.0, 1e-5) << Text("lineE_cfg_rang_3").toStdString();
  Grab("hardware");
  ShowPage(1);
  EXPECT_EQ(format->currentIndex(), 1);
  // Twice the tolerance of the check before, because the angles have been read back from a page
  // once more by now.
  EXPECT_NEAR(Text("lineE_Ang4").toDouble(), -150.0, 2e-5) << Text("lineE_Ang4").toStdString();
  EXPECT_EQ(Text("lineE_Ang1"), "0.000000");
  format->setCurrentIndex(2);
  // The word is parsed as unsigned and then cast, because a negative angle has its top bit set:
  // 0xfd61cb28 is too large for a signed parse, and the cast turns it into -43922648.
  const auto fixed = [&](const char* field) { return qint32(Text(field).toUInt(nullptr, 16)); };
  EXPECT_TRUE(Text("lineE_Ang4").startsWith("0xfd61cb"));
  // The expected words match radians times 2^24: -2.617994 gives about -43922649. The allowance of
  // 8 steps takes up what the round trips through degrees have added, and for the same reason the
  // check above leaves the last two digits open.
  EXPECT_NEAR(fixed("lineE_Ang4"), qint32(0xfd61cb28), 8);
  EXPECT_NEAR(fixed("lineE_Ang5"), 0x0430548e, 8);

  // A field that does not read in the page's format keeps the record's angles.
  const QString before = Text("lineE_Ang4");
  // The text is bad in all three formats. The message below says Reset Angle 1 for lineE_Ang2,
  // because messages count the angles from 0.
  Child<QLineEdit>("lineE_Ang2")->setText("xyz");
  ShowPage(4);
  EXPECT_TRUE(Status().contains("Failed to convert Reset Angle 1 edit box to valid double number"));
  ShowPage(1);
  // On return the page is filled from the record again, so the bad text gives way to the stored
  // zero.
  EXPECT_EQ(Text("lineE_Ang2"), "0x00000000");
  EXPECT_EQ(Text("lineE_Ang4"), before);
  // The Hardware page's section stays hidden.
  EXPECT_FALSE(Child<QWidget>("push_cfg_more")->isVisible());
}

TEST_F(DlgTandrelConfigTest, AdvancePageOpensOnlyWithAnAcceptedPassword) {
  Open(QString(TANDREL_IOLIB_DIR));
  // The prompt is raised and answered inside the page change, so the answer must be waiting before
  // ShowPage is called.
  prompter_.answerText(QString("wrong"));
  ShowPage(2);
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Advanced Mode");
  EXPECT_EQ(prompter_.asked()[0].text, "Password:");
  // After a wrong answer the row is still current, but the page's fields and headings stay hidden.
  EXPECT_FALSE(Child<QLineEdit>("lineE_adv_Link_1")->isVisible());
  EXPECT_FALSE(Child<QLabel>("label_adv_ForceProperty")->isVisible());

  // Row 2 is still current after the refusal; without this detour the next ShowPage(2) would
  // change nothing and no prompt would come.
  ShowPage(4);
  prompter_.answerText(QString("KorlinTwiggs"));
  ShowPage(2);
  EXPECT_TRUE(Child<QLineEdit>("lineE_adv_Link_1")->isVisible());
  EXPECT_EQ(Text("lineE_adv_Link_1"), "133.350000");
  EXPECT_EQ(Text("lineE_adv_Offset_2"), "-110.000000");
  EXPECT_EQ(Text("lineE_adv_Force_3"), "3.300000");
  // The right password shows these two controls but does not enable them.
  EXPECT_FALSE(Child<QWidget>("check_adv_nulldevice")->isEnabled());
  EXPECT_FALSE(Child<QWidget>("combo_adv_mode")->isEnabled());
  Grab("advance");

  // Leaving reads the fields: a bad one is named, a good one reaches the record.
  Child<QLineEdit>("lineE_adv_Link_1")->setText("abc");
  Child<QLineEdit>("lineE_adv_Link_2")->setText("140.5");
  ShowPage(4);
  EXPECT_TRUE(Status().contains("Failed to convert Link L1 edit box to valid double number"));
  // The page asks again on each entry, even after a right answer, so another one has to be queued.
  prompter_.answerText(QString("KorlinTwiggs"));
  ShowPage(2);
  // Link 1 is back at the record's value while Link 2 keeps the new one: a bad field does not
  // discard the good ones read with it.
  EXPECT_EQ(Text("lineE_adv_Link_1"), "133.350000");
  EXPECT_EQ(Text("lineE_adv_Link_2"), "140.500000");
}

TEST_F(DlgTandrelConfigTest, AFifoForTheSettingsFileLeavesTheAdvancePageLocked) {
  const std::string fifo = scratchDir_ / "QtTandrelConfig.ini";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on a thread of its own, so that a reader that blocks fails the test after 20
  // seconds instead of hanging the run.
  auto read = std::async(std::launch::async, [&] { return configutil::ReadAdvancedPasswords(fifo); });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer that comes and goes lets the stuck reader return.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The non-blocking open fails when nobody is reading, so there may be nothing to close. When a
    // reader is stuck, opening lets it go on and closing gives it the end of the file.
    if (fd >= 0) ::close(fd);
    // Not fatal, because read.get() below still has to collect the result; the future of
    // std::async would wait for its thread on destruction anyway.
    ADD_FAILURE() << "the settings were waited for";
  }
  // The dialog gets exactly the password list that came from the FIFO.
  Open(QString(TANDREL_IOLIB_DIR), read.get());
  for (const char* answer : {"KorlinTwiggs", "QRM_WOZ_LIFT", ""}) {
    SCOPED_TRACE(answer);
    prompter_.answerText(QString(answer));
    ShowPage(2);
    EXPECT_FALSE(Child<QLineEdit>("lineE_adv_Link_1")->isVisible()) << "the page opened";
    // Leaves the page so that the next round changes the row again and raises a new prompt.
    ShowPage(4);
  }
  // One prompt per round: a refusal does not stop the page from asking the next time.
  EXPECT_EQ(prompter_.asked().size(), 3u);
}

TEST_F(DlgTandrelConfigTest, StatusBoxSavesAsHtmlAndRefusesAnUnknownEnding) {
  Open(scratch_);  // one status line to save
  prompter_.answerFile(scratch_ + "/box.rtf");
  Child<QPushButton>("push_OutputFile")->click();
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Save File Dialog");
  EXPECT_EQ(prompter_.asked()[0].text, "ConfigSttsBox.txt");  // the proposed name
  EXPECT_EQ(prompter_.asked()[0].filter,
            "Text files (*.txt);;HTML files (*.html);;Open Document files (*.odf)");
  // The ending is checked before anything is written, so not even an empty file appears.
  EXPECT_FALSE(QFile::exists(scratch_ + "/box.rtf"));
  // The numbers 2 and 3 follow the line about the missing driver library, which opening on the
  // scratch folder has logged as number 1.
  EXPECT_TRUE(Status().contains(
      QRegularExpression(R"(2 - [\d,.]+: Error: unknown file extension\n)"
                         R"(3 - [\d,.]+: Failed to save the Status Box output as a file\.)")))
      << Status().toStdString();

  prompter_.answerFile(scratch_ + "/box.html");
  Child<QPushButton>("push_OutputFile")->click();
  QFile saved(scratch_ + "/box.html");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The saved text is what the box held, which includes the error line of the refused attempt.
  EXPECT_TRUE(QString::fromUtf8(saved.readAll()).contains("Error: unknown file extension"));
  // Still the one line from the first attempt: a successful save adds no status line.
  EXPECT_EQ(Status().count("Failed to save"), 1);

  Child<QPushButton>("push_ClearErr")->click();
  EXPECT_TRUE(Status().isEmpty());
}

TEST_F(DlgTandrelConfigTest, StatusBoxOntoAFifoIsRefusedWithoutFreezingTheWindow) {
  Open(scratch_);
  const QString fifo = scratch_ + "/fifo.txt";
  // The name ends in .txt, so the format is accepted and the refusal can only come from the kind
  // of file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  prompter_.answerFile(fifo);
  ::alarm(60);  // a FIFO without a reader must not block the window: the alarm only bounds a hang
  Child<QPushButton>("push_OutputFile")->click();
  ::alarm(0);
  // Two lines are expected, first the reason with the path and then the general failure. The path
  // is escaped because its dots and other signs would act as pattern characters.
  EXPECT_TRUE(Status().contains(QRegularExpression(
      "Error: " + QRegularExpression::escape(fifo) +
      R"( is not a regular file \(a folder, FIFO or device\); nothing was written to it\.\n)"
      R"(\d+ - [\d,.]+: Failed to save the Status Box output as a file\.)")))
      << Status().toStdString();
  struct stat st {};
  // lstat looks at the name itself without following a link; the FIFO must still be there and not
  // have been replaced by a regular file.
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DlgTandrelConfigTest, PagesAsAUserSeesThem) {
  Open(QString(TANDREL_IOLIB_DIR));
  ShowPage(3);
  EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentIndex(), 3);
  Grab("etandrel_lan");
  // Every text of the pages fits its widget: no label is cut off.
  for (QLabel* label : dialog_->findChildren<QLabel*>()) {
    // Wrapped and rich text is skipped, because the advance of its raw text says nothing about the
    // width it needs.
    if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText) continue;
    // Each line is measured alone, since the label's width only has to hold its longest line; the
    // version label, for one, has two.
    for (const QString& line : label->text().split('\n'))
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width())
          << label->objectName().toStdString();
  }
  // The search is recursive, so it reaches the buttons nested in the dialog's pages and not just
  // its direct children.
  for (QAbstractButton* button : dialog_->findChildren<QAbstractButton*>()) {
    // A push button's hint has a minimum width of its own; its text needs its margins only.
    const int needed = qobject_cast<QPushButton*>(button) != nullptr
                           ? button->fontMetrics().horizontalAdvance(button->text()) + 12
                           : button->sizeHint().width();
    EXPECT_LE(needed, button->width()) << button->objectName().toStdString();
  }
  // The page list shows its entries whole, without a scroll bar.
  QListWidget* pages = Child<QListWidget>("listWidget_content");
  for (int row = 0; row < pages->count(); ++row) {
    // visualItemRect is given in viewport coordinates, so it can be compared with the viewport's
    // own rectangle without mapping.
    const QRect item = pages->visualItemRect(pages->item(row));
    EXPECT_TRUE(pages->viewport()->rect().contains(item)) << pages->item(row)->text().toStdString();
    // A row can lie inside the viewport and still have its text cut short, so the text is measured
    // against the row as well.
    EXPECT_LE(pages->fontMetrics().horizontalAdvance(pages->item(row)->text()), item.width());
  }
  EXPECT_FALSE(pages->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(pages->verticalScrollBar()->isVisible());
}

}  // namespace
