// The Servoloop and Performance Testing pages. The per-tick work (rate samples, typed commands,
// the friction ramp, the passivity and filters fields) is the servo callback's; these slots
// start and stop it and show what it publishes.
#include <QCheckBox>
#include <QDateTime>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/text.h"
#include "src/device_error_log.h"
#include "src/rate_statistics.h"
#include "src/typed_fields.h"
#include "window/qt_tandrel_haptic_renderer.h"
#include "window/qt_tandrel_test.h"

namespace {

// Starts and stops the servo measurements and typed commands of the performance pages and draws
// what comes back. Slots put values into the shared servo context, raise a flag for the servo
// callback and ask for forces through requestDeviceAction; window timers then bring rate samples,
// positions and temperatures into text boxes and charts. The two rate pages share one timer and
// one histogram scene, and ratePage remembers which of them started the run. changePage ends the
// commands of the sub-page being left, and endPerformanceCommands also zeroes their values.
void ShowChart(QGraphicsView* view, QGraphicsScene* scene, QGraphicsView::ViewportUpdateMode update) {
  view->setScene(scene);
  view->setRenderHint(QPainter::Antialiasing);
  view->setViewportUpdateMode(update);
  view->setBackgroundBrush(Qt::black);
}

// A timer of the window's, made on first use.
QTimer* OwnTimer(QTimer*& timer, qtTandrelTest* window, void (qtTandrelTest::*slot)()) {
  // The pointer is a reference to the window's own member, so the new timer is stored there and a
  // second call finds it. That keeps the slot connected once, and the window, as parent, deletes
  // the timer.
  if (timer == nullptr) {
    timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, slot);
  }
  return timer;
}

// The servo-rate measurement of the Servoloop page and of the Performance Testing page: a new
// one starts from no samples, and its lines go to the page's box.
void StartRateMeasurement(testapp::ServoContext& servo, QTimer* rateTimer, int periodMs, QTextBrowser* box,
                          QPushButton* start, QPushButton* stop) {
  // Reset comes before the flag that starts the sampling; the other way round the first new
  // samples would be thrown away.
  servo.rate.Reset();
  servo.flags.rateActive.store(true);
  rateTimer->start(periodMs);
  box->clear();
  box->setText(QStringLiteral("Start: \n"));
  start->setEnabled(false);
  stop->setEnabled(true);
}

void StopRateMeasurement(testapp::ServoContext& servo, QTimer* rateTimer, QTextBrowser* box,
                         QPushButton* start, QPushButton* stop) {
  // Samples gathered since the last timer tick are not shown: nothing reads them out after this
  // point.
  servo.flags.rateActive.store(false);
  rateTimer->stop();
  box->append(QStringLiteral("Stop: \n"));
  start->setEnabled(true);
  stop->setEnabled(false);
}

QString FormatC(const char* format, ...) {
  // Large enough for the longest line made here: a float printed with %f takes at most 47
  // characters, so three of them with their separators need 145.
  char line[256];
  va_list args;
  va_start(args, format);
  platform::FormatCLocaleV(line, sizeof line, format, args);
  va_end(args);
  return QString::fromLatin1(line);
}

}  // namespace

void qtTandrelTest::setupPerformancePages() {
  // The servo thread touches no widget: the "send force" boxes are mirrored into a flag.
  const auto mirror = [this] {
    // Either box being ticked counts, since the two stand on different sub-pages but steer one
    // flag.
    servo.sendForceChecked.store(ui.sendForce_checkBox->isChecked() || ui.sendForce_checkBox_2->isChecked());
  };
  connect(ui.sendForce_checkBox, &QCheckBox::toggled, this, mirror);
  connect(ui.sendForce_checkBox_2, &QCheckBox::toggled, this, mirror);
  for (int i = 0; i < kProcessorLoadTimers; ++i) {
    auto* t = new QTimer(this);
    // A zero interval makes the timer fire whenever the event loop has nothing else waiting, so
    // the load fills the idle time while the window still gets its events. The timers are only
    // made here; loadProcessor() starts them.
    t->setInterval(0);
    connect(t, &QTimer::timeout, this, &qtTandrelTest::loadCPU);
    processorTimers[i] = t;
  }
  fitListItemsToTheirTexts();
}

