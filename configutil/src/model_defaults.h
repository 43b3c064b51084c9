// What a device's configuration follows from: the model the user picks, its workspace, a few
// option boxes and the interface. The tables and the two rules that turn the dialog's choices
// into a record (the gathering and a fresh record with a model's defaults) work on a plain
// record of the dialog's state, so that they run without widgets.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <cstdint>
#include <memory>

#include "devaccess/tandrel_device.h"
#include "src/reset_angles.h"

namespace configutil {

struct ModelName {
  const char* text;
  int code;  // model type code; -1 for the empty entry
};

// The model list's texts and the codes they stand for; the last one is the empty text.
inline constexpr std::array<ModelName, 8> kModelNames = {{{"Grandis", kModelGrandisA},
                                                          {"Grandis 6 DOF", kModelGrandis6DOF},
                                                          {"Tabla", kModelTabla},
                                                          {"Corvo", kModelCorvo},
                                                          {"Ulmar", kModelUlmar},
                                                          {"NULL", kModelNull},
                                                          {"Halvern Controller", kModel2DOF},
                                                          {"", -1}}};
inline constexpr std::array<const char*, 3> kWorkspaceNames = {"1.0", "1.5", "3.0"};
inline constexpr std::array<const char*, 4> kInterfaceNames = {kParallelPortName, k1394PortName,
                                                               kNullPortName, kLanPortName};
// The interface list's text of card type `cardType` (kInterfaceNames); null for a card type the
// list does not offer.
const char* InterfaceNameOf(int cardType);
// Card type by interface selector: 0 parallel port, 1 IEEE 1394, 2 parallel port of a six-axis
// arm, 3 any other text, 4 the network.
inline constexpr std::array<int, 5> kInterfaceCardTypes = {kCardEPP, kCard1394, kCardDoubleEPP, kCardNull,
                                                           kCardLAN};

inline constexpr int kModelFieldCount = 17;
inline constexpr int kModelVariantCount = 9;
// Rows in the record's field order (L1, L2, L3, Reduction1..6, NominalMaxStiffness .. the four
// torque limits); columns: Grandis A 1.0, 1.5, 3.0, six-axis 1.5, 3.0, Tabla (and the null
// device), Corvo, Ulmar, Halvern controller.
extern const double kModelDefaults[kModelFieldCount][kModelVariantCount];

inline constexpr double kHighForceFactor = 4.4;
inline constexpr double kTabla1394Stiffness = 0.77775;
inline constexpr double kTablaLanStiffness = 0.50001;
inline constexpr double kCorvoBasicForce = 3.0;
inline constexpr double kHalfPi = 1.57079637;
inline constexpr double kPi = 3.14159274;

// createTemporaryDevice flags.
inline constexpr int kTempTabla = 0x01;
inline constexpr int kTempGrandisA = 0x02;
inline constexpr int kTemp6DOF = 0x04;
inline constexpr int kTemp6DOFReversed = 0x08;
inline constexpr int kTempTablaToo = 0x10;
inline constexpr int kTempCorvo = 0x20;
inline constexpr int kTempHalvern = 0x40;
inline constexpr int kTempUlmar = 0x80;
inline constexpr int kTempFromModelList = 0x200;
inline constexpr int kTempDoNotShow = 0x400;

// showDevice display flags.
inline constexpr int kShow6DOFWorkspaces = 0x01;
inline constexpr int kShowGrandisWorkspaces = 0x02;
inline constexpr int kShowResetToDefaults = 0x04;
inline constexpr int kShowKeepAngles = 0x08;
inline constexpr int kShowAnglesOnly = 0x10;

// The 17 table fields of the record := column `column`.
void CopyModelColumn(CTandrelDevice& record, int column);
// The default reset angles of the record's model; models without defaults are left as they are.
void SetDefaultResetAngles(CTandrelDevice& record);
// Direction 0 of the model list: its text to a code in `*value` (the empty text leaves it);
// 0, or -1 with a status line for a text that names no model.
int ModelTypeFromText(const QString& text, int* value, QStringList* messages);
// The ModelNames index of a code, -1 when none.
int ModelNameIndex(int modelType);

// The dialog's choices the gathering reads: the current texts, the boxes and the adapter item.
struct DialogChoices {
  QByteArray deviceName;  // the name bytes of combo_cfg_Name's current entry
  QString modelText;      // combo_cfg_Model
  QString workspaceText;  // combo_cfg_Workspace
  QString interfaceText;  // combo_cfg_Interface
  bool gimbal = false;
  bool highForce = false;
  bool reverseHandle = false;
  bool ulmar3Button = false;
  bool pinch = false;
  bool thumb = false;
  bool scissors = false;
  bool noAttachments = false;
  bool swInterrupt = false;
  bool daisyChain = false;
  int adapterIndex = -1;  // combo_cfg_Adapter's current index
  QVariant adapterData;   // that item's user data
  QString selectedHostName;
  std::array<uint8_t, 16> pairingKey{};
  std::array<QString, 6> resetAngleTexts;
  AngleFormat resetAngleFormat = AngleFormat::Radians;  // the format the texts were written in
};

// The parallel ports "LPT 1" .. "LPT 4" of the adapter list.
inline constexpr int kParallelPortCount = 4;

// The adapter list's item `index` into the record, by its card type: the parallel port number
// (a list without a port item keeps it), or the IEEE 1394 serial (the item's user data; a list
// with no entry chosen, empty or not holding the record's device, keeps the serial).
void ApplyAdapterSelection(CTandrelDevice& record, int index, const QVariant& data, QStringList* messages);

struct GatherOutcome {
  int result = 0;              // 0 success; -1 bad model text, 1 bad model, else reset-angle bits
  bool deleteEnabled = false;  // push_cfg_delete's state after the gathering
};

// Whether a record is rated as a basic Corvo: a Corvo with the basic arm's lower force.
bool IsBasicCorvo(const CTandrelDevice& record);

// The dialog's choices and the model defaults into `record`; `displayedAngles` receives the
// reset angles read from the fields.
GatherOutcome GatherDevice(const DialogChoices& choices, CTandrelDevice& record,
                           std::array<double, 6>& displayedAngles, QStringList* messages);

// A fresh record with a model's defaults in place of `current` (Defaults and Add). Null, with
// a status line, when the model list names no model. `*displayFlags` receives the flags to
// show it with.
std::unique_ptr<CTandrelDevice> CreateTemporaryRecord(int flags, const CTandrelDevice& current,
                                                      const DialogChoices& choices, int* displayFlags,
                                                      QStringList* messages);

}  // namespace configutil
