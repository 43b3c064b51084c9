// The configuration utility's one window: a page list (Hardware, Reset Angle, Advance,
// eTANDReL LAN, About), the pages, OK / Cancel / Apply and the status box.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "advance_page.h"
#include "devaccess/config_list.h"
#include "devaccess/tandrel_device.h"
#include "gui/prompter.h"
#include "status_log.h"
#include "ui_dlg_tandrel_config.h"
#include "ui_trouble_widget.h"

class QComboBox;
class QListWidgetItem;
class QSignalMapper;
class QTimer;

class DlgTandrelConfig : public QDialog {
  Q_OBJECT

 public:
  // Message boxes, questions and the file dialog go through `prompter`; `advancedPasswords` are
  // the texts that open the Advance page (none: it never opens).
  explicit DlgTandrelConfig(tandrel::gui::Prompter& prompter, QStringList advancedPasswords,
                            QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~DlgTandrelConfig() override;

  // exitFlags bits.
  static constexpr int kExitOk = 1;
  static constexpr int kExitCancelConfirmed = 2;

  int exitFlags() const { return exitFlags_; }
  int userMode() const { return userMode_; }
  int deviceEnableFlags() const { return deviceEnableFlags_; }
  const QString& configDirectory() const { return configDirectory_; }
  const QString& driverVersionText() const { return driverVersion; }
  QWidget* troubleshootingWindow() { return &troubleWindow; }
  // Over the 20 slots: bit 1 some record uses a parallel-port card (1 or 2), bit 2 IEEE 1394,
  // bit 4 the network.
  int interfaceUseMask() const;

  // Writes to the status box (modes: see StatusLog).
  void appendStatusLog(const QString& message, int mode = 0);

 public slots:
  void updatePage(QListWidgetItem* current, QListWidgetItem* previous);
  void updateButtonOk();
  void updateButtonCancel();
  void updateButtonApply();
  void updateButtonAdd();
  void updateButtonDelete();
  void updateExtendItems();
  void processDlgTimer();
  void updateSelectedTandrel(int index);
  void updateSelectedModel(int index);
  void updateSelectedWorkspace(int index);
  void updateSelectedInterface(int index);
  void updateSelectedAdapter(int index);
  void updateGimbalEnc();
  void updateReverseHandle();
  void updateHighForce();
  void updateUlmar3Button();
  void updatePinch();
  void updateThumb();
  void updateScissor();
  void updateNoAttachments();
  void updateSWInterrupt();
  void updateDaisyChain();
  void updateResetAngle();
  void updateDefaultSettings();
  void showResetAnglePage();
  void updateWriteStatusBox();
  void updateButtonPairing();
  int handleUpdateModelType(int modelType, int* value, int direction);
  void updateLANPairing();
  void updateeLANScaneTandrel();
  void updateeLANConfigCombo();
  void updateeLANUserNameIP();
  void updateeLanLoadFirmware();
  void updateeLANSetIP();
  void updateeLANSelectAdaptor();
  void updateShowTroubleShootWidget();
  void detectIPConflict();

 private:
  // Records and their display.
  CTandrelDevice* loadDeviceRecords(int* count);
  void fillDeviceCombo();
  void showDevice(CTandrelDevice* record, int displayFlags);
  bool showRecordWidgets(CTandrelDevice* record, int displayFlags);
  void selectDeviceByName();
  void setWaitCursor();
  void enablePageWidgets(int page, bool enable);

  // Model defaults and gathering.
  void fillModelCombo();

  // Start-up switches.
  void readManufacturingMode();
  void readDeviceEnableFlags();
  bool resolveConfigDirectory(QString* out);

  // Network pages.
  void initNetworkSockets();
  int listNetworkAdapters();
  void setMulticastInterface();
  void showHostNameLabel(int flags);
  void enterNetworkPage();
  void leaveNetworkPage();

  // Reset angles, Advance page, status box and About page.
  void showResetAngles(QComboBox* formatList, bool bothSets);
  int readResetAngles(QComboBox* formatList);
  void setExtendedItemsVisible();
  void setAdvanceVisible(bool visible);
  void askAdvancePassword();
  void showAdvancePage();
  int readAdvancePage();
  void showVersions();
  bool readWindowsDirectory(QString* out);

  void leavePage(int page);
  void enterPage(int page);

  QWidget troubleWindow;
  QString boardFirmwareText;
  QString driverVersion;
  Ui::DlgTandrelConfigClass ui;
  Ui::troubleWidget troubleUi;
  bool ready = false;
  bool updatingGui = false;
  bool extendedItemsShown = false;
  bool hardwareListStale = false;
  QTimer* dlgTimer = nullptr;
  CDeviceConfigList configList;
  CTandrelDevice* records[kMaxConfigs] = {};
  int recordCount = 0;
  CTandrelDevice* currentRecord = nullptr;
  // statusLineCount and pendingStatusText live in the log.
  configutil::StatusLog statusLog;
  std::array<double, 6> displayedAngles{};
  int workspaceChoice = -1;
  QString selectedHostName = "N/A";
  uint8_t pairingKey[16] = {};
  QStringList environmentList;
  QSignalMapper* conflictMapper = nullptr;

  // Values shared with the start-up code; the Advance page's accepted texts and last accepted
  // password are held by advancePassword.
  int userMode_ = -1;
  int deviceEnableFlags_ = 0;
  QString configDirectory_;
  configutil::AdvancePassword advancePassword;
  int exitFlags_ = 0;
  int savedAngleFormat = 0;

  tandrel::gui::Prompter& prompter;
};