// With uniform item sizes the list sizes every item as its last one, the shortest text: each
// item gets the size of the largest, and the list widens (to the left, where the pages stand on
// its right) until that fits beside its scroll bar.
void qtTandrelTest::fitListItemsToTheirTexts() {
  QListWidget* list = ui.listWidget;
  if (list->count() == 0) return;
  // Applies the style and its font first; size hints measured before that could be those of
  // another font.
  list->ensurePolished();
  // The width is that of the widest item. The height starts at 0 and grows to the tallest row in
  // the loop below.
  QSize item(list->sizeHintForColumn(0), 0);
  for (int row = 0; row < list->count(); ++row)
    item.setHeight(std::max(item.height(), list->sizeHintForRow(row)));
  for (int row = 0; row < list->count(); ++row) list->item(row)->setSizeHint(item);
  // The frame takes its width on both sides.
  const int frame = 2 * list->frameWidth();
  // Tells whether a vertical scroll bar will take room. With 10 rows on a 30 pixel grid and a list
  // 290 high with a frame of 2, 300 is more than 288, so the bar's width is added to what is
  // needed.
  const bool scrolls = list->count() * list->gridSize().height() > list->height() - frame;
  const int needed = item.width() + frame + (scrolls ? list->verticalScrollBar()->sizeHint().width() : 0);
  if (needed <= list->width()) return;
  // Limited by the free space on the left, so the list does not leave its parent. If 230 is
  // needed, the width is 180 and x is 40, it grows by 40 to a width of 220 at x 0. The right edge
  // stays put, as x falls by what the width gains.
  const int grow = std::min(needed - list->width(), list->x());
  list->setGeometry(list->x() - grow, list->y(), list->width() + grow, list->height());
}

// ---------------------------------------------------------------------------------------------
// Servo rate statistics and histogram

void qtTandrelTest::startServoLoopRateTest() {
  // A new measurement: samples left from an earlier run do not enter its first interval.
  ratePage = Page::kServoloop;
  // servoRate is used as the timer's period in milliseconds. Zero or a negative value falls back
  // to the default.
  StartRateMeasurement(servo, rateTimer, servoRate > 0 ? servoRate : kDefaultServoRate,
                       ui.servoLoopUpdate_box, ui.hapticRate_startButton, ui.hapticRate_stoptButton);
  // The scene takes the view's own rectangle, so one scene unit is one pixel and y grows downwards
  // from the top.
  histogramScene->setSceneRect(ui.graphicsView->rect());
}

void qtTandrelTest::stopServoLoopRateTest() {
  // An empty ratePage tells endRateMeasurement() that no page has a run to stop.
  ratePage.reset();
  StopRateMeasurement(servo, rateTimer, ui.servoLoopUpdate_box, ui.hapticRate_startButton,
                      ui.hapticRate_stoptButton);
}

