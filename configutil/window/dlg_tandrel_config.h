// The configuration utility's one window: a page list (Hardware, Reset Angle, Advance,
// eTANDReL LAN, About), the pages, OK / Cancel / Apply and the status box.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "devaccess/config_list.h"
#include "devaccess/tandrel_device.h"
#include "gui/prompter.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "src/adapter_table.h"
#include "src/advance_page.h"
#include "src/background_listing.h"
#include "src/dialog_modes.h"
#include "src/firmware_loader.h"
#include "src/model_defaults.h"
#include "src/network_seams.h"
#include "src/pairing_state.h"
#include "src/pairing_step.h"
#include "src/record_table.h"
#include "src/serial_listing.h"
#include "src/status_log.h"
#include "ui_dlg_tandrel_config.h"
#include "ui_trouble_widget.h"

class QComboBox;
class QListWidgetItem;
class QSignalMapper;
class QTimer;

// What the dialog reaches outside itself. The program takes the defaults with its prompter and
// the settings file's texts; tests hand in a scripted prompter, fixed adapters, a loopback
// discovery destination and their own clock, host lookup and ARP table.
struct DlgTandrelConfigServices {
  // Message boxes, questions and the file dialog (required).
  tandrel::gui::Prompter* prompter = nullptr;
  // The texts that open the Advance page; none: it never opens.
  QStringList advancedPasswords;
  platform::AdapterList* adapters = &platform::SystemAdapterList();
  // Where the multicast DNS queries go; unset: the multicast group.
  std::optional<platform::SocketAddressV4> discoveryDestination;
  configutil::NetworkSeams network;
};

class DlgTandrelConfig : public QDialog {
  Q_OBJECT

 public:
  explicit DlgTandrelConfig(const DlgTandrelConfigServices& services, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = Qt::WindowFlags());
  ~DlgTandrelConfig() override;

  // exitFlags bits.
  static constexpr int kExitOk = 1;
  static constexpr int kExitCancelConfirmed = 2;

  int exitFlags() const { return exitFlags_; }
  int userMode() const { return userMode_; }
  int deviceEnableFlags() const { return deviceEnableFlags_; }
  // The configuration directory's path as its bytes; empty when none was found.
  const QByteArray& configDirectory() const { return configDirectory_; }
  const QString& driverVersionText() const { return driverVersion; }
  QWidget* troubleshootingWindow() { return &troubleWindow; }
  // Over the 20 slots: bit 1 some record uses a parallel-port card (1 or 2), bit 2 IEEE 1394,
  // bit 4 the network.
  int interfaceUseMask() const;

  // The table of records, for tests and the start-up code.
  int configCount() const { return recordCount; }
  const CTandrelDevice* record(int slot) const {
    return slot >= 0 && slot < kMaxConfigs ? records[slot] : nullptr;
  }
  const CTandrelDevice* current() const { return currentRecord; }

  // Writes to the status box (modes: see StatusLog).
  void appendStatusLog(const QString& message, int mode = 0);

  // Escape and the window's close: refused with a status line while a pairing or a firmware
  // load runs, as OK and Cancel are then (QDialog's slot, so no new slot of the dialog).
  void reject() override;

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
  // A status line naming the .config files beyond the ones the table holds.
  void reportUnlistedFiles();
  void showDevice(CTandrelDevice* record, int displayFlags);
  bool showRecordWidgets(CTandrelDevice* record, int displayFlags);
  void selectDeviceByName();
  void setWaitCursor();
  // The editing slots act only once the dialog is built and not while it changes its widgets.
  bool editingAllowed() const;
  // The workspace index (kWorkspaceNames) and card type the lists show; -1 for none.
  int shownWorkspace() const;
  int shownInterface() const;
  void showCurrentRecord();
  void enablePageWidgets(int page, bool enable);

  // Model defaults and gathering.
  void fillModelCombo();
  void fillWorkspaceCombo(bool show, int displayFlags);
  void fillPortCombo();
  void fillInterfaceCombo(bool show, int displayFlags);
  void setDefaultResetAngles(bool write);
  configutil::DialogChoices dialogChoices() const;
  int gatherDeviceFromGui(CTandrelDevice* record);
  void createTemporaryDevice(int flags);
  void setModelPicture();
  // Apply's writing: the names of the records it failed to write.
  QStringList applyRecords();
  // Whether Apply writes the record of `slot`: its file is as read, or the user agrees to
  // replace another program's change with this dialog's.
  bool mayWriteOverFile(int slot);
  // Apply: gathers the current record and writes every record; true when all were written.
  bool applySettings();
  bool recordReadable(const CTandrelDevice* record) const;

