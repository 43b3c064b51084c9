/*
 * Turns a model code, and for the Grandis arms the two link lengths, into the constants the rest
 * of the library works with: motor codes, DAC scales and budget, command limits, radians per
 * encoder count and the workspace. ModelMotorTable picks a motor row, writes the codes and then
 * runs MotorSaturationTable, which reads those codes back. MotorCommandLimit is the one source of
 * limits, shared with CIOLibAPI::TruncateForceSaturation, which fills the clip levels that
 * MotorSaturationTable sets to zero. A model or arm size without an entry makes the table
 * functions return false, so the result must be checked before the data is used.
 */
#include "api/model_tables.h"

#include <algorithm>
#include <cstring>
#include <numbers>

#include "devaccess/ieee1394_lookup.h"
#include "devaccess/tandrel_device.h"

namespace {

// Arm sizes of the Grandis arms, by their link lengths L1 = L2 (mm).
enum class ArmSize { k10, k15, k30, kOther };

// The lengths are compared exactly, so they must be these very values: 139.7 twice gives k10, but
// a length that went through rounding arithmetic, or two unequal ones, gives kOther.
ArmSize GrandisSize(double l1, double l2) {
  if (l1 != l2) return ArmSize::kOther;
  if (l1 == 139.7) return ArmSize::k10;
  if (l1 == 209.55) return ArmSize::k15;
  if (l1 == 457.2) return ArmSize::k30;
  return ArmSize::kOther;
}

// One row serves all three arm axes; a gimbalCode of 0 makes ModelMotorTable skip axes 3..5.
struct MotorRow {
  int32_t armCode;  // motor code of axes 0..2
  double armDacPerUnit;
  int32_t gimbalCode;  // axes 3..5; 0 none
  double gimbalDacPerUnit;
};

constexpr MotorRow kGrandisSmall = {20, 114.2936867806069, 0, 0.0};
constexpr MotorRow kGrandisLarge = {90, 41.61015873015873, 0, 0.0};
constexpr double k6DofGimbalDacPerUnit = 3193.7621832358677;

// Stored for the Grandis models, whose cases set no budget of their own.
constexpr int32_t kNoDacBudget = -1;
constexpr int32_t kCorvoBasicDacBudget = 0x6FFF;
constexpr int32_t kFullDacBudget = 0xB000;
constexpr int32_t kTablaDacBudget = 30340;

// The Corvo's basic board has the smaller amplifier budget.
int32_t CorvoDacBudget(const _TANDREL_DEVICE_DATA& data, int32_t portIndex) {
  // Only a Corvo on an IEEE 1394 card has its name looked up; on other cards portIndex is not
  // used.
  if (data.descriptor.cardType != kCard1394) return kFullDacBudget;
  char text[256] = {};
  // The match is exact and case-sensitive. A name that cannot be read counts as a full board and
  // gets 0xB000 (45056) rather than 0x6FFF (28671).
  if (ReadDeviceNameText(portIndex, text) && std::strcmp(text, "Corvo_Basic") == 0) {
    return kCorvoBasicDacBudget;
  }
  return kFullDacBudget;
}

using Workspace = int32_t[19];

// FillDeviceInfo copies all 19 numbers in this order without looking at them. An initializer that
// is too short still compiles and ends in zeros, so count the entries after an edit.
constexpr Workspace kWorkspaceGrandis10 = {-260, 260, -106, 400, -61, 119, -85, 85, -5, 140,
                                           -30,  50,  -40,  40,  -5,  75,  -30, 50, -10};
constexpr Workspace kWorkspaceGrandis15 = {-390, 390, -168, 603, -112, 180, -140, 140, -20, 440,
                                           -78,  78,  -78,  78,  -7,   149, -78,  78,  -80};
constexpr Workspace kWorkspaceGrandis30 = {-870, 870, -210, 1330, -650, 415, -450, 450,  0,  900,
                                           -150, 150, -150, 150,  210,  510, 150,  -210, 210};
constexpr Workspace kWorkspaceTabla = {-210, 210, -100, 165, -115, 130, -80, 80, -50, 70,
                                       -50,  70,  -60,  60,  -50,  70,  -50, 70, -80};
constexpr Workspace kWorkspace6Dof15 = {-390, 390, -160, 600, -120, 180, -130, 130, -20, 440,
                                        -50,  70,  -60,  60,  -10,  110, -50,  70,  -31};
constexpr Workspace kWorkspaceCorvo = {-210, 210, -110, 205, -85, 130, -80, 80, -60, 60,
                                       -35,  35,  -35,  35,  -35, 35,  -35, 35, -90};
constexpr Workspace kWorkspace2Dof = {-30, 30,  -30, 30, 107, 114, -20, 20,  -20, 20,
                                      110, 113, -15, 15, -15, 15,  95,  125, -90};

}  // namespace

