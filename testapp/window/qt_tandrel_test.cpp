#include "window/qt_tandrel_test.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "gui/display_name.h"
#include "gui/text_fit.h"
#include "iolib/tandrel.h"
#include "platform/environment.h"
#include "platform/named_mutex.h"
#include "platform/text.h"
#include "src/read_encoder_page.h"
#include "src/test_forces_page.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_haptic_renderer.h"

namespace {

// The handle of the device last opened with a running servo loop; the next device change
// closes it.
int lastOpenedHandle = -1;

constexpr int kErrorLogLines = 1000;

// The clock's format; its month and AM/PM names are English (the C locale's) whatever the desktop.
const QString kClockFormat = QStringLiteral("MMMM-dd-yyyy  hh:mm:ss:AP");

// The widest text the clock can show in `metrics`: each month's name with either of AM and PM,
// every digit the widest digit of the font.
QString WidestClockText(const QFontMetrics& metrics) {
  QChar widestDigit = QLatin1Char('0');
  for (char d = '1'; d <= '9'; ++d) {
    if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(widestDigit))
      widestDigit = QLatin1Char(d);
  }
  QString widest;
  int widestWidth = -1;
  for (int month = 1; month <= 12; ++month) {
    for (const int hour : {1, 13}) {
      QString text = QDateTime(QDate(2000, month, 1), QTime(hour, 0, 0)).toString(kClockFormat);
      for (QChar& c : text) {
        if (c.isDigit()) c = widestDigit;
      }
      const int width = metrics.horizontalAdvance(text);
      if (width > widestWidth) {
        widest = text;
        widestWidth = width;
      }
    }
  }
  return widest;
}

// The tab position "test another device" disables for good: the Box Test page's when every
// manufacturing page is present.
constexpr int kRetestDisabledPosition = 10;

// The wizard's pages by their form number (tab_N), with their titles and run-time icons.
struct PageInfo {
  const char* title;
  const char* icon;  // relative to the current directory; null: none
};
constexpr PageInfo kPages[qtTandrelTest::kPageCount] = {
    {"Mode", nullptr},
    {"Select", "./Resources/select.png"},
    {"Calibrate", "./Resources/calibrate.png"},
    {"Read Encoder", "./Resources/read.png"},
    {"Calibration Details", "./Resources/calibdetails.png"},
    {"Encoder Test", nullptr},
    {"Cycle Amps", "./Resources/cycle_amps.png"},
    {"Test Forces", "./Resources/force.png"},
    {"Test Friction", "./Resources/friction.png"},
    {"Test Capstan", "./Resources/passivity.png"},
    {"Box Test", "./Resources/box.png"},
    {"Servoloop", "./Resources/servorate.png"},
    {"Summary", "./Resources/summary.png"},
    {"Download", nullptr},
    {"RMA", nullptr},
    {"Performance Testing", nullptr},
};

// The record read again from its file as the library reads it: from the defaults, so that a key
// the file no longer holds does not keep the old value. False, with the record as it was, when
// the file cannot be read.
bool RereadRecord(CTandrelDevice& record) {
  CTandrelDevice fresh;
  std::memcpy(fresh.name, record.name, sizeof fresh.name);
  fresh.id = record.id;
  if (!fresh.ReadConfig()) return false;
  record = fresh;
  return true;
}

}  // namespace

// The form's pictures are compiled into the window library, a static one: register them (the
// macro declares a global function, so it stays outside any namespace).
static void InitFormResources() { Q_INIT_RESOURCE(qtTandrelTest); }

qtTandrelTest::qtTandrelTest(QWidget* parent, const std::string& accessCodesPath) : QWidget(parent) {
  if (!accessCodesPath.empty()) accessCodes = testapp::LoadAccessCodes(accessCodesPath);
  InitFormResources();
  ui.setupUi(this);
  // The form's fixed geometry was laid out for Arial-sized text; fontconfig maps "Arial" to a
  // metric-compatible face where one is installed.
  QFont windowFont = font();
  windowFont.setFamilies({QStringLiteral("Arial")});
  setFont(windowFont);
  // A widget with a style sheet was polished with the font of its time and no longer inherits the
  // family: give every widget the window's family, keeping its own size and weight.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->font().families() == windowFont.families()) continue;
    QFont own = w->font();
    own.setFamilies(windowFont.families());
    w->setFont(own);
  }
  // The clock's place fits the widest text it can show in this font, not only its form text.
  const QString clockFormText = ui.currentDateTime_label->text();
  ui.currentDateTime_label->setText(WidestClockText(ui.currentDateTime_label->fontMetrics()));
  tandrel::gui::FitTextsToFont(this);
  ui.currentDateTime_label->setText(clockFormText);
  widenValueBoxes();  // before the group boxes widen to their fields
  errorCount = 0;
  deviceHandle = -1;
  clockTimer = new QTimer(this);
  connect(clockTimer, &QTimer::timeout, this, &qtTandrelTest::displayDateTime);
  clockTimer->start(kClockMs);
  servoRate = 0;
  initTestWindow();
}