  // Start-up switches.
  void readManufacturingMode();
  void readDeviceEnableFlags();
  bool resolveConfigDirectory(QByteArray* out);

  // Network pages.
  void initNetworkSockets();
  int listNetworkAdapters();
  void fillAdapterConfigList();
  void setMulticastInterface();
  // The discovery socket's multicast goes out on `adapter`; false with a status line when not.
  bool pointDiscoveryAt(const configutil::NetworkAdapter& adapter);
  // The listed adapter entry a discovery answer arrived through; `asked` when not known.
  int arrivalEntry(const DiscoveredDevice& device, int asked) const;
  // `found` without the answers that arrived through another listed adapter than the one the
  // discovery asks (answers to an earlier query there, come late).
  DiscoveredDevice* keepAskedAdaptersAnswers(DiscoveredDevice* found) const;
  // The adapter entry the discovery socket's multicast was last pointed at; -1 before.
  int discoveryEntry = -1;
  int refreshHardwareStatus(int mode);
  int refreshHardwareStatus(configutil::HardwareStatusMode mode) { return refreshHardwareStatus(int(mode)); }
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
  bool readWindowsDirectory(std::string* out);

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
  // The process environment's entries as their bytes, read once at construction.
  QByteArrayList environmentList;
  QSignalMapper* conflictMapper = nullptr;
  // Records whose .config file was read (or did not exist yet): only those are listed, gathered
  // into and written back.
  bool readable[kMaxConfigs] = {};
  // The rules of Add, Delete and the slots, over records, readable and recordCount.
  configutil::RecordTable recordTable{records, readable, recordCount};
  // The format the reset-angle fields of the Reset Angle page were last written in.
  configutil::AngleFormat resetFieldsFormat = configutil::AngleFormat::Radians;

  // Network state.
  platform::AdapterList& adapterList;
  platform::SocketHandle pairingSocket = platform::kInvalidSocket;
  uint32_t networkStatus = 0;
  QString pairingHost = "N/A";
  // pairingActive, pairingTicks and the network page's last pairing.
  configutil::PairingState pairing;
  QStringList lastHostList;
  platform::SocketHandle loadSocket = platform::kInvalidSocket;
  int loadSocketState = 0;
  // adapters, adapterListMap, adapterCount and selectedAdapter.
  configutil::AdapterTable adapterTable;
  // previousSerialList and whether the adapter list holds that listing.
  configutil::SerialListing serialListing;
  // Lists the IEEE 1394 devices for the timer ticks, off the window's thread.
  configutil::BackgroundSerialLister serialLister;

  // The network page, pairing, poll, troubleshooting and firmware load.
  void processNetworkTick();
  void startPairing();
  void hardwarePairingTick(const std::vector<configutil::FoundDevice>& found);
  void pairingTickLan(const std::vector<configutil::FoundDevice>& found);
  void endLanPairing(bool paired);
  int pairDeviceStep(const std::vector<configutil::FoundDevice>& found, const uint8_t (&challenge)[16],
                     configutil::PairingPage page);
  int pollDeviceConfig(PairingReply* out);
  void showPolledDevice();
  void showAdapterAddresses();
  QString selectedServiceText(int flags);
  void setLanPageVisible(bool visible);
  void appendStatusLines(const configutil::StatusLines& lines);
  void endFirmwareLoad();
  configutil::NetworkSeams networkSeams;
  uint8_t pairingChallenge[16] = {};
  platform::SocketAddressV4 matchedDeviceAddress{};
  platform::SocketAddressV4 loadAddress{};
  configutil::FirmwareLoader loader;

  // Values shared with the start-up code; the Advance page's accepted texts and last accepted
  // password are held by advancePassword.
  int userMode_ = -1;
  int deviceEnableFlags_ = 0;
  QByteArray configDirectory_;
  configutil::AdvancePassword advancePassword;
  int exitFlags_ = 0;
  int savedAngleFormat = 0;

  tandrel::gui::Prompter& prompter;
};