// limit is written only when the result is true. Code 0, an axis without a motor, is unknown here
// too, so a caller that accepts such axes must test for it first.
bool MotorCommandLimit(int32_t motorCode, double& limit) {
  switch (motorCode) {
    case 7:
      limit = 66.9;
      return true;
    case 8:
      limit = 63.0;
      return true;
    case 15:
      limit = 6.75;
      return true;
    case 20:
      limit = 241.0;
      return true;
    case 90:
      limit = 1070.0;
      return true;
    default:
      return false;
  }
}

bool MotorSaturationTable(_TANDREL_DEVICE_DATA& data) {
  double limits[6];
  for (int axis = 0; axis < 6; ++axis) {
    if (data.motorCode[axis] == 0) {
      limits[axis] = 0.0;
    } else if (!MotorCommandLimit(data.motorCode[axis], limits[axis])) {
      return false;
    }
  }
  std::copy(limits, limits + 6, data.maxMotorCommand);
  // Clip levels stay at zero until TruncateForceSaturation sets them, so running this table again
  // afterwards clears them.
  std::fill(data.saturation, data.saturation + 6, 0.0);
  return true;
}

bool ModelMotorTable(_TANDREL_DEVICE_DATA& data, int32_t portIndex, double l1, double l2, int32_t model) {
  // Cleared before the model is known: a refused model leaves all six codes at 0, while dacPerUnit
  // and dacBudget keep their earlier values.
  std::fill(data.motorCode, data.motorCode + 6, 0);
  MotorRow row{};
  int32_t budget = kNoDacBudget;
  const ArmSize size = GrandisSize(l1, l2);
  switch (model) {
    case kModelGrandisA:
      if (size == ArmSize::k10 || size == ArmSize::k15) {
        row = kGrandisSmall;
      } else if (size == ArmSize::k30) {
        row = kGrandisLarge;
      } else {
        return false;
      }
      break;
    case kModelGrandis6DOF:
      // There is no six-axis row for the k10 size, which kModelGrandisA does accept.
      if (size == ArmSize::k15) {
        row = kGrandisSmall;
      } else if (size == ArmSize::k30) {
        row = kGrandisLarge;
      } else {
        return false;
      }
      // Added on top of the copied arm row, so both arm sizes share the same gimbal motors.
      row.gimbalCode = 15;
      row.gimbalDacPerUnit = k6DofGimbalDacPerUnit;
      break;
    case kModelTabla:
    case kModelUlmar:
      row = {7, 340.0, 0, 0.0};
      budget = kTablaDacBudget;
      break;
    case kModelCorvo:
      row = {8, 513.708, 0, 0.0};
      budget = CorvoDacBudget(data, portIndex);
      break;
    case kModel2DOF:
      // Same motor code as the Tabla, hence the same 66.9 limit, but with its own DAC scale and
      // budget.
      row = {7, 918.3856502242153, 0, 0.0};
      budget = kFullDacBudget;
      break;
    default:
      return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    data.motorCode[axis] = row.armCode;
    data.dacPerUnit[axis] = row.armDacPerUnit;
  }
  // Without gimbal motors the codes of axes 3..5 stay 0 from the fill above, and their dacPerUnit
  // is not written.
  if (row.gimbalCode != 0) {
    for (int axis = 3; axis < 6; ++axis) {
      data.motorCode[axis] = row.gimbalCode;
      data.dacPerUnit[axis] = row.gimbalDacPerUnit;
    }
  }
  data.dacBudget = budget;
  // Must come after the codes are stored. A new row with a code that MotorCommandLimit lacks would
  // make the whole call fail here.
  return MotorSaturationTable(data);
}

