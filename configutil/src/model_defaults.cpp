/*
 * Turns a model choice and a set of option boxes into a device record, either over an existing
 * record (GatherDevice) or as a fresh one with a model's defaults (CreateTemporaryRecord). Both
 * map the model to a column of kModelDefaults, reset the option fields and copy the column with
 * CopyModelColumn. Changes to copied values, such as the high-force scaling or the basic Corvo's
 * force, have to follow that copy, or it would overwrite them. GatherDevice also settles the card
 * type before the adapter, port and network steps, which branch on it. Problems are reported as
 * lines in the caller's message list.
 */
#include "src/model_defaults.h"

#include <cstring>
#include <new>

#include "devaccess/ieee1394_lookup.h"
#include "src/record_table.h"

namespace configutil {

namespace {

// Used for the first two reductions of the last column, whose L1 is 57.0, so length times
// reduction comes to 1 there.
constexpr double kOneFiftySeventh = 1.0 / 57.0;

struct Offsets {
  double x, y, z;
};
constexpr Offsets kTablaOffsets = {0.0, -100.0, 0.0};
constexpr Offsets kCorvoOffsets = {0.0, -110.0, -35.0};
constexpr Offsets kUlmarOffsets = {0.0, -100.0, -5.0};

void SetOffsets(CTandrelDevice& record, const Offsets& offsets) {
  record.WorkspaceOffset[0] = offsets.x;
  record.WorkspaceOffset[1] = offsets.y;
  record.WorkspaceOffset[2] = offsets.z;
}

// Writes only the last three angles; the first three keep what the record already holds.
void SetLastResetAngles(CTandrelDevice& record, double a3, double a4, double a5) {
  record.ResetAngle[3] = a3;
  record.ResetAngle[4] = a4;
  record.ResetAngle[5] = a5;
}

// Converts to radians, the unit ResetAngle is kept in: Degrees(-165.0) is about -2.88.
double Degrees(double degrees) { return degrees * kRadiansPerDegree; }

void Append(QStringList* messages, const QString& line) {
  // A null list is allowed and drops the line, so callers that show no status can pass none.
  if (messages != nullptr) messages->append(line);
}

// The entry's name bytes as they are: a list entry holds a record's whole name, so nothing is cut
// (inside a character or elsewhere); a longer text is no record's name and gives none.
void CopyName(char (&name)[kConfigNameSize], const QByteArray& bytes) {
  // Clearing the whole array first supplies the terminating zero. The strict size test below keeps
  // at least one byte free for it.
  std::memset(name, 0, sizeof name);
  if (bytes.size() < kConfigNameSize) std::memcpy(name, bytes.constData(), size_t(bytes.size()));
}

}  // namespace

// clang-format off
const double kModelDefaults[kModelFieldCount][kModelVariantCount] = {
  /* L1 */ {139.7, 209.55, 457.2, 209.55, 457.2, 133.35, 133.35, 133.35, 57.0},
  /* L2 */ {139.7, 209.55, 457.2, 209.55, 457.2, 133.35, 133.35, 133.35, 0.0},
  /* L3 */ {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1615.0, 0.0},
  /* Reduction1 */ {0.11507, 0.076912, 0.07555, 0.076912, 0.07555, 0.052297, 0.13403, 0.052297, kOneFiftySeventh},
  /* Reduction2 */ {0.13456, 0.090066, 0.0869487, 0.090066, 0.0869487, 0.0671641, 0.132996, 0.0671641, kOneFiftySeventh},
  /* Reduction3 */ {0.13456, 0.090066, 0.0869487, 0.090066, 0.0869487, 0.07399, 0.13282, 0.0834805, 0.0},
  /* Reduction4 */ {1.0, 1.0, 1.0, 0.0131766, 0.0131766, 0.878699, 1.0, 0.885683, 0.0},
  /* Reduction5 */ {1.0, 1.0, 1.0, 0.0131766, 0.0131766, 0.0, 0.0, 0.0, 0.0},
  /* Reduction6 */ {1.0, 1.0, 1.0, 0.0453854, 0.0453854, 0.0, 0.0, 0.0, 0.0},
  /* NominalMaxStiffness */ {0.6, 0.6, 0.3, 0.6, 0.3, 1.0, 0.5, 0.6, 0.5},
  /* NominalMaxDamping */ {0.002, 0.002, 0.0012, 0.0012, 0.0012, 0.005, 0.003, 0.005, 0.003},
  /* NominalMaxForce */ {8.5, 8.5, 22.0, 8.5, 22.0, 7.9, 3.3, 7.9, 30.0},
  /* NominalMaxContinuousForce */ {1.4, 1.4, 3.0, 1.4, 3.0, 1.75, 0.88, 1.75, 8.57},
  /* NominalMaxTorqueStiffness */ {0.0, 0.0, 0.0, 5250.0, 5250.0, 0.0, 0.0, 0.0, 0.0},
  /* NominalMaxTorqueDamping */ {0.0, 0.0, 0.0, 7500.0, 7500.0, 0.0, 0.0, 0.0, 0.0},
  /* NominalMaxTorqueForce */ {0.0, 0.0, 0.0, 515.0, 515.0, 0.0, 0.0, 0.0, 0.0},
  /* NominalMaxTorqueContinuousForce */ {0.0, 0.0, 0.0, 188.0, 188.0, 0.0, 0.0, 0.0, 0.0},
};
// clang-format on

const char* InterfaceNameOf(int cardType) {
  // kCardDoubleEPP has no case although GatherDevice can store it, so a caller that passes a
  // record's own card type must be ready for null.
  switch (cardType) {
    case kCardEPP:
      return kInterfaceNames[0];
    case kCard1394:
      return kInterfaceNames[1];
    case kCardNull:
      return kInterfaceNames[2];
    case kCardLAN:
      return kInterfaceNames[3];
    default:
      return nullptr;
  }
}

void CopyModelColumn(CTandrelDevice& record, int column) {
  // A column outside the table leaves the record as it is. CreateTemporaryRecord relies on this,
  // as it passes -1 for a model type that none of its cases handles.
  if (column < 0 || column >= kModelVariantCount) return;
  // The order of these pointers must match the rows of kModelDefaults, because the loop pairs them
  // by index alone. A new field needs its row, its pointer at the same position and a higher
  // kModelFieldCount.
  double* fields[kModelFieldCount] = {&record.L1,
                                      &record.L2,
                                      &record.L3,
                                      &record.Reduction[0],
                                      &record.Reduction[1],
                                      &record.Reduction[2],
                                      &record.Reduction[3],
                                      &record.Reduction[4],
                                      &record.Reduction[5],
                                      &record.NominalMaxStiffness,
                                      &record.NominalMaxDamping,
                                      &record.NominalMaxForce,
                                      &record.NominalMaxContinuousForce,
                                      &record.NominalMaxTorqueStiffness,
                                      &record.NominalMaxTorqueDamping,
                                      &record.NominalMaxTorqueForce,
                                      &record.NominalMaxTorqueContinuousForce};
  for (int row = 0; row < kModelFieldCount; ++row) *fields[row] = kModelDefaults[row][column];
}

void SetDefaultResetAngles(CTandrelDevice& record) {
  double angles[6] = {0, 0, 0, 0, 0, 0};
  // The Grandis case still writes six zeros, whereas the default case returns before the copy and
  // keeps the record's angles. The six-axis case reads ReverseHandle, so that field must be set
  // before this is called.
  switch (record.ModelType) {
    case kModelGrandisA:
      break;
    case kModelTabla:
      angles[3] = Degrees(-165.0);
      angles[4] = Degrees(165.0);
      angles[5] = Degrees(-165.0);
      break;
    case kModelGrandis6DOF:
      if (record.ReverseHandle != 0) {
        angles[3] = kHalfPi;
        angles[5] = kPi;
      }
      break;
    case kModelCorvo:
      angles[3] = Degrees(-150.0);
      angles[4] = Degrees(240.0);
      angles[5] = Degrees(-150.0);
      break;
    case kModelUlmar:
      angles[5] = kPi;
      break;
    default:
      return;
  }
  std::memcpy(record.ResetAngle, angles, sizeof angles);
}

int ModelTypeFromText(const QString& text, int* value, QStringList* messages) {
  for (const ModelName& model : kModelNames) {
    if (text != QLatin1String(model.text)) continue;
    // The empty entry's code is -1: it counts as success but leaves the caller's value alone, so
    // callers must preset it.
    if (model.code >= 0) *value = model.code;
    return 0;
  }
  Append(messages, "The selected model is invalid.");
  *value = -1;
  return -1;
}

int ModelNameIndex(int modelType) {
  // The bound stops before the last entry, the empty text. Code -1 therefore gives -1 and not that
  // entry's index 7.
  for (size_t i = 0; i + 1 < kModelNames.size(); ++i) {
    if (kModelNames[i].code == modelType) return int(i);
  }
  return -1;
}

void ApplyAdapterSelection(CTandrelDevice& record, int index, const QVariant& data, QStringList* messages) {
  switch (record.CardType) {
    case kCardEPP:
    case kCardDoubleEPP:
      // Only an item of the four ports names a port: an empty or cleared list, or one holding the
      // IEEE 1394 devices (their serials as data), keeps the configured port.
      if (index >= 0 && index < kParallelPortCount && !data.isValid()) record.EPPDevice = index + 1;
      break;
    case kCard1394: {
      // With no entry chosen (no device listed, or not the record's) the configured serial stays:
      // an unplugged arm must not turn into "any device" or into another attached one.
      if (index < 0) break;
      // -1 stands for any device. It stays when the item's data is no number, which is reported,
      // or is 0, which is not.
      record.SerialNumber1394 = -1;
      bool ok = false;
      const uint serial = data.toUInt(&ok);
      if (!ok)
        Append(messages, "Failed to obtain 1394 Serial Number from Combo Box Data.");
      else if (serial != 0)
        record.SerialNumber1394 = int32_t(serial);
      break;
    }
    default:
      break;
  }
}

bool IsBasicCorvo(const CTandrelDevice& record) {
  // The exact comparison works because the lower force is stored from this same constant, 3.0,
  // while the full Corvo's column holds 3.3.
  return record.ModelType == kModelCorvo && record.NominalMaxForce == kCorvoBasicForce;
}

GatherOutcome GatherDevice(const DialogChoices& choices, CTandrelDevice& record,
                           std::array<double, 6>& displayedAngles, QStringList* messages) {
  GatherOutcome outcome;
  // 1. Model.
  int model = -1;
  // A text that names no model returns here with the record still untouched.
  if (ModelTypeFromText(choices.modelText, &model, messages) != 0) {
    Append(messages, "Invalid model detected in current TANDReL device.");
    outcome.result = -1;
    return outcome;
  }
  // 2. Workspace.
  int workspace = 2;
  if (choices.workspaceText == kWorkspaceNames[0])
    workspace = 0;
  else if (choices.workspaceText == kWorkspaceNames[1])
    workspace = 1;

  // 4. The model's own settings (the model is checked before the record changes).
  int column = -1;
  // Picks the table column. For Grandis the workspace is the column itself, so "1.5" gives 1; for
  // the six-axis arm it is shifted by 2, so "1.5" gives 3 and "3.0" gives 4.
  switch (model) {
    case kModelGrandisA:
      column = workspace;
      break;
    case kModelTabla:
    case kModelNull:
      column = 5;
      break;
    case kModelGrandis6DOF:
      column = workspace + 2;
      break;
    case kModelCorvo:
      column = 6;
      break;
    case kModelUlmar:
      column = 7;
      break;
    case kModel2DOF:
      column = 8;
      break;
    default:
      break;
  }
  // The record's own rating, kept when no device tells otherwise (step 14).
  const bool ratedBasic = IsBasicCorvo(record);
  record.ModelType = model;
  // 3. Reset.
  SetOffsets(record, {0.0, 0.0, 0.0});
  record.Gimbal = 1;
  record.Extra6DOFOption = kAttachmentNone;
  record.HighForce = 0;
  record.ReverseHandle = 0;
  // Reached with the empty model text, which leaves model at -1. By now the record already has
  // that model type and the reset options, unlike after the earlier return.
  if (column < 0) {
    Append(messages, "Invalid Model Type in current TANDReL device.");
    outcome.result = 1;
    return outcome;
  }
  switch (model) {
    case kModelGrandisA:
      if (!choices.gimbal) record.Gimbal = 0;
      if (workspace == 1 && choices.highForce) record.HighForce = 1;
      break;
    case kModelTabla:
      SetOffsets(record, kTablaOffsets);
      break;
    case kModelGrandis6DOF:
      if (!choices.pinch) {
        record.Extra6DOFOption = kNoPinch;
      } else {
        // The later test wins when several boxes are set: no attachments over scissors, scissors
        // over thumb. With none of them set, the reset value kAttachmentNone stays.
        if (choices.thumb) record.Extra6DOFOption = kAttachmentThumb;
        if (choices.scissors) record.Extra6DOFOption = kAttachmentScissors;
        if (choices.noAttachments) record.Extra6DOFOption = kAttachmentNone;
      }
      if (workspace == 1 && choices.highForce) record.HighForce = 1;
      if (choices.reverseHandle) record.ReverseHandle = 1;
      break;
    case kModelCorvo:
      SetOffsets(record, kCorvoOffsets);
      break;
    case kModelUlmar:
      SetOffsets(record, kUlmarOffsets);
      break;
    case kModel2DOF:
      record.Gimbal = 0;
      break;
    default:
      break;
  }
  // 5, 6. The column, then the high-force scaling.
  CopyModelColumn(record, column);
  if (record.HighForce == 1) {
    // On the 1.5 Grandis the force goes from 8.5 to 37.4 and the first reduction from 0.076912 to
    // about 0.01748. Stiffness is set outright, not scaled. The column is copied afresh on each
    // gathering, so repeated calls do not multiply the factor again.
    for (int i = 0; i < 3; ++i) record.Reduction[i] /= kHighForceFactor;
    record.NominalMaxForce *= kHighForceFactor;
    record.NominalMaxContinuousForce *= kHighForceFactor;
    record.NominalMaxDamping *= kHighForceFactor;
    record.NominalMaxStiffness = 1.0;
  }
  // 7. Ulmar buttons.
  record.Ulmar3Button = choices.ulmar3Button ? 1 : 0;
  // 8. Card type.
  int selector = 3;
  if (choices.interfaceText == InterfaceNameOf(kCardEPP))
    selector = 0;
  else if (choices.interfaceText == InterfaceNameOf(kCard1394))
    selector = 1;
  else if (choices.interfaceText == InterfaceNameOf(kCardLAN))
    selector = 4;
  // The six-axis arm on a parallel port becomes kCardDoubleEPP, so the kCardEPP options further
  // down do not apply to it.
  if (model == kModelGrandis6DOF && selector == 0) selector = 2;
  record.CardType = kInterfaceCardTypes[size_t(selector)];
  // 9. Adapter.
  ApplyAdapterSelection(record, choices.adapterIndex, choices.adapterData, messages);
  // 10. Parallel-port options.
  record.SoftwareInterrupt = 0;
  record.Channel = 0;
  if (record.CardType == kCardEPP) {
    if (choices.swInterrupt) record.SoftwareInterrupt = 1;
    if (choices.daisyChain && model == kModelTabla) record.Channel = 1;
  }
  // 11. Tabla stiffness by interface.
  if (model == kModelTabla) {
    // Replaces the 1.0 that the Tabla column has just supplied; other interfaces keep that value.
    if (record.CardType == kCard1394) record.NominalMaxStiffness = kTabla1394Stiffness;
    if (record.CardType == kCardLAN) record.NominalMaxStiffness = kTablaLanStiffness;
  }
  // 12. Network.
  if (record.CardType == kCardLAN) {
    // Cut to one byte less than the field, so that the cleared array always ends in a zero. With
    // other card types the host name and key stay as they were.
    const QByteArray host = choices.selectedHostName.toLocal8Bit().left(int(sizeof record.HostName) - 1);
    std::memset(record.HostName, 0, sizeof record.HostName);
    std::memcpy(record.HostName, host.constData(), size_t(host.size()));
    std::memcpy(record.SafetyKey, choices.pairingKey.data(), sizeof record.SafetyKey);
  }
  // 13.
  outcome.deleteEnabled = choices.deviceName != QByteArray(kDefaultRecordName);
  // 14. The record's IEEE 1394 device, and the basic Corvo's lower force: the device's
  // descriptor tells when it answers; a device that is not attached, hung or asked in vain leaves
  // the record's own rating (the column copied above is the full Corvo's).
  uint32_t serial = uint32_t(record.SerialNumber1394);
  int index = -1;
  // Only the record with the default name may match any attached device; a named one must find its
  // own serial.
  const bool allowAny = std::strcmp(record.name, kDefaultRecordName) == 0;
  bool basic = ratedBasic;
  // Runs whatever the card type is. The serial is passed by pointer and written back, so a match
  // on any device records which one was found.
  if (FindDeviceBySerial(&serial, &index, allowAny)) {
    record.SerialNumber1394 = int32_t(serial);
    char text[256] = {};
    // A descriptor that can be read decides both ways: it can lower a full rating or lift a basic
    // one. If reading fails, the earlier rating stands.
    if (ReadDeviceNameText(index, text)) basic = std::strcmp(text, "Corvo_Basic") == 0;
  }
  // The model test matters because the earlier rating may come from a Corvo record that is now
  // being changed to another model.
  if (basic && model == kModelCorvo) record.NominalMaxForce = kCorvoBasicForce;
  // 15. Reset angles.
  const int failures =
      ReadResetAngles(choices.resetAngleTexts, choices.resetAngleFormat, displayedAngles, messages);
  // The angles are taken over together or not at all: one bad field sends the record to its
  // model's defaults, and models without defaults keep their former angles.
  if (failures == 0) {
    std::copy(displayedAngles.begin(), displayedAngles.end(), std::begin(record.ResetAngle));
  } else {
    Append(messages, "Failed to get the Reset Angles from GUI, reverting to default values.");
    SetDefaultResetAngles(record);
  }
  outcome.result = failures;
  return outcome;
}

std::unique_ptr<CTandrelDevice> CreateTemporaryRecord(int flags, const CTandrelDevice& current,
                                                      const DialogChoices& choices, int* displayFlags,
                                                      QStringList* messages) {
  // The nothrow form yields null when memory runs out, which makes the test below meaningful.
  std::unique_ptr<CTandrelDevice> record(new (std::nothrow) CTandrelDevice);
  if (record == nullptr) {
    Append(messages, "Failed to create a temporary TANDReL device.");
    return nullptr;
  }
  CopyName(record->name, choices.deviceName);
  // The id, port and serial carry over from the current record, so loading defaults does not
  // change which device it refers to.
  record->id = current.id;
  record->EPPDevice = current.EPPDevice;
  record->SerialNumber1394 = current.SerialNumber1394;

  if (flags & kTempFromModelList) {
    if (ModelTypeFromText(choices.modelText, &record->ModelType, messages) != 0) {
      Append(messages, "Invalid model detected in current TANDReL device.");
      return nullptr;
    }
    *displayFlags = kShowKeepAngles;
  } else {
    // The first match wins: 0x21 holds both the Tabla and the Corvo bit and gives a Tabla. With no
    // model bit set the null model results.
    if (flags & (kTempTabla | kTempTablaToo))
      record->ModelType = kModelTabla;
    else if (flags & kTempGrandisA)
      record->ModelType = kModelGrandisA;
    else if (flags & (kTemp6DOF | kTemp6DOFReversed))
      record->ModelType = kModelGrandis6DOF;
    else if (flags & kTempCorvo)
      record->ModelType = kModelCorvo;
    else if (flags & kTempHalvern)
      record->ModelType = kModel2DOF;
    else if (flags & kTempUlmar)
      record->ModelType = kModelUlmar;
    else
      record->ModelType = kModelNull;
    *displayFlags = kShowResetToDefaults | kShowKeepAngles;
  }

  record->Gimbal = 1;
  SetOffsets(*record, {0.0, 0.0, 0.0});
  record->Extra6DOFOption = kAttachmentNone;
  record->HighForce = 0;
  record->ReverseHandle = 0;

  int column = -1;
  // Each case sets the interface along with the column; the two Grandis kinds start from their 1.5
  // workspace, columns 1 and 3.
  switch (record->ModelType) {
    case kModelGrandisA:
      record->CardType = kCardEPP;
      column = 1;
      break;
    case kModelTabla:
      record->CardType = kCardEPP;
      SetOffsets(*record, kTablaOffsets);
      SetLastResetAngles(*record, Degrees(-165.0), Degrees(165.0), Degrees(-165.0));
      column = 5;
      break;
    case kModelGrandis6DOF:
      record->CardType = kCardEPP;
      if (flags & kTemp6DOFReversed) SetLastResetAngles(*record, kHalfPi, 0.0, kPi);
      column = 3;
      break;
    case kModelCorvo:
      record->CardType = kCard1394;
      SetOffsets(*record, kCorvoOffsets);
      SetLastResetAngles(*record, Degrees(-150.0), Degrees(240.0), Degrees(-150.0));
      column = 6;
      break;
    case kModelUlmar:
      record->CardType = kCardEPP;
      SetOffsets(*record, kUlmarOffsets);
      record->ResetAngle[5] = kPi;
      column = 7;
      break;
    case kModelNull:
      record->CardType = kCardNull;
      column = 5;
      break;
    case kModel2DOF:
      record->Gimbal = 0;
      record->CardType = kCard1394;
      column = 8;
      break;
    default:
      break;
  }
  CopyModelColumn(*record, column);
  // The defaults of a basic Corvo are a basic Corvo's.
  if (record->ModelType == kModelCorvo && IsBasicCorvo(current)) record->NominalMaxForce = kCorvoBasicForce;
  record->Ulmar3Button = 0;
  record->SoftwareInterrupt = 0;
  record->Channel = 0;
  return record;
}

}  // namespace configutil