void qtTandrelTest::initTestWindow() {
  manufacturingMode = encoderCheckMode = advancedMode = false;
  tandrel::gui::WidenBoxesToTheirFields(this);
  // Every page is on the tab widget now; a page taken off keeps its tooltip here.
  for (int n = 0; n < kPageCount; ++n) {
    pageToolTips[n] = ui.tabWidget->tabToolTip(ui.tabWidget->indexOf(pageWidget(static_cast<Page>(n))));
  }
  // The window looks at its widgets' events before they do: key presses reach the focused widget
  // first, and the form leaves the Qt 3 "lost focus" signal of the password field out.
  QCoreApplication::instance()->installEventFilter(this);
  // The countdown label lies over the middle of the pinch button: clicks go through it.
  ui.calibTimerLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Disabled, the calibration buttons still tell the outcome on green or pink: their text keeps
  // the dark colour of an enabled button instead of the faint disabled grey.
  for (QPushButton* button : {ui.calibrate_button, ui.pinch_calibrate_button}) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     palette.color(QPalette::Active, QPalette::ButtonText));
    button->setPalette(palette);
  }
  ui.error_browser->document()->setMaximumBlockCount(kErrorLogLines);
  ui.error_browser->viewport()->setCursor(Qt::ArrowCursor);
  onTestModeSelection();

  servo.passivityGain.store(0.0f);
  showDriverVersion();
  fillDeviceList();
  createServoLoop();
  updateServoLoopRate();

  // The arm view lives in glDrawWidget1, hidden until a device is open.
  createArmView();
  ui.glDrawWidget1->hide();
  ui.error_browser->clear();

  resetPageTrackers();

  armViewTimer = new QTimer(this);
  connect(armViewTimer, &QTimer::timeout, this, &qtTandrelTest::updateTandrelGraphic);
  connect(ui.tabWidget, &QTabWidget::currentChanged, this, &qtTandrelTest::onTabChange);
  const auto timer = [this](QTimer*& t, void (qtTandrelTest::*slot)()) {
    t = new QTimer(this);
    connect(t, &QTimer::timeout, this, slot);
  };
  timer(calibrateTimer, &qtTandrelTest::updateCorvoTablaCalib);
  timer(readEncoderTimer, &qtTandrelTest::updateReadEncoderTab);
  timer(calibrationDetailsTimer, &qtTandrelTest::updateCalibrationData);
  timer(temperatureTimer, &qtTandrelTest::monitorTemperature);
  connect(temperatureTimer, &QTimer::timeout, this, &qtTandrelTest::updateForceDisplay);
  timer(forcePassTimer, &qtTandrelTest::checkForcePass);
  timer(cycleAmpsTimer, &qtTandrelTest::onCycleAmpsTab);
  timer(frictionTimer, &qtTandrelTest::runFrictionTest);
  timer(capstanRefTimer, &qtTandrelTest::runCapstanTest_ref);
  timer(capstanVerifyTimer, &qtTandrelTest::runCapstanTest_verify);
  timer(boxProgressTimer, &qtTandrelTest::forceProgressUpdate);
  timer(rateTimer, &qtTandrelTest::updateServoLoopRateProgress);
  // One interval's sample count is read as the rate in Hz: a coarse timer, which may fire 5 %
  // early or late to share wake-ups, would make a 1000 Hz loop look like 950 or 1050.
  rateTimer->setTimerType(Qt::PreciseTimer);
  timer(motorTemperatureTimer, &qtTandrelTest::getMotorTemperature);
  timer(gimbalTraceTimer, &qtTandrelTest::runGimbalEncoderTest);
  createRenderers();
  setupPerformancePages();
  errorTimer = new QTimer(this);
  connect(errorTimer, &QTimer::timeout, this, &qtTandrelTest::displayError);
  errorTimer->start(kErrorLogMs);
  connect(ui.listWidget, &QListWidget::currentItemChanged, this, &qtTandrelTest::changePage);

  // The chart scenes of the Servoloop and Performance Testing pages.
  temperatureScene = new QGraphicsScene(this);
  temperatureScene->setSceneRect(ui.graphicsView_3->rect());
  ui.graphicsView_3->setScene(temperatureScene);
  frictionScene = new QGraphicsScene(this);
  frictionScene->setSceneRect(ui.friction_plot->rect());
  ui.friction_plot->setScene(frictionScene);
  histogramScene = new QGraphicsScene(this);
  histogramScene->setSceneRect(ui.graphicsView->rect());
  drawHistogramReference();
  ui.graphicsView->setScene(histogramScene);
  ui.graphicsView->setRenderHint(QPainter::Antialiasing);
  ui.graphicsView->setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
  ui.graphicsView->setBackgroundBrush(Qt::black);
  ui.graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui.graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui.graphicsView->show();

  servo.rate.Reset();
  resetToModePage();
  createTestSummary();
}

