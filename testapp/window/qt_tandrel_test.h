#pragma once
// The test application's main window: a wizard of tab pages that chooses the mode, opens one
// device with its servo loop, and runs the calibration and hardware tests on it.
#include <QDeadlineTimer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLineF>

#include "devaccess/config_list.h"
#include "src/access_codes.h"
#include "src/memory_load.h"
#include "src/rate_statistics.h"
#include "src/servo_context.h"
#include "src/test_parameters.h"
#include "src/test_results.h"
#include "ui_qtTandrelTest.h"
#include "window/test_pages.h"

class QGraphicsScene;
class QKeyEvent;
class QListWidgetItem;
class QTimer;
class qtTandrelDraw;
class qtTandrelHapticRenderer;

// The identity and fixed facts of the open device, read while its servo loop is stopped (the
// window thread never calls into the device while its loop runs).
struct DeviceIdentity {
  QString serial;
  QString model;
  int hardwareRev = 0;
  int gimbal = 0;                // tandrel_check_for_gimbal
  int pinch = 0;                 // tandrel_check_for_pinch
  int pinchKind = 0;             // tandrel_which_pinch
  int resetSupported = 0;        // is_tandrel_reset_supported
  int calibrationSupported = 0;  // is_calibration_supported
};

class qtTandrelTest : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPageCount = 16;  // the form's pages tab_0 .. tab_15
  // The form's pages by their number N of tab_N.
  enum class Page : int {
    kMode = 0,
    kSelect = 1,
    kCalibrate = 2,
    kReadEncoder = 3,
    kCalibrationDetails = 4,
    kEncoderTest = 5,
    kCycleAmps = 6,
    kTestForces = 7,
    kTestFriction = 8,
    kTestCapstan = 9,
    kBoxTest = 10,
    kServoloop = 11,
    kSummary = 12,
    kDownload = 13,
    kRma = 14,
    kPerformanceTesting = 15,
  };

  // `accessCodesPath`: the settings file with the Mode page's codes, as its bytes; empty: there
  // is none, and only user mode exists.
  explicit qtTandrelTest(QWidget* parent = nullptr, const std::string& accessCodesPath = {});
  ~qtTandrelTest() override;

  // For tests and the page code: the state the servo callback shares.
  testapp::ServoContext& servoContext() { return servo; }
  int openDeviceHandle() const { return deviceHandle; }
  int recordedErrorCount() const { return servo.errors.Count(); }
  const testapp::TestResultRecord& testResults() const { return *results; }
  const testapp::TestParameterBlock& tablaParameterBlock() const { return tablaParameters; }
  const testapp::TestParameterBlock& corvoParameterBlock() const { return corvoParameters; }
  const testapp::CalibrationLimits& calibrationWidthLimits() const { return calibrationLimits; }
  const testapp::CalibrationWidthResults& calibrationWidthResults() const { return widthResults; }
  bool isManufacturingMode() const { return manufacturingMode; }
  bool isEncoderCheckMode() const { return encoderCheckMode; }
  bool isAdvancedMode() const { return advancedMode; }
  int chosenServoRate() const { return servoRate; }
  // The statistics of the last measuring interval shown.
  const testapp::RateInterval& lastRateInterval() const { return lastInterval; }

  // Records a library result code for the error log; any thread.
  void formatDeviceError(int code);
  // A device change (forces, calibration, reset, pinch limits): handed to the servo callback
  // while the loop runs, carried out at once otherwise. Returns the result when carried out at
  // once, testapp::kRequestPending when queued.
  int requestDeviceAction(const testapp::DeviceRequest& request);

 public slots:
  // Shell (navigation, modes, device, error log, clock).
  void gotoNextTab();
  void gotoPrevTab();
  void onTabChange(int index);
  void onTestModeSelection();
  int OnSelChangeTANDReL();
  void updateSerial(int handle);
  void updateServoLoopRate();
  void updateName();
  void clearErrorBrowser();
  void displayError();
  void displayDateTime();
  void onClickTestAnotherDevice();
  void closeTestApplication();

  // Calibrate and Calibration Details pages.
  void onClickCalibrateButton();
  int onClickCalibratePinch();
  void onClickLoseCalibration();
  void onClickUpdateCalibration();
  void updateCorvoTablaCalib();
  void updateCalibrationData();

  // Read Encoder, Cycle Amps and Test Forces pages.
  void updateReadEncoderTab();
  void onCycleAmpsTab();
  void onForceSlidersChange();
  void onClickResetForces();
  void monitorTemperature();
  void updateForceDisplay();
  void checkForcePass();
  void enableAmplifiers();
  void disableAmplifiers();

  // Encoder, friction and capstan tests.
  void initEncoderTest();
  void stopEncoderTest();
  void initGimbalEncoderTest();
  void stopGimbalEncoderTest();
  void runGimbalEncoderTest();
  void onClickStartFrictionTest();
  void onClickStartCapstanTest();
  void onClickVerifyCapstanTest();
  void runFrictionTest();
  void runCapstanTest_ref();
  void runCapstanTest_verify();

  // Arm view and box scene.
  void updateTandrelGraphic();
  void forceProgressUpdate();

  // Servoloop and Performance Testing pages.
  void startServoLoopRateTest();
  void stopServoLoopRateTest();
  void clearHistogram();
  void updateServoLoopRateProgress();
  void getMotorTemperature();
  void changePage(QListWidgetItem* current, QListWidgetItem* previous);
  void startResolutionTest();
  void stopResolutionTest();
  void command_motor_dac();
  void clearForces();
  void startWorkspaceRecord();
  void stopWorkspaceRecord();
  void startFrictionPerformanceTest();
  void stopFrictionPerformanceTest();
  void onPassivitySliderChange(int value);
  void startServoLoopPerformance();
  void stopServoLoopPerformance();
  void loadProcessor();
  void releaseProcessor();
  void loadMemory();
  void releaseMemory();
  void clear_dac_value();
  void startLinePlot();
  void stopLinePlot();
  void updateHistogram();
  void loadCPU();
  void commandForces();
  void updatePositionForResolutionTest();
  void recordWorkspace();
  void startMotorTempTest();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The page timers' periods (ms).
  static constexpr int kClockMs = 1000;
  static constexpr int kErrorLogMs = 100;
  static constexpr int kArmViewMs = 30;
  static constexpr int kCalibrateMs = 20;
  static constexpr int kReadEncoderMs = 20;
  static constexpr int kCalibrationDetailsMs = 20;
  static constexpr int kTemperatureMs = 1000;
  static constexpr int kForcePassMs = 100;
  static constexpr int kTestStepMs = 1;  // the friction and capstan runs
  static constexpr int kBoxProgressMs = 5;
  static constexpr int kMotorTemperatureMs = 1000;
  static constexpr int kGimbalTraceMs = 30;
  // The servo rate (Hz) when none is chosen; the rate timer's period (ms) then too.
  static constexpr int kDefaultServoRate = 1000;

  // The servo loop of the open device would not start (again).
  static inline const QString kServoLoopStartError = QStringLiteral("Error starting ServoLoop");

  // Shell.
  void initTestWindow();
  void rebuildTestTabs();
  void insertModeTabs();
  void removeTestTabs();
  void resetToModePage();
  void fillDeviceList();
  void showDriverVersion();
  void removePagesAfter(int index);
  void appendPages(const QList<Page>& pages, bool withIcons);
  QWidget* pageWidget(Page page) const;         // tab_N of the form
  std::optional<Page> pageAt(int index) const;  // none for no page there
  // The Performance Testing sub-pages by their row in listWidget (and page of stackedWidget).
  enum class PerformancePage : int {
    kResolution = 0,
    kForce = 1,
    kWorkspace = 2,
    kFriction = 3,
    kPassivity = 4,
    kServoLoop = 5,
    kMotorTemperature = 6,
    kFilters = 7,
  };
  // Performance Testing's typed fields: false, with the refusal in the error log, when one is no
  // number.
  bool readForceFields(QLineEdit* const fields[3], QLabel* const names[3], float forces[3]);
  void refuseTypedField(const QString& name, const QString& text, const QString& expected);
  QList<Page> modePages(bool fromCalibrate) const;
  CTandrelDevice* chosenProfile() const;
  int32_t chosenModelType() const;  // the chosen record's, kModelNone without one
  bool deviceOpen() const { return deviceHandle >= 0; }
  int startDeviceServoLoop();
  // Why the servo loop could not be made ("The ServoLoop lock <path> cannot be opened: <reason>"),
  // or empty when its lock file opens.
  static QString servoLoopLockProblem();
  void stopDeviceServoLoop();
  void applyServoRate(int rate);
  void setModeStatusLine(const QString& line);

  // Parameter files.
  void loadTestParameters(const char* fileName);
  int loadManufacturingParameters(const char* fileName);
  void logParameterFileRefusal(const std::string& refusal);

  // Test results.
  void createTestSummary();
  void resetTestResults();
  bool writeTestReport();

  // Page set-ups called by the shell's page entry and exit actions.
  void setupCalibratePage();
  void enterCalibrationDetailsPage();
  void checkFlagAndGapWidths();
  // Calibration pages (calibration_pages.cpp).
  bool checkHomeSensors();
  void forgetCalibrationProgress();
  bool onCalibratePage() const;
  bool takeCalibrateSpace(QObject* watched, QEvent* event);
  void showCalibrationDetails();
  void showHardwareStatus();
  // A device request whose result the page shows once the servo thread has it, without waiting
  // on the window thread; `request.result` is a member that outlives the wait.
  void runDeviceRequest(const testapp::DeviceRequest& request, std::function<void(int)> report);
  void pollRequestResult(const std::atomic<int>* slot, std::function<void(int)> report,
                         QDeadlineTimer deadline);
  void runResetCalibration(bool setsPassFlag);
  void reportResetResult(int result, bool setsPassFlag);
  void reportForcedUpdate(int result);
  bool restartServoLoopAfterCalibration();
  void showExpectedEncoderRanges();
  void setupReadEncoderPage();
  void resetCycleAmpsState();
  void setupTestForcesPage();
  // The Test Forces DAC values zeroed and the sliders centred with them, so that no slider
  // stands where its motor gets nothing (and none commands a force again at the next touch).
  void centreForceSliders();
  // The Read Encoder value boxes and the Test Forces DAC values as wide as the longest texts
  // their formats give.
  void widenValueBoxes();
  void setupEncoderTestParameters();
  void setupFrictionTest();
  void setupCapstanTest();
  void enterBoxTest();
  void leaveBoxTest();
  // The box view: given the device and started on entering Box Test; its walls are reset on
  // leaving while it runs.
  void attachBoxView();
  void detachBoxView();
  void resetPageTrackers();
  // The encoder and DAC ranges seen, the switch counts and the temperature chart values.
  void clearRangeTrackers();
  // The 3-D views in their places of the form, and the Performance Testing pages' own wiring
  // (view_pages.cpp, performance_pages.cpp).
  void createArmView();
  void createRenderers();
  void setupPerformancePages();
  void fitListItemsToTheirTexts();
  void drawHistogramReference();
  // Typed commands, the friction ramp and the passivity and filters fields of Performance
  // Testing ended, with the forces off: nothing of theirs drives the arm once the sub-page or the
  // page that started them is left.
  void endPerformanceCommands();
  // The rate measurement of the Servoloop page or of Performance Testing stopped, as its Stop
  // button does; nothing when none runs.
  void endRateMeasurement();
  // Every servo-callback flag and page mode ended before another device is opened: the new arm
  // starts with no force and no page's work of the previous one.
  void endServoModes();
  // The hardware test pages' own work (hardware_pages.cpp, hardware_tests.cpp).
  void leaveTestPages(std::optional<Page> current);
  void checkEncoderPass();
  void checkSwitchPass();
  void showFrictionResults();
  void initCapstanVerify();
  void showCapstanResults();
  void drainEncoderTrace();
  void freshSnapshot();

  int deviceHandle = -1;

 public:
  Ui::qtTandrelTestClass ui;

 private:
  QTimer* errorTimer = nullptr;
  QString errorText;
  int errorCount = 0;
  int servoRate = 0;
  CDeviceConfigList configList;
  CTandrelDevice* profiles[kMaxConfigs] = {};
  int profileCount = 0;
  std::unique_ptr<testapp::TestResultRecord> results;
  testapp::CalibrationWidthResults widthResults{};
  int calibrationSupported = 0;
  float detailsTicks = 0.0f;  // Calibration Details timer ticks since the window was built
  std::atomic<int> resetResult{0};
  std::atomic<int> pinchResult{0};
  // The Corvo's forced update from the button, and the inkwell's periodic one (kRequestPending
  // while on its way to the servo thread).
  std::atomic<int> forcedUpdateResult{0};
  bool forcedUpdateWaiting = false;  // a forced update's result is awaited
  std::atomic<int> inkwellUpdateResult{testapp::kNoRequestResult};
  QTimer* clockTimer = nullptr;
  QString hardwareRevText;
  QString pageToolTips[kPageCount];  // the form's tab tooltips, by page number
  QString serialText;
  bool manufacturingMode = false;
  bool encoderCheckMode = false;
  bool advancedMode = false;

  testapp::AccessCodes accessCodes;
  testapp::ServoContext servo;
  bool servoLoopRunning = false;
  // The chosen device opened but its servo loop did not start: the device is closed again, and
  // the error log says so instead of blaming the connection.
  bool servoLoopRefused = false;
  DeviceIdentity identity;

  testapp::TestParameterBlock tablaParameters{};
  testapp::CalibrationLimits calibrationLimits{};
  testapp::TestParameterBlock corvoParameters{};

  // Page timers.
  QTimer* armViewTimer = nullptr;
  QTimer* calibrateTimer = nullptr;
  QTimer* readEncoderTimer = nullptr;
  QTimer* calibrationDetailsTimer = nullptr;
  QTimer* temperatureTimer = nullptr;
  QTimer* forcePassTimer = nullptr;
  QTimer* cycleAmpsTimer = nullptr;
  QTimer* frictionTimer = nullptr;
  QTimer* capstanRefTimer = nullptr;
  QTimer* capstanVerifyTimer = nullptr;
  QTimer* boxProgressTimer = nullptr;
  QTimer* rateTimer = nullptr;
  QTimer* motorTemperatureTimer = nullptr;
  QTimer* gimbalTraceTimer = nullptr;

  // Page trackers that feed the results.
  int32_t encoderMinSeen[6] = {};
  int32_t encoderMaxSeen[6] = {};
  float dacLabelMin[6] = {};
  float dacLabelMax[6] = {};
  int32_t switchPressCount[4] = {};
  int32_t switchReleaseCount[4] = {};
  float temperatureLast[9] = {};
  float temperaturePrevious[9] = {};
  float passivityGainShown = 0.0f;

  testapp::TestPages pages;

  // The 3-D views (owned by their places in the form).
  qtTandrelDraw* armView = nullptr;
  qtTandrelHapticRenderer* boxRenderer = nullptr;
  qtTandrelHapticRenderer* passivityRenderer = nullptr;
  qtTandrelHapticRenderer* filtersRenderer = nullptr;

  // Servoloop and Performance Testing pages.
  int intervalCount = 0;
  testapp::RateInterval lastInterval{};
  // The page whose START began the running rate measurement; none while none runs.
  std::optional<Page> ratePage;
  float rateMean = 0.0f, rateVar = 0.0f, rateSd = 0.0f;
  int barIndex = 0;
  testapp::MemoryLoad memoryLoad;
  static constexpr int kProcessorLoadTimers = 500;
  QTimer* processorTimers[kProcessorLoadTimers] = {};
  QTimer* resolutionTimer = nullptr;
  QTimer* workspaceTimer = nullptr;
  int32_t frictionStartCounts[3] = {};
  QLineF frictionLine;
  bool plotFlag = false;
  int tickCount = 0;
  QLineF temperatureLines[3];

  QGraphicsScene* temperatureScene = nullptr;
  QGraphicsScene* frictionScene = nullptr;
  QGraphicsScene* histogramScene = nullptr;
};