// Nothing in data changes until the model and size are accepted, so a false return leaves the old
// resolutions in place.
bool EncoderResolutionTable(_TANDREL_DEVICE_DATA& data, double l1, double l2, int32_t model) {
  // Counts per turn of the arm axes, the gimbal axes 3 and 4, and axis 5; 0: no such axis.
  int32_t arm = 0;
  int32_t gimbal = 0;
  int32_t last = 0;
  const ArmSize size = GrandisSize(l1, l2);
  switch (model) {
    case kModelGrandisA:
      if (size == ArmSize::kOther) return false;
      arm = size == ArmSize::k30 ? 10000 : 4000;
      gimbal = last = 2000;
      break;
    case kModelGrandis6DOF:
      if (size != ArmSize::k15 && size != ArmSize::k30) return false;
      arm = size == ArmSize::k30 ? 10000 : 4000;
      gimbal = last = 2048;
      break;
    case kModelTabla:
      arm = 4096;
      gimbal = last = 4468;
      break;
    case kModelCorvo:
      arm = 2048;
      gimbal = last = 4915;
      break;
    case kModelUlmar:
      arm = 4096;
      gimbal = 2000;
      last = 5174;
      break;
    case kModel2DOF:
      arm = 2000;
      break;
    default:
      return false;
  }
  // A count of 0 gives 0.0 instead of a division by zero; 4096 counts give 2π / 4096, about
  // 0.001534 radians per count.
  const auto perCount = [](int32_t counts) { return counts > 0 ? 2.0 * std::numbers::pi / counts : 0.0; };
  std::fill(data.radiansPerCount, data.radiansPerCount + 6, 0.0);
  data.radiansPerCount[0] = perCount(arm);
  data.radiansPerCount[1] = perCount(arm);
  // The two-axis controller has no third arm axis.
  data.radiansPerCount[2] = model == kModel2DOF ? 0.0 : perCount(arm);
  data.radiansPerCount[3] = perCount(gimbal);
  data.radiansPerCount[4] = perCount(gimbal);
  data.radiansPerCount[5] = perCount(last);
  return true;
}

// Works from data alone, so modelType, the link lengths, the card type and the gimbal and pinch
// fields must be filled in first.
bool FillDeviceInfo(_TANDREL_INFO_STRUCT& info, const _TANDREL_DEVICE_DATA& data) {
  const int32_t model = data.modelType;
  const Workspace* workspace = nullptr;
  const ArmSize size = GrandisSize(data.linkLength[0], data.linkLength[1]);
  switch (model) {
    case kModelGrandisA:
      if (size == ArmSize::k10) workspace = &kWorkspaceGrandis10;
      if (size == ArmSize::k15) workspace = &kWorkspaceGrandis15;
      if (size == ArmSize::k30) workspace = &kWorkspaceGrandis30;
      break;
    case kModelGrandis6DOF:
      if (size == ArmSize::k15) workspace = &kWorkspace6Dof15;
      // The large six-axis arm shares the workspace of the large kModelGrandisA arm; only the k15
      // size has one of its own.
      if (size == ArmSize::k30) workspace = &kWorkspaceGrandis30;
      break;
    case kModelTabla:
    case kModelUlmar:
      workspace = &kWorkspaceTabla;
      break;
    case kModelCorvo:
      workspace = &kWorkspaceCorvo;
      break;
    case kModel2DOF:
      workspace = &kWorkspace2Dof;
      break;
    default:
      break;
  }
  // Reached for an unknown model and for a Grandis size without a workspace, such as a k10
  // six-axis arm; info has not been written yet.
  if (workspace == nullptr) return false;

  const int32_t card = data.descriptor.cardType;
  info.hasGimbal = data.hasGimbal != 0;
  info.isSixDof = data.sixDof != 0;
  info.isTablaStyle = model == kModelTabla || model == kModelUlmar;
  info.isIeee1394 = card == kCard1394;
  std::copy(*workspace, *workspace + 19, info.workspace);
  info.pinchType = data.pinchType;
  info.isGrandisA = model == kModelGrandisA;
  info.isCorvo = model == kModelCorvo;
  info.isNetwork = card == kCardLAN;
  info.isParallelPort = card == kCardEPP;
  return true;
}
