#pragma once
// The network device tool's main window: the devices found on each adapter, pairing by the
// device's button, the key label and the numbered status box. The work is done by the plain
// classes of src/; the window wires them to the form and to the dialog timer.
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devaccess/mdns_discovery.h"
#include "gui/prompter.h"
#include "platform/adapters.h"
#include "platform/clock.h"
#include "platform/host_lookup.h"
#include "platform/socket.h"
#include "src/adapter_table.h"
#include "src/config_key.h"
#include "src/device_requests.h"
#include "src/device_scan.h"
#include "src/firmware_load.h"
#include "src/network_pairing.h"
#include "src/status_log.h"

class CycleTestThread;
class QTimer;
namespace Ui {
class eFlasherLoadClass;
class tuneGainsWidget;
}  // namespace Ui

// What the window talks to; tests hand in fixed adapters, a loopback discovery destination and
// a scripted prompter.
struct eFlasherServices {
  platform::AdapterList* adapters = &platform::SystemAdapterList();
  platform::HostLookup* hosts = &platform::SystemHostLookup();
  platform::Clock* clock = &platform::SystemClock();
  tandrel::gui::Prompter* prompter = nullptr;                     // required
  std::optional<platform::SocketAddressV4> discoveryDestination;  // unset: the multicast group
  KeySyncFiles files = KeySyncFiles::System();
};

inline constexpr uint32_t kBusyPairing = 0x1;
inline constexpr uint32_t kBusyLoading = 0x2;
inline constexpr int kDialogIdleMs = 1000;
inline constexpr int kDialogPairingMs = 500;
inline constexpr int kDialogLoadingMs = 1;

class eFlasherLoad : public QMainWindow {
  Q_OBJECT

 public:
  eFlasherLoad(AdapterTable& adapters, eFlasherServices services, QWidget* parent = nullptr);
  ~eFlasherLoad() override;

  // What the window holds, for its tests.
  Ui::eFlasherLoadClass& form() { return *ui_; }
  bool keyHeld() const { return keyHeld_; }
  const std::string& hostName() const { return hostName_; }
  const std::string& pairedHost() const { return pairedHost_; }
  const platform::SocketAddressV4& deviceAddress() const { return deviceAddress_; }
  uint32_t busyBits() const { return busy_; }
  int32_t loadSocketState() const { return loadSocket_.state(); }
  int32_t pairingSocketState() const { return pairingSocketState_; }
  QTimer* dialogTimer() const { return dialogTimer_; }

 public slots:
  void processDlgTimer();
  void updateScanDevice();
  void updateSelectAdaptor();
  void updateWriteTextBox();
  void updatePairing();
  void updateSelectFirmware();
  void updateLoadFirmware();
  void updateSendCommand();
  void updateReadCfg();
  void updateGetVar();
  void updateSetVar();
  void updateVarCombo();
  void updateDecodeTrace();
  void updateSetupTraceMask();
  void updateStartTest();
  void updateStopTest();
  void updateShowGainsWidget();
  void gainsWidgetStartTuning();
  void gainsWidgetWriteGainsToDevice();
  void gainsWidgetUpdateTuning();
  void gainsWidgetGuiTimer();

 public:
  void scanDevices();
  void setMdnsInterface();
  // One column of the selected device row: flag 1 logs why there is none; 2, 4, 8, 16 pick
  // column 0, 1, 2, 3.
  QString selectedServiceText(int flags);
  void readPairingFromConfig();
  void logStatus(const QString& message);
  void setWaitCursor(bool on);
  void enableMainButtons(bool on);

  // The request exchanges with the paired device (they block the window's thread until the
  // reply or the deadline). The load socket is created once, by the constructor.
  int initLoadSocket();
  // The connection rule before an exchange: false while the socket is missing; else it is
  // connected to the device address (again after a rescan or for another device).
  bool connectLoadSocket() { return loadSocket_.Connect(deviceAddress_); }
  // One firmware write with the next sequence number, sent to the device address; 0 or a
  // result code (-83002 .. -83007).
  int transferFirmwarePacket(uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data,
                             int length);
  int exchangeVariablePacket(const char* name, int nameLength, const char* value, int valueLength,
                             char (&output)[kConfigVariableTextCapacity], int* outputLength, int mode);
  int checkVariableName(const QString& name, char* output);
  // The command exchange: logs the reply, a time-out or a wait error.
  void sendCommandText(const QString& text);
  // The firmware load's sequence numbers start at a fresh random value.
  void startFirmwareSequence() { sequence_ = ids_.Next(); }

  // The trace item dialog in decode (0) or device (1) order: 1 with the mask written when it
  // was accepted, 0 when it was cancelled.
  int runTraceItemDialog(int32_t* mask, int mode);

  // What the firmware load, the trace mask, the rate test and the tuner hold, for their tests.
  const FirmwareLoad& firmwareLoad() const { return firmware_; }
  int32_t traceMask() const { return traceMask_; }
  CycleTestThread* cycleTest() const { return cycleTest_; }
  QWidget* tunerWindow() const { return tuner_.get(); }
  Ui::tuneGainsWidget& tunerForm() { return *tunerUi_; }
  QTimer* tuningTimer() const { return tuningTimer_; }
  static int32_t tuningTicks();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The parts of the window that the firmware load, the engineering functions, the rate test
  // and the tuner add (eflasher_load_tools.cpp).
  void setUpTools();
  void firmwareLoadStep();
  void endFirmwareLoad();
  bool checkLoadSocket(const char* connectFailure);
  // The variable box's name for `entry`; nullopt for none, with the reason logged if there is one.
  std::optional<std::string> variableNameForEntry(int entry);
  // Get and Set: the name checked, one exchange, the reply shown (a secret one only as received).
  void exchangeShownVariable(const std::string& name, const char* value, int valueLength, int mode);

  void logLines(const std::vector<std::string>& lines);
  void showPaired(bool paired);
  void endPairing(bool paired);
  // `host`: the device the key was paired with.
  void holdKey(const uint8_t (&key)[16], const std::string& host);

  std::unique_ptr<Ui::eFlasherLoadClass> ui_;
  AdapterTable& adapters_;
  eFlasherServices services_;
  std::unique_ptr<CMdnsDiscovery> discovery_;
  std::unique_ptr<MdnsDeviceDiscoverer> discoverer_;
  StatusLog status_;
  platform::SocketHandle pairingSocket_ = platform::kInvalidSocket;
  int32_t pairingSocketState_ = -1;
  LoadSocket loadSocket_;
  int32_t selectedAdapter_ = -1;
  QTimer* dialogTimer_ = nullptr;
  uint32_t busy_ = 0;
  std::string hostName_;
  uint8_t key_[16] = {};
  bool keyHeld_ = false;
  std::string pairedHost_;  // whose key key_ is; hostName_ also names devices not (yet) paired
  std::vector<platform::SocketAddressV4> deviceAddresses_;
  platform::SocketAddressV4 deviceAddress_{};
  NetworkPairing pairing_;
  RequestIds ids_;
  uint32_t sequence_ = 0;
  bool cursorSet_ = false;
  FirmwareLoad firmware_;
  int32_t traceMask_ = 0;
  CycleTestThread* cycleTest_ = nullptr;
  std::unique_ptr<QWidget> tuner_;
  std::unique_ptr<Ui::tuneGainsWidget> tunerUi_;
  QTimer* tuningTimer_ = nullptr;
  QTimer* guiPollTimer_ = nullptr;
};