qtTandrelTest::~qtTandrelTest() {
  QCoreApplication::instance()->removeEventFilter(this);
  // Stop every page timer first: none may reach the device once it is closed.
  for (QTimer* t : findChildren<QTimer*>()) t->stop();
  const int handle = deviceHandle;
  if (handle >= 0) requestDeviceAction({testapp::DeviceAction::kDisableForces});
  stopDeviceServoLoop();
  if (handle >= 0) {
    disable_tandrel(handle);
    if (lastOpenedHandle == handle) lastOpenedHandle = -1;
  }
  deviceHandle = -1;
  destroyServoLoop();
  for (CTandrelDevice*& profile : profiles) {
    delete profile;
    profile = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Servo loop and device changes

int qtTandrelTest::startDeviceServoLoop() {
  setPostServoCallback(&testapp::servoStopped, &servo);
  int result = startServoLoop(&testapp::servoCallback, &servo);
  // A loop that could not be made when the window opened (its lock file could not be opened) is
  // made now: the user may have mended the cause since.
  if (result == kServoLoopNotCreated && createServoLoop() == 0)
    result = startServoLoop(&testapp::servoCallback, &servo);
  servoLoopRunning = result >= 0;
  return result;
}

QString qtTandrelTest::servoLoopLockProblem() {
  platform::NamedMutexFailure failure;
  if (platform::NamedMutex::Open("ServoLoop", &failure) != nullptr) return {};
  return QStringLiteral("The ServoLoop lock %1 cannot be opened: %2")
      .arg(tandrel::gui::DisplayName(failure.path), QString::fromStdString(failure.reason));
}

void qtTandrelTest::stopDeviceServoLoop() {
  if (!servoLoopRunning) return;
  stopServoLoop();  // the post-callback carries out what is still queued
  servoLoopRunning = false;
}

int qtTandrelTest::requestDeviceAction(const testapp::DeviceRequest& request) {
  if (servoLoopRunning && servo.handle == deviceHandle && deviceHandle >= 0) {
    if (servo.mailbox.Post(request)) return testapp::kRequestPending;
    // A full box means the servo thread has stopped taking requests: report it, do not wait.
    formatDeviceError(kTandrelCannotCommunicate);
    return kTandrelCannotCommunicate;
  }
  const int result = testapp::ExecuteDeviceRequest(deviceHandle, request);
  if (request.result != nullptr) request.result->store(result);
  return result;
}

void qtTandrelTest::formatDeviceError(int code) { servo.errors.Record(code); }

// ---------------------------------------------------------------------------------------------
// Navigation and pages

void qtTandrelTest::gotoNextTab() {
  ui.tabWidget->setCurrentIndex(ui.tabWidget->currentIndex() + 1);
  setFocusProxy(ui.tabWidget->currentWidget());
}

void qtTandrelTest::gotoPrevTab() { ui.tabWidget->setCurrentIndex(ui.tabWidget->currentIndex() - 1); }

QList<qtTandrelTest::Page> qtTandrelTest::modePages(bool fromCalibrate) const {
  QList<Page> pages;
  if (advancedMode) {
    pages = {Page::kSelect, Page::kCalibrate, Page::kPerformanceTesting};
  } else if (manufacturingMode) {
    pages = {Page::kSelect,    Page::kCalibrate,  Page::kReadEncoder,  Page::kCalibrationDetails,
             Page::kCycleAmps, Page::kTestForces, Page::kTestFriction, Page::kTestCapstan,
             Page::kBoxTest,   Page::kServoloop,  Page::kSummary};
    if (encoderCheckMode) pages.insert(pages.indexOf(Page::kCycleAmps), Page::kEncoderTest);
  } else {
    pages = {Page::kSelect,     Page::kCalibrate, Page::kReadEncoder, Page::kCycleAmps,
             Page::kTestForces, Page::kBoxTest,   Page::kServoloop};
  }
  if (fromCalibrate) pages.removeAll(Page::kSelect);
  return pages;
}

void qtTandrelTest::removePagesAfter(int index) {
  while (ui.tabWidget->count() > index + 1) ui.tabWidget->removeTab(ui.tabWidget->count() - 1);
}

void qtTandrelTest::appendPages(const QList<Page>& pages, bool withIcons) {
  for (Page p : pages) {
    const int n = static_cast<int>(p);
    QWidget* page = pageWidget(p);
    const int present = ui.tabWidget->indexOf(page);
    if (present >= 0) ui.tabWidget->removeTab(present);
    // A missing picture file leaves the icon empty.
    const QIcon icon =
        withIcons && kPages[n].icon != nullptr && QFile::exists(QString::fromLatin1(kPages[n].icon))
            ? QIcon(QString::fromLatin1(kPages[n].icon))
            : QIcon();
    const int index = ui.tabWidget->addTab(page, icon, QString::fromLatin1(kPages[n].title));
    ui.tabWidget->setTabToolTip(index, pageToolTips[n]);
  }
}

std::optional<qtTandrelTest::Page> qtTandrelTest::pageAt(int index) const {
  QWidget* const widget = ui.tabWidget->widget(index);
  if (widget == nullptr) return std::nullopt;
  for (int n = 0; n < kPageCount; ++n) {
    if (pageWidget(static_cast<Page>(n)) == widget) return static_cast<Page>(n);
  }
  return std::nullopt;
}

QWidget* qtTandrelTest::pageWidget(Page page) const {
  QWidget* const pages[kPageCount] = {ui.tab_0,  ui.tab_1,  ui.tab_2,  ui.tab_3, ui.tab_4,  ui.tab_5,
                                      ui.tab_6,  ui.tab_7,  ui.tab_8,  ui.tab_9, ui.tab_10, ui.tab_11,
                                      ui.tab_12, ui.tab_13, ui.tab_14, ui.tab_15};
  return pages[static_cast<int>(page)];
}

void qtTandrelTest::rebuildTestTabs() {
  removePagesAfter(0);
  appendPages(modePages(false), !advancedMode);
  ui.servolooprateGroup->setVisible(advancedMode);
}

void qtTandrelTest::insertModeTabs() {
  if (advancedMode) return;
  const int select = ui.tabWidget->indexOf(ui.tab_1);
  if (select < 0) return;
  removePagesAfter(select);
  appendPages(modePages(true), true);
  ui.servolooprateGroup->hide();
}

void qtTandrelTest::removeTestTabs() {
  if (advancedMode) return;
  const int select = ui.tabWidget->indexOf(ui.tab_1);
  removePagesAfter(select < 0 ? 0 : select);
}

void qtTandrelTest::resetToModePage() {
  ui.tabWidget->setCurrentWidget(ui.tab_0);
  removePagesAfter(0);
  ui.back_button->setEnabled(false);
  ui.user_radioButton->setChecked(true);
  ui.manuf_password->setEnabled(false);
  ui.passText->setEnabled(false);
  ui.tabWidget->setCurrentWidget(ui.tab_0);
  rebuildTestTabs();
  removeTestTabs();
}

void qtTandrelTest::onTabChange(int index) {
  const int count = ui.tabWidget->count();
  ui.next_button->setEnabled(!(index > count - 2 && index > 1));
  ui.back_button->setEnabled(index >= 1);
  const std::optional<Page> page = pageAt(index);
  const auto is = [&](Page p) { return page == p; };
  const auto stop = [](QTimer* t) {
    if (t->isActive()) t->stop();
  };
  const auto forcesOff = [this] { requestDeviceAction({testapp::DeviceAction::kDisableForces}); };

  if (is(Page::kSelect)) {
    if (OnSelChangeTANDReL() < 0) {
      removeTestTabs();
      ui.error_browser->append(QStringLiteral("Selected Tandrel cannot be initialized !"));
    } else {
      armViewTimer->start(kArmViewMs);
      insertModeTabs();
    }
  } else {
    stop(armViewTimer);
  }

  if (is(Page::kCalibrate)) {
    ui.calibrate_textbrowser1->clear();
    ui.calibrate_textbrowser2->clear();
    if (deviceOpen()) {
      setupCalibratePage();
      calibrateTimer->start(kCalibrateMs);
    }
  } else {
    stop(calibrateTimer);
  }

  if (is(Page::kReadEncoder)) {
    if (deviceOpen()) {
      showExpectedEncoderRanges();
      ui.encoderStatus_select->setVisible(manufacturingMode);
      ui.gimbalStatus_select->setVisible(manufacturingMode);
      ui.switchStatus_select->setVisible(manufacturingMode);
      setupReadEncoderPage();
    }
  } else {
    stop(readEncoderTimer);
  }

  if (manufacturingMode) {
    if (is(Page::kCalibrationDetails)) {
      if (deviceOpen()) enterCalibrationDetailsPage();
    } else if (calibrationDetailsTimer->isActive()) {
      checkFlagAndGapWidths();
      calibrationDetailsTimer->stop();
    }
  }

  if (manufacturingMode && encoderCheckMode) {
    if (is(Page::kEncoderTest)) {
      if (deviceOpen()) {
        ui.runEncoderTest_button->setEnabled(true);
        ui.runGimbalEncoderTest_button->setEnabled(true);
        ui.stopEncoderTest_button->setEnabled(false);
        ui.stopGimbalEncoderTest_button->setEnabled(false);
        setupEncoderTestParameters();
      }
    } else {
      servo.flags.encoderTestActive.store(false);
    }
  }

  if (is(Page::kCycleAmps)) {
    if (deviceOpen()) {
      ui.cycleAmps_textBox->clear();
      ui.amp_status_button->setText(testapp::OffText());
      ui.amp_status_button->setStyleSheet(testapp::RedStyle());
      ui.device_fault_button->setText(testapp::NoVerdictText());
      ui.device_fault_button->setStyleSheet(QString());
      resetCycleAmpsState();
      cycleAmpsTimer->start(testapp::AmplifierCycler::kCyclePeriodMs);
    }
  } else if (cycleAmpsTimer->isActive()) {
    forcesOff();
    cycleAmpsTimer->stop();
  }

  servo.flags.testForcesCurrent.store(is(Page::kTestForces));
  if (is(Page::kTestForces)) {
    if (deviceOpen()) {
      ui.forceTest_userSelect->setVisible(manufacturingMode);
      ui.forceTest_browser->hide();
      setupTestForcesPage();
    }
  } else {
    if (temperatureTimer->isActive()) {
      forcesOff();
      temperatureTimer->stop();
    }
    stop(forcePassTimer);
  }

  leaveTestPages(page);
  if (manufacturingMode && is(Page::kTestFriction) && deviceOpen()) setupFrictionTest();
  if (manufacturingMode && is(Page::kTestCapstan) && deviceOpen()) setupCapstanTest();

  if (is(Page::kBoxTest)) {
    if (deviceOpen()) enterBoxTest();
  } else {
    leaveBoxTest();
  }

  if (is(Page::kServoloop) && deviceOpen()) {
    ui.servoLoopUpdate_box->setText(QStringLiteral(
        "Press 'START' to begin performance checking of Haptic Update Rate running @ 1000 Hz on this PC"));
    servo.flags.rateActive.store(false);
  }

  if (is(Page::kSummary) && deviceOpen()) writeTestReport();

  if (is(Page::kPerformanceTesting)) {
    if (deviceOpen()) {
      ui.gain_slider->setValue(0);
      // Its sub-page's field was ended when the page was left: the sub-page shown starts again.
      changePage(ui.listWidget->currentItem(), nullptr);
    }
  } else {
    endPerformanceCommands();
    // Its readouts, record and processor load run only while the page is shown.
    if (workspaceTimer != nullptr && workspaceTimer->isActive()) stopWorkspaceRecord();
    if (resolutionTimer != nullptr && resolutionTimer->isActive()) stopResolutionTest();
    if (motorTemperatureTimer->isActive()) stopLinePlot();
    if (processorTimers[0] != nullptr && processorTimers[0]->isActive()) releaseProcessor();
  }
  // A rate measurement ends with the page that started it.
  if (ratePage.has_value() && !is(*ratePage)) endRateMeasurement();

  // The servo callback carries the requests out in order: the page that drives the motors
  // switches them on after every other page's exit has switched them off.
  if (is(Page::kTestForces) && deviceOpen()) requestDeviceAction({testapp::DeviceAction::kEnableForces});
}

void qtTandrelTest::enterBoxTest() {
  if (manufacturingMode) {
    ui.textBrowser_8->setText(
        chosenModelType() == kModelTabla
            ? QStringLiteral(
                  "To tension cables: break out 3 times from bottom face, then 3 times from right face, "
                  "then 3 times from inner face.")
            : QStringLiteral(
                  "Breakout through each wall 3 times to pass the test. including the hidden front wall. "));
    ui.boxTest_status->show();
  } else {
    ui.textBrowser_8->setText(QStringLiteral(
        "Slowly move the cursor and feel all the faces and edges of the box using the Tandrel ."));
    ui.boxTest_status->hide();
  }
  servo.flags.boxActive.store(true);
  attachBoxView();
  boxProgressTimer->start(kBoxProgressMs);
}

void qtTandrelTest::leaveBoxTest() {
  servo.flags.boxActive.store(false);
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
  if (boxProgressTimer->isActive()) boxProgressTimer->stop();
  detachBoxView();
}

// ---------------------------------------------------------------------------------------------
// Modes

void qtTandrelTest::setModeStatusLine(const QString& line) { ui.mode_status->appendPlainText(line); }

void qtTandrelTest::onTestModeSelection() {
  if (!ui.manuf_radioButton->isChecked()) {
    ui.manuf_password->clear();
    ui.manuf_password->setEnabled(false);
    ui.passText->setEnabled(false);
  } else {
    ui.manuf_password->setEnabled(true);
    ui.passText->setEnabled(true);
    const std::optional<std::string> variable = platform::GetEnvironment("KVX_MANUFACTURING");
    if (testapp::ShouldInsertManufacturingCode(accessCodes, ui.manuf_password->text().toStdString(),
                                               variable.has_value() && !variable->empty())) {
      ui.manuf_password->insert(QString::fromStdString(accessCodes.manufacturing));
    }
  }
  const testapp::ModeChoice choice = testapp::ChooseMode(accessCodes, ui.manuf_radioButton->isChecked(),
                                                         ui.manuf_password->text().toStdString(),
                                                         {manufacturingMode, encoderCheckMode, advancedMode});
  if (choice.clearStatus) ui.mode_status->clear();
  ui.next_button->setEnabled(choice.nextEnabled);
  for (const std::string& line : choice.messages) setModeStatusLine(QString::fromStdString(line));
  if (choice.setManufacturingVariable) {
    setModeStatusLine(qputenv("KVX_MANUFACTURING", "1")
                          ? QStringLiteral("Entering Manufacturing mode!")
                          : QStringLiteral("Could not set KVX_MANUFACTURING variable."));
  }
  manufacturingMode = choice.flags.manufacturing;
  encoderCheckMode = choice.flags.encoderCheck;
  advancedMode = choice.flags.advanced;
  servo.manufacturingMode.store(manufacturingMode);

  rebuildTestTabs();
  removeTestTabs();
}

bool qtTandrelTest::eventFilter(QObject* watched, QEvent* event) {
  if (takeCalibrateSpace(watched, event)) return true;
  if (watched == ui.manuf_password && event->type() == QEvent::FocusOut) ui.mode_status->clear();
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Devices

void qtTandrelTest::fillDeviceList() {
  profileCount = configList.EnumerateConfigs(profiles);
  if (profileCount <= 0) return;
  // Filling the list opens nothing: the selection change reaches no slot here.
  const QSignalBlocker blocker(ui.m_cmbTANDReL);
  for (int i = 0; i < profileCount; ++i) {
    // A record whose file cannot be read is left out; its entry carries the record's place, so
    // later entries still name their own record.
    if (profiles[i] != nullptr && profiles[i]->ReadConfig()) {
      ui.m_cmbTANDReL->addItem(QString::fromUtf8(profiles[i]->name), i);
    }
  }
  ui.m_cmbTANDReL->setCurrentIndex(0);
  updateName();
}

CTandrelDevice* qtTandrelTest::chosenProfile() const {
  const QVariant slot = ui.m_cmbTANDReL->currentData();
  if (!slot.isValid()) return nullptr;
  const int i = slot.toInt();
  return i >= 0 && i < profileCount ? profiles[i] : nullptr;
}

int32_t qtTandrelTest::chosenModelType() const {
  const CTandrelDevice* profile = chosenProfile();
  return profile != nullptr ? profile->ModelType : kModelNone;
}

void qtTandrelTest::showDriverVersion() {
  ui.version_label->setText(QString::fromLatin1(get_library_version(0)));
}

void qtTandrelTest::applyServoRate(int rate) {
  const int result = setServoLoopRate(rate);
  if (result == 0) {
    servoRate = rate;
    return;
  }
  const int inForce = getTandrelTimer().getTimerRate();
  setModeStatusLine(QStringLiteral("The servo loop rate %1 Hz was refused (%2); the loop runs at %3 Hz.")
                        .arg(rate)
                        .arg(result)
                        .arg(inForce));
  if (inForce > 0) servoRate = inForce;
}

void qtTandrelTest::endServoModes() {
  // The page exits first, while the old device still takes their forces-off requests.
  leaveTestPages(Page::kSelect);
  leaveBoxTest();
  endPerformanceCommands();
  endRateMeasurement();
  testapp::ServoFlags& f = servo.flags;
  for (std::atomic<bool>* flag :
       {&f.pinchActive, &f.boxActive, &f.passivityActive, &f.filtersActive, &f.frictionActive,
        &f.capstanRefActive, &f.capstanVerifyActive, &f.rateActive, &f.encoderTestActive, &f.perfForcesActive,
        &f.frictionPerfActive, &f.testForcesCurrent}) {
    flag->store(false);
  }
  servo.motorVoltages.Fill(0.0f);
  servo.motorDacOut.Fill(0.0f);
}

int qtTandrelTest::OnSelChangeTANDReL() {
  const QString name = ui.m_cmbTANDReL->currentText().trimmed();
  endServoModes();
  ui.textBrowser->clear();
  // What the page shows of an arm belongs to the one opened now, or is empty when none opens.
  identity = DeviceIdentity{};
  forgetCalibrationProgress();
  serialText.clear();
  hardwareRevText.clear();
  ui.hardwareSerial_lineedit->clear();
  ui.hardwareSerial_label->clear();
  ui.tandrelModel_lineedit->clear();
  ui.hardwareRev_label->clear();
  deviceHandle = -1;
  servoLoopRefused = false;
  const bool hadDevice = lastOpenedHandle >= 0;
  if (hadDevice) {
    ui.textBrowser->append(QStringLiteral("Changing selected Tandrel now..."));
    stopDeviceServoLoop();
    disable_tandrel(lastOpenedHandle);
    lastOpenedHandle = -1;  // closed: nothing may be called on it again
    servo.handle = -1;
    ui.textBrowser->clear();
  }

  CTandrelDevice* profile = chosenProfile();
  if (profile != nullptr && name == QString::fromUtf8(profile->name)) {
    // The record's own bytes name its file, whatever the text made of them. The library reads
    // that file as it opens the device, so the record is read again too: the pages, the servo
    // callback and the report follow the arm opened, not the file as it was at start-up.
    const bool reread = RereadRecord(*profile);
    const int handle = reread ? init_tandrel(profile->name) : kTandrelNotConfigured;
    if (handle < 0) {
      ui.textBrowser->append(QStringLiteral("Tandrel initialization problem..."));
      ui.textBrowser->append(QStringLiteral("Please check the Tandrel connections.."));
      ui.textBrowser->append(QStringLiteral("Also check if your Tandrel Configuration is correct"));
      return handle;
    }
    ui.textBrowser->append(QStringLiteral("Tandrel initialization OK..."));
    deviceHandle = handle;
    // The loop is stopped: the rate and the device's identity are read now, not from the
    // window thread while the servo thread drives the device.
    if (servoRate > 0) applyServoRate(servoRate);
    identity = DeviceIdentity{};
    identity.serial = QString::fromLatin1(get_hardware_serial_number(handle));
    identity.model = QString::fromLatin1(get_tandrel_model_type(handle));
    identity.hardwareRev = get_hardware_rev(handle);
    // A parallel-port arm tells its revision in its input image, which holds nothing until the
    // first exchange: one update first, so the limits and home rule follow the real revision.
    // (On IEEE 1394 it comes from the firmware's registers and an update would read no frame.)
    if (identity.hardwareRev == 0 && (profile->CardType == kCardEPP || profile->CardType == kCardDoubleEPP)) {
      update_tandrel(handle);
      identity.hardwareRev = get_hardware_rev(handle);
    }
    identity.gimbal = tandrel_check_for_gimbal(handle);
    identity.pinch = tandrel_check_for_pinch(handle);
    identity.pinchKind = tandrel_which_pinch(handle);
    identity.resetSupported = is_tandrel_reset_supported(handle);
    identity.calibrationSupported = is_calibration_supported(handle);
    servo.handle = handle;
    servo.modelType = profile->ModelType;
    servo.highForce = profile->HighForce;
    servo.manufacturingMode.store(manufacturingMode);
    centreForceSliders();
    const int started = startDeviceServoLoop();
    if (started < 0) {
      // The loop, not the connection, is at fault: the page and the error log say which, and
      // name the lock file when that is what cannot be opened.
      const QString lockProblem = servoLoopLockProblem();
      ui.textBrowser->append(kServoLoopStartError + QLatin1Char('\n'));
      if (!lockProblem.isEmpty()) ui.textBrowser->append(lockProblem);
      servoLoopRefused = true;
      errorText = testapp::FormatErrorLine(QDateTime::currentDateTime(),
                                           lockProblem.isEmpty()
                                               ? kServoLoopStartError
                                               : kServoLoopStartError + QStringLiteral(": ") + lockProblem);
      ui.error_browser->append(errorText);
      // A device without its loop is closed again, so no later change trips over it.
      disable_tandrel(handle);
      deviceHandle = -1;
      servo.handle = -1;
      return started;
    }
    if (!hadDevice) ui.textBrowser->append(QStringLiteral("Servo Loop started..."));
    ui.glDrawWidget1->show();
    loadTestParameters(testapp::kTablaParameterFile);
    loadManufacturingParameters(testapp::kBrumelParameterFile);
    hardwareRevText = QString::number(identity.hardwareRev);
    ui.hardwareRev_label->setText(hardwareRevText);
    updateSerial(handle);
    lastOpenedHandle = handle;
  }
  // After a successful opening, and when the name matched no record (nothing opened).
  if (manufacturingMode) resetTestResults();
  return 0;
}

void qtTandrelTest::updateSerial(int handle) {
  (void)handle;  // the identity was read when the device was opened
  serialText = identity.serial;
  ui.hardwareSerial_lineedit->setText(serialText);
  ui.hardwareSerial_label->setText(serialText);
  const CTandrelDevice* profile = chosenProfile();
  QString model = identity.model;
  if (profile != nullptr && profile->HighForce == 1) model += QStringLiteral(" (High Force Model)");
  ui.tandrelModel_lineedit->setText(model);
}

void qtTandrelTest::updateServoLoopRate() {
  int rate = kDefaultServoRate;
  if (ui.servo1000->isChecked()) {
    rate = 1000;
  } else if (ui.servo2000->isChecked()) {
    rate = 2000;
  } else if (ui.servo3000->isChecked()) {
    rate = 3000;
  } else if (ui.servo4000->isChecked()) {
    rate = 4000;
  }
  if (!deviceOpen()) {
    servoRate = rate;  // set on the device when one is opened
    return;
  }
  // The rate cannot change under a running loop: stop it, set the rate, start it again.
  const bool wasRunning = servoLoopRunning;
  stopDeviceServoLoop();
  applyServoRate(rate);
  if (wasRunning && startDeviceServoLoop() < 0) formatDeviceError(kTandrelCannotCommunicate);
}

void qtTandrelTest::updateName() { ui.lineEdit_name->update(); }

void qtTandrelTest::onClickTestAnotherDevice() {
  if (QWidget* page = ui.tabWidget->widget(kRetestDisabledPosition)) page->setEnabled(false);
  ui.tab_1->setEnabled(true);
  ui.tabWidget->setCurrentWidget(ui.tab_1);
  ui.next_button->setEnabled(true);
  resetTestResults();
}

void qtTandrelTest::closeTestApplication() { close(); }

// ---------------------------------------------------------------------------------------------
// Error log and clock

void qtTandrelTest::clearErrorBrowser() {
  errorText.clear();
  ui.error_browser->clear();
}

void qtTandrelTest::displayError() {
  testapp::DeviceErrorLog::Entry entry{};
  if (servo.errors.TakeLatest(entry)) {
    errorText = testapp::FormatErrorLine(QDateTime::fromMSecsSinceEpoch(entry.msSinceEpoch),
                                         QString::fromLatin1(testapp::DeviceErrorMessage(entry.code)));
  }
  errorCount = servo.errors.Count();
  // The log repeats the latest line until it is cleared; an empty line adds nothing.
  if (!errorText.isEmpty()) ui.error_browser->append(errorText);
}

void qtTandrelTest::displayDateTime() {
  const QDateTime now = QDateTime::currentDateTime();
  ui.currentDateTime_label->setText(now.toString(kClockFormat));
  // "%f" as the C library prints it in the C locale, whatever the desktop's decimal comma.
  QString passivity;
  for (size_t i = 0; i < 6; ++i) {
    passivity += QString::fromStdString(platform::FormatFixed6(servo.passivityDisplay.Get(i))) +
                 QStringLiteral("  \n");
  }
  passivity +=
      QString::fromStdString(platform::FormatFixed6(servo.passivityGain.load())) + QStringLiteral("  \n");
  ui.passivityTest_browser->setText(passivity);
  if (ui.tabWidget->currentIndex() <= 0) {
    errorText.clear();
    ui.error_browser->clear();
  } else if (!deviceOpen() && !servoLoopRefused) {
    errorText = testapp::FormatErrorLine(now, QString::fromLatin1(testapp::kCommunicationErrorMessage));
    servo.errors.AddCount();
  }
}

// ---------------------------------------------------------------------------------------------
// Parameter files

void qtTandrelTest::loadTestParameters(const char* fileName) {
  std::string refusal;
  testapp::LoadTablaParameters(testapp::kParameterFolder, fileName, identity.hardwareRev, tablaParameters,
                               calibrationLimits, &refusal);
  logParameterFileRefusal(refusal);
}

int qtTandrelTest::loadManufacturingParameters(const char* fileName) {
  (void)fileName;  // always "Configuration Files/BrumelConfig.dat"
  std::string refusal;
  const int result = testapp::LoadBrumelParameters(testapp::kParameterFolder, corvoParameters, &refusal);
  logParameterFileRefusal(refusal);
  return result;
}

void qtTandrelTest::logParameterFileRefusal(const std::string& refusal) {
  if (refusal.empty()) return;
  // One line each, at once: a second refused file must not hide the first. The log then
  // repeats the latest line, as it does a device error.
  errorText = testapp::FormatErrorLine(QDateTime::currentDateTime(), QString::fromStdString(refusal));
  ui.error_browser->append(errorText);
}

// ---------------------------------------------------------------------------------------------
// Results

void qtTandrelTest::createTestSummary() { results = std::make_unique<testapp::TestResultRecord>(); }

void qtTandrelTest::clearRangeTrackers() {
  const testapp::EncoderTrackers unseen;
  const testapp::ForcePassTracker untaken;
  for (int i = 0; i < 6; ++i) {
    encoderMinSeen[i] = unseen.min[i];
    encoderMaxSeen[i] = unseen.max[i];
    dacLabelMin[i] = untaken.labelMin[i];
    dacLabelMax[i] = untaken.labelMax[i];
  }
  for (int i = 0; i < 4; ++i) switchPressCount[i] = switchReleaseCount[i] = 0;
  for (int i = 0; i < 9; ++i) temperatureLast[i] = temperaturePrevious[i] = 0.0f;
  servo.encoderTestCounts.Fill(0);
}

void qtTandrelTest::resetPageTrackers() {
  clearRangeTrackers();
  centreForceSliders();
  servo.passivityDisplay.Fill(0.0f);
  servo.frictionPerfIndex.store(0);
  for (float& s : servo.frictionPerfSamples) s = 0.0f;
}

void qtTandrelTest::resetTestResults() {
  // The whole record, values included, and the flag and gap width results: the next device's
  // report carries nothing of this one, and widths this run never judged are not passed.
  *results = testapp::TestResultRecord{};
  widthResults = testapp::CalibrationWidthResults{};
  QRadioButton* verdicts[] = {
      ui.RB_STYLUS_P, ui.RB_STYLUS_F, ui.RB_SAFETY_P, ui.RB_SAFETY_F, ui.RB_INKWELL_P, ui.RB_INKWELL_F,
      ui.RB_EXTRA_P,  ui.RB_EXTRA_F,  ui.RB_X_P,      ui.RB_X_F,      ui.RB_Y_P,       ui.RB_Y_F,
      ui.RB_Z_P,      ui.RB_Z_F,      ui.RB_GX_P,     ui.RB_GX_F,     ui.RB_GY_P,      ui.RB_GY_F,
      ui.RB_GZ_P,     ui.RB_GZ_F,     ui.RB_FX_P,     ui.RB_FX_F,     ui.RB_FY_P,      ui.RB_FY_F,
      ui.RB_FZ_P,     ui.RB_FZ_F,     ui.RB_FGX_P,    ui.RB_FGX_F,    ui.RB_FGY_P,     ui.RB_FGY_F,
      ui.RB_FGZ_P,    ui.RB_FGZ_F,
  };
  for (QRadioButton* b : verdicts) {
    // An exclusive group keeps its checked button: leave the group for the clear.
    QButtonGroup* group = b->group();
    if (group != nullptr) group->setExclusive(false);
    b->setCheckable(false);
    b->setCheckable(true);
    b->setChecked(false);
    if (group != nullptr) group->setExclusive(true);
  }
  clearRangeTrackers();
  // The box view's touched walls and verdict too, or its next frame would pass the box again.
  boxRenderer->clearWalls();
}