void qtTandrelTest::startServoLoopPerformance() {
  ratePage = Page::kPerformanceTesting;
  // This page uses the default period and pays no heed to servoRate.
  StartRateMeasurement(servo, rateTimer, kDefaultServoRate, ui.servoloopText, ui.pushButton_9,
                       ui.pushButton_10);
  histogramScene->setSceneRect(ui.graphicsView_2->rect());
  // Both pages show the same scene, so bars drawn for one are seen on the other too.
  ShowChart(ui.graphicsView_2, histogramScene, QGraphicsView::BoundingRectViewportUpdate);
  ui.graphicsView_2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui.graphicsView_2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void qtTandrelTest::stopServoLoopPerformance() {
  ratePage.reset();
  StopRateMeasurement(servo, rateTimer, ui.servoloopText, ui.pushButton_9, ui.pushButton_10);
}

void qtTandrelTest::endRateMeasurement() {
  // With ratePage empty both comparisons are false, and only the flag and the timer below are
  // dealt with. With a page set, its own stop slot also puts that page's buttons back.
  if (ratePage == Page::kServoloop) {
    stopServoLoopRateTest();
  } else if (ratePage == Page::kPerformanceTesting) {
    stopServoLoopPerformance();
  }
  // The rate branch comes first of the command branches: a flag left set would keep every
  // later page's command from the motors.
  servo.flags.rateActive.store(false);
  rateTimer->stop();
}

void qtTandrelTest::updateServoLoopRateProgress() {
  // Lives on the heap for this one tick and is freed on return.
  auto stats = std::make_unique<testapp::RateStatistics>();
  // Reading also empties the collector, so each tick sums up only the samples since the tick
  // before.
  servo.rate.ReadAndReset(*stats);
  const testapp::RateInterval interval = testapp::SummarizeRateInterval(*stats);
  lastInterval = interval;
  // Must be set before updateHistogram(), which takes the height and colour of the bar from it.
  intervalCount = interval.count;
  rateMean = interval.mean;
  rateVar = interval.variance;
  rateSd = interval.sd;
  const QString text = QString::fromStdString(testapp::RateIntervalText(interval));
  (advancedMode ? ui.servoloopText : ui.servoLoopUpdate_box)->append(text);
  // An interval without a rate gets its line of text but no bar, and does not use up a place in
  // the chart.
  if (!testapp::HasNoRate(interval)) updateHistogram();
}

void qtTandrelTest::drawHistogramReference() {
  // With a view 301 pixels high h is 300, so the green line lies at y 201 and its label at 171.
  // The bars from HistogramBarFor() have to use the same scale for the line to mean anything.
  const int h = ui.graphicsView->height() - 1;
  const int w = ui.graphicsView->width();
  histogramScene->addLine(0, h - 99, 740, h - 99,
                          QPen(Qt::green, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QGraphicsTextItem* label =
      histogramScene->addText(QStringLiteral("1000 Hz"), QFont(QStringLiteral("Arial"), 16));
  label->setDefaultTextColor(Qt::green);
  label->setPos(w / 2, h - 129);
}

void qtTandrelTest::updateHistogram() {
  // Bars run from 0 to kHistogramBars - 1. When the chart is full it starts again at the left
  // edge.
  if (barIndex >= testapp::kHistogramBars) {
    // clear() deletes every item of the scene, the reference line included, so that must be drawn
    // anew.
    histogramScene->clear();
    drawHistogramReference();
    barIndex = 0;
  }
  const testapp::HistogramBar bar = testapp::HistogramBarFor(barIndex, intervalCount);
  const Qt::GlobalColor fill = bar.colour == testapp::BarColour::kGreen    ? Qt::green
                               : bar.colour == testapp::BarColour::kYellow ? Qt::yellow
                                                                           : Qt::red;
  histogramScene->addRect(bar.x, bar.y, bar.width, bar.height,
                          QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin), QBrush(fill));
  ++barIndex;
}

void qtTandrelTest::clearHistogram() {
  histogramScene->clear();
  drawHistogramReference();
  // Without this the next bar would stand in the middle of an empty chart.
  barIndex = 0;
}

// ---------------------------------------------------------------------------------------------
// Performance Testing sub-pages

void qtTandrelTest::changePage(QListWidgetItem* current, QListWidgetItem* previous) {
  // A null current, as when the selection is lost, falls back to the item left; with neither there
  // is nothing to switch to.
  QListWidgetItem* item = current != nullptr ? current : previous;
  if (item == nullptr) return;
  const int row = ui.listWidget->row(item);
  // The list row serves as the index of the stacked widget and is compared with PerformancePage as
  // well, so the three orders must agree.
  ui.stackedWidget->setCurrentIndex(row);
  const auto is = [row](PerformancePage p) { return row == static_cast<int>(p); };
  const auto forcesOff = [this] { requestDeviceAction({testapp::DeviceAction::kDisableForces}); };
  // Every sub-page change switches the forces off: the typed commands and the friction ramp,
  // whose branches would switch them on again at the next tick, end with it.
  servo.flags.perfForcesActive.store(false);
  servo.flags.frictionPerfActive.store(false);

  if (is(PerformancePage::kPassivity)) {
    // The renderer is given its mode and activated before the flag goes up, so the callback does
    // not meet it half prepared.
    passivityRenderer->setMode(deviceHandle, qtTandrelHapticRenderer::kSphere);
    passivityRenderer->activate(false);
    servo.flags.passivityActive.store(true);
  } else {
    servo.flags.passivityActive.store(false);
    forcesOff();
    ui.gain_slider->setValue(0);
    // Only a renderer that has run has walls to put back.
    if (passivityRenderer->isRunning()) passivityRenderer->resetWalls();
  }

  if (is(PerformancePage::kForce)) {
    // This timer runs on the force page alone, and a check further down uses that to recognise the
    // page.
    temperatureTimer->start(kTemperatureMs);
  } else if (temperatureTimer->isActive()) {
    temperatureTimer->stop();
  }

  if (is(PerformancePage::kMotorTemperature)) {
    startMotorTempTest();
  } else {
    if (motorTemperatureTimer->isActive()) motorTemperatureTimer->stop();
    // With plotFlag down command_motor_dac() reads the fields of the force page again. The chart
    // is wiped too, so the curve is lost when the page is left.
    plotFlag = false;
    temperatureScene->clear();
  }

  // True just when the force page has been entered, as the timer was stopped for any other. The
  // page thus opens with zero commands and its fields reset.
  if (temperatureTimer->isActive()) {
    clear_dac_value();
    clearForces();
  }
  // The readout does not outlive a change of sub-page, whichever page comes next.
  if (resolutionTimer != nullptr && resolutionTimer->isActive()) stopResolutionTest();

  if (is(PerformancePage::kFilters)) {
    filtersRenderer->setMode(deviceHandle, qtTandrelHapticRenderer::kArrows);
    filtersRenderer->activate(false);
    boxProgressTimer->start(kBoxProgressMs);
    servo.flags.filtersActive.store(true);
  } else {
    servo.flags.filtersActive.store(false);
    // Passivity and filters cannot both be the current page, so at least one of the two else
    // branches runs and the forces are switched off at every change.
    forcesOff();
    if (filtersRenderer->isRunning()) {
      filtersRenderer->resetWalls();
      boxProgressTimer->stop();
    }
  }
}

void qtTandrelTest::endPerformanceCommands() {
  // The flags first: the forces-off request runs at the start of a tick whose branch then finds
  // none of them set.
  servo.flags.perfForcesActive.store(false);
  servo.flags.frictionPerfActive.store(false);
  servo.flags.passivityActive.store(false);
  servo.flags.filtersActive.store(false);
  // Both kinds of command are zeroed, so a later start cannot send what was typed before.
  servo.perfForceValues.Fill(0.0f);
  servo.perfDacValues.Fill(0);
  ui.gain_slider->setValue(0);
  // Stored directly as well, because a slider already at 0 sends no change signal when set to 0.
  servo.passivityGain.store(0.0f);
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
}

void qtTandrelTest::onPassivitySliderChange(int value) {
  // Maps the slider to a tenth of its value: 25 gives a gain of 2.5 and 100 gives 10.
  servo.passivityGain.store(static_cast<float>(value) * 10.0f / 100.0f);
}

// Resolution readout.

void qtTandrelTest::startResolutionTest() {
  // Ten milliseconds between readings, on a timer that is made at the first start.
  OwnTimer(resolutionTimer, this, &qtTandrelTest::updatePositionForResolutionTest)->start(10);
  ui.pushButton_13->setEnabled(false);
  ui.pushButton_14->setEnabled(true);
}

void qtTandrelTest::updatePositionForResolutionTest() {
  // Refreshed once, so the counts and the positions below are read after the same refresh.
  freshSnapshot();
  const testapp::DeviceSnapshot& s = servo.snapshot;
  ui.label_74->setNum(static_cast<int>(s.encoders.Get(0)));
  ui.label_75->setNum(static_cast<int>(s.encoders.Get(1)));
  ui.label_76->setNum(static_cast<int>(s.encoders.Get(2)));
  ui.label_81->setNum(static_cast<double>(s.position.Get(0)));
  ui.label_83->setNum(static_cast<double>(s.position.Get(1)));
  ui.label_85->setNum(static_cast<double>(s.position.Get(2)));
}

void qtTandrelTest::stopResolutionTest() {
  // May be called before any start, when the timer does not exist yet.
  if (resolutionTimer != nullptr) resolutionTimer->stop();
  ui.pushButton_13->setEnabled(true);
  ui.pushButton_14->setEnabled(false);
  for (QLabel* l : {ui.label_74, ui.label_75, ui.label_76, ui.label_81, ui.label_83, ui.label_85})
    l->setNum(0);
}

// Workspace record.

void qtTandrelTest::startWorkspaceRecord() {
  // One millisecond, which asks for up to a thousand lines a second in the text box.
  OwnTimer(workspaceTimer, this, &qtTandrelTest::recordWorkspace)->start(1);
  ui.startRecord->setEnabled(false);
  ui.stopRecord->setEnabled(true);
}

void qtTandrelTest::recordWorkspace() {
  freshSnapshot();
  const testapp::DeviceSnapshot& s = servo.snapshot;
  ui.textBrowser_2->append(FormatC("%f \t%f \t%f", static_cast<double>(s.position.Get(0)),
                                   static_cast<double>(s.position.Get(1)),
                                   static_cast<double>(s.position.Get(2))));
}

void qtTandrelTest::stopWorkspaceRecord() {
  if (workspaceTimer != nullptr) workspaceTimer->stop();
  ui.startRecord->setEnabled(true);
  ui.stopRecord->setEnabled(false);
}

// Typed force and DAC commands.

void qtTandrelTest::command_motor_dac() {
  QLineEdit* fields[3] = {ui.cforce_1, ui.cforce_2, ui.cforce_3};
  QLabel* names[3] = {ui.label_100, ui.label_101, ui.label_102};
  QCheckBox* asForces = ui.sendForce_checkBox_2;
  // plotFlag is up while the temperature page is shown. That page has its own fields, labels and
  // check box, and all of them have to be swapped together, or a refusal would name the wrong
  // field.
  if (plotFlag) {
    fields[0] = ui.motor_dac_1;
    fields[1] = ui.motor_dac_2;
    fields[2] = ui.motor_dac_3;
    names[0] = ui.label_110;
    names[1] = ui.label_111;
    names[2] = ui.label_112;
    asForces = ui.sendForce_checkBox;
  }
  // The values go in before the flag that makes the callback send them; a field that is no
  // number leaves the command as it was.
  if (asForces->isChecked()) {
    float forces[3];
    // The fields are read into a local array first, so a bad third field does not leave two new
    // forces beside an old one.
    if (!readForceFields(fields, names, forces)) return;
    for (int i = 0; i < 3; ++i) servo.perfForceValues.Set(i, forces[i]);
    // There are fields for three axes only; the other three are set to zero, so nothing older
    // stays in them.
    for (int i = 3; i < 6; ++i) servo.perfForceValues.Set(i, 0.0f);
  } else {
    int32_t dac[3];
    for (int i = 0; i < 3; ++i) {
      // Kept in a variable because the string_view below only points into its bytes.
      const QByteArray text = fields[i]->text().toUtf8();
      const std::optional<int32_t> value =
          testapp::ParseDacField(std::string_view(text.constData(), text.size()));
      if (!value) {
        refuseTypedField(names[i]->text(), fields[i]->text(), QStringLiteral("a whole number, as in -300"));
        return;
      }
      dac[i] = *value;
    }
    // Reached once the three fields have parsed, so the command changes as a whole or not at all.
    for (int i = 0; i < 3; ++i) servo.perfDacValues.Set(i, dac[i]);
  }
  servo.flags.perfForcesActive.store(true);
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
}

// Fills forces as it goes and stops at the first bad field, which it reports. After a false the
// array may be partly written, so callers must drop it, as both do by returning.
bool qtTandrelTest::readForceFields(QLineEdit* const fields[3], QLabel* const names[3], float forces[3]) {
  for (int i = 0; i < 3; ++i) {
    const QByteArray text = fields[i]->text().toUtf8();
    const std::optional<float> value =
        testapp::ParseForceField(std::string_view(text.constData(), text.size()));
    if (!value) {
      refuseTypedField(names[i]->text(), fields[i]->text(),
                       QStringLiteral("a number with a decimal point, as in 1.5"));
      return false;
    }
    forces[i] = *value;
  }
  return true;
}

// Told in the error log, at once, as a refused parameter file is.
void qtTandrelTest::refuseTypedField(const QString& name, const QString& text, const QString& expected) {
  // The arg() call takes the three texts at once and replaces them in one pass. A typed "%3" is
  // therefore shown as it stands, which chained calls would replace.
  errorText = testapp::FormatErrorLine(
      QDateTime::currentDateTime(),
      QStringLiteral("%1: \"%2\" is not %3; the command was not changed.").arg(name, text, expected));
  ui.error_browser->append(errorText);
}

void qtTandrelTest::clear_dac_value() {
  // Clears forces and DAC values alike, as the check box decides which of the two was typed last.
  servo.perfForceValues.Fill(0.0f);
  servo.perfDacValues.Fill(0);
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
  // The fields show the zero command now in force; the text last typed would suggest otherwise.
  for (QLineEdit* f : {ui.motor_dac_1, ui.motor_dac_2, ui.motor_dac_3}) f->setText(QStringLiteral("0"));
  servo.flags.perfForcesActive.store(false);
}

void qtTandrelTest::commandForces() {
  QLineEdit* const fields[3] = {ui.cforce_1, ui.cforce_2, ui.cforce_3};
  QLabel* const names[3] = {ui.label_100, ui.label_101, ui.label_102};
  float forces[3];
  // A refused field ends the slot before anything is stored, so a command already running goes on
  // unchanged.
  if (!readForceFields(fields, names, forces)) return;
  // Always stored as forces: this slot does not look at the check box that command_motor_dac()
  // obeys.
  for (int i = 0; i < 3; ++i) servo.perfForceValues.Set(i, forces[i]);
  for (int i = 3; i < 6; ++i) servo.perfForceValues.Set(i, 0.0f);
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  // Raised last, once the six values are in place.
  servo.flags.perfForcesActive.store(true);
}

void qtTandrelTest::clearForces() {
  // Leaves the DAC values alone; clear_dac_value() is the one that zeroes both.
  servo.perfForceValues.Fill(0.0f);
  for (QLineEdit* f : {ui.cforce_1, ui.cforce_2, ui.cforce_3}) f->setText(QStringLiteral("0.0"));
  servo.flags.perfForcesActive.store(false);
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
}

// Friction ramp.

void qtTandrelTest::startFrictionPerformanceTest() {
  // The ramp's state is the callback's while the flag is set: reset it before.
  for (int32_t& d : servo.frictionPerfDac) d = 0;
  servo.frictionPerfRamp = 0.0f;
  // The release store publishes the resets above to a thread that reads the index with acquire.
  // From 0 on, the new run writes over the old samples.
  servo.frictionPerfIndex.store(0, std::memory_order_release);
  servo.flags.frictionPerfActive.store(true);
  freshSnapshot();
  // The counts at which this run begins, taken from the snapshot just refreshed.
  for (int i = 0; i < 3; ++i) frictionStartCounts[i] = servo.snapshot.encoders.Get(i);
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  for (QLabel* l : {ui.label_88, ui.label_89, ui.label_90, ui.label_97, ui.label_98, ui.label_99}) l->clear();
}

void qtTandrelTest::stopFrictionPerformanceTest() {
  // Lowered first, so the ramp has been told to end before its samples are read below.
  servo.flags.frictionPerfActive.store(false);
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
  for (int32_t& c : frictionStartCounts) c = 0;
  ShowChart(ui.friction_plot, frictionScene, QGraphicsView::SmartViewportUpdate);
  // This run's samples only: the ones past its last index belong to earlier runs.
  const int stored = servo.frictionPerfIndex.load(std::memory_order_acquire);
  const QPen pen(Qt::magenta, 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // Draws every third sample. The second bound keeps the loop inside the sample array even if the
  // index has run past it.
  for (int i = 0; i < stored && i < testapp::kFrictionPerfCapacity; i += 3) {
    // The chart's zero is at y 300 and one unit is 1000 pixels high, so a sample of 0.1 lands at y
    // 200.
    const double y = 300.0 - 1000.0 * static_cast<double>(servo.frictionPerfSamples[i]);
    // Start and end are the same point; the pen's round cap makes a dot of it.
    frictionLine.setLine(i, y, i, y);
    frictionScene->addLine(frictionLine, pen);
  }
}

// Motor temperature chart.

void qtTandrelTest::startMotorTempTest() {
  ShowChart(ui.graphicsView_3, temperatureScene, QGraphicsView::SmartViewportUpdate);
  ui.graphicsView_3->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ui.graphicsView_3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Removes the grid and curve of an earlier visit, which would otherwise lie under the new one.
  temperatureScene->clear();
  const QFont font(QStringLiteral("Arial"), 10);
  const QPen cyan(Qt::cyan, 0.5);
  const QPen magenta(Qt::magenta, 0.5);
  // Three pixels stand for one degree: the line at y 0 is labelled 100 and the one at y 270 is
  // labelled 10. getMotorTemperature() uses the same scale, so the two must be changed together.
  for (int y = 0; y <= 270; y += 30) {
    temperatureScene->addLine(0, y, 7200, y, cyan);
    QGraphicsTextItem* label = temperatureScene->addText(QString::number((300 - y) / 3), font);
    label->setDefaultTextColor(Qt::white);
    label->setPos(5, y);
  }
  // The label is the x position itself, and the plot moves on by one pixel per tick. It reads as
  // seconds only if kMotorTemperatureMs is one second; the 7200 pixels then cover two hours.
  for (int x = 0; x <= 7170; x += 30) {
    temperatureScene->addLine(x, 0, x, 300, magenta);
    QGraphicsTextItem* label = temperatureScene->addText(QString::number(x), font);
    label->setDefaultTextColor(Qt::white);
    label->setPos(x, 280);
  }
  QGraphicsTextItem* time = temperatureScene->addText(QStringLiteral("Time in seconds"));
  time->setDefaultTextColor(Qt::magenta);
  time->setPos(60, 260);
  QGraphicsTextItem* temp = temperatureScene->addText(QStringLiteral("Temp. in Celcius"));
  temp->setDefaultTextColor(Qt::cyan);
  temp->setPos(30, 30);
  // From here on command_motor_dac() takes its values from the fields of this page.
  plotFlag = true;
}

void qtTandrelTest::startLinePlot() { motorTemperatureTimer->start(kMotorTemperatureMs); }

void qtTandrelTest::stopLinePlot() {
  motorTemperatureTimer->stop();
  // The next plot begins at the left edge again. Lines already drawn stay in the scene.
  tickCount = 0;
}

void qtTandrelTest::getMotorTemperature() {
  // With the servo loop stopped nobody else refreshes the view, so it is published from here.
  // While the loop runs this is skipped.
  if (!servoLoopRunning && deviceOpen()) servo.view.Publish(deviceHandle);
  float windings[6];
  float kind1[6];
  servo.view.temperatureAdvance[0].CopyTo(windings);
  servo.view.temperatureAdvance[1].CopyTo(kind1);
  // Counted up before drawing, so the first piece of the curve stands at x 1.
  ++tickCount;
  const Qt::GlobalColor colours[3] = {Qt::red, Qt::green, Qt::cyan};
  for (int i = 0; i < 3; ++i) {
    // Both ends have the same x, so each tick draws an upright stroke from the last temperature to
    // the new one. A rise from 40 to 41 goes from y 180 to y 177.
    temperatureLines[i].setLine(tickCount, 300.0 - 3.0 * temperaturePrevious[i], tickCount,
                                300.0 - 3.0 * windings[i]);
    // The scene makes its own item from the line, so temperatureLines can be reused at the next
    // tick.
    temperatureScene->addLine(temperatureLines[i], QPen(colours[i], 2));
    // Must follow the drawing, which still needs the old value as its starting point.
    temperaturePrevious[i] = windings[i];
    temperatureLast[i] = windings[i];
  }
  QString line;
  // Three windings and then three values of the other kind make up one row of the log.
  for (int i = 0; i < 3; ++i) line += FormatC("%3.1f  ", static_cast<double>(windings[i]));
  for (int i = 0; i < 3; ++i) line += FormatC("%3.1f  ", static_cast<double>(kind1[i]));
  ui.textBrowser_5->append(line);
}

// Memory and processor load.

void qtTandrelTest::loadMemory() {
  bool ok = false;
  qlonglong bytes = ui.lineEdit_6->text().toLongLong(&ok);
  if (!ok) bytes = 0;  // a field that is not a number counts as 0
  // A refused size leaves the buttons as they are, so another number can be typed and tried.
  if (!memoryLoad.Load(bytes)) {
    ui.servoloopText->append(QStringLiteral("Memory load: %1 bytes is outside 0 to %2 bytes; nothing loaded.")
                                 .arg(ui.lineEdit_6->text())
                                 .arg(testapp::MemoryLoad::kMaxBytes));
    return;
  }
  ui.pushButton_8->setEnabled(false);
  ui.pushButton_12->setEnabled(true);
}

void qtTandrelTest::releaseMemory() {
  memoryLoad.Release();
  ui.pushButton_12->setEnabled(false);
  ui.pushButton_8->setEnabled(true);
}

void qtTandrelTest::loadProcessor() {
  ui.pushButton_7->setEnabled(false);
  ui.pushButton_11->setEnabled(true);
  // Each zero-interval timer adds its own calls to loadCPU(), but they take turns on the window's
  // thread.
  for (QTimer* t : processorTimers) t->start();
}

void qtTandrelTest::releaseProcessor() {
  ui.pushButton_11->setEnabled(false);
  ui.pushButton_7->setEnabled(true);
  // The timers are kept, not deleted, and start again with the next loadProcessor().
  for (QTimer* t : processorTimers) t->stop();
}

// One bounded piece of work per timeout. The window answers only between two calls, so a longer
// piece would make it sluggish.
void qtTandrelTest::loadCPU() { testapp::LoadProcessorOnce(); }
