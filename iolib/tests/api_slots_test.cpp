// The shape of the exported class, and the operations it forwards to the thermal model and the
// force-pipeline settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "devices/thermal_model.h"

namespace {

// The table slot of a virtual operation: the Itanium C++ ABI stores a pointer to a virtual
// member function as 1 + its byte offset in the table.
template <class F>
ptrdiff_t SlotOf(F f) {
  // A member-function pointer is two words here: the function word, then the adjustment to the
  // object pointer. Only the first one carries the slot, so the second is copied and ignored.
  ptrdiff_t words[2];
  static_assert(sizeof f == sizeof words);
  std::memcpy(words, &f, sizeof f);
  // With 8-byte pointers slot 0 is stored as 1 and slot 2 as 17, and (17 - 1) / 8 gives 2 back.
  return (words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// Each operation has its own signature and so its own pointer type, which is why they arrive as a
// parameter pack and become comparable only as slot numbers.
template <class... F>
void ExpectSlotsInOrder(F... operations) {
  const ptrdiff_t slots[] = {SlotOf(operations)...};
  // The fatal check comes first: a shorter list ends the function here, before the loop could read
  // past the array.
  ASSERT_EQ(sizeof slots / sizeof slots[0], 90u);
  for (ptrdiff_t i = 0; i < 90; ++i) EXPECT_EQ(slots[i], i) << "operation " << i << " of the list";
}

TEST(ApiClass, NinetyOperationsInTheirSlots) {
  using A = CIOLibAPI;
  // An operation's place in this list is the slot it must have. A virtual function inserted
  // between two of these shifts every later slot, so the first mismatch reported shows where the
  // order broke.
  ExpectSlotsInOrder(
      &A::InitTandrel, &A::DisableTandrel, &A::EnableTandrelForces, &A::DisableTandrelForces,
      &A::IsTandrelForcesEnabled, &A::CheckForGimbal, &A::CheckForPinch, &A::WhichPinch, &A::GetTandrelInfo,
      &A::GetHardwareRevNum, &A::GetTandrelSerialNumber, &A::GetTandrelModelType, &A::UpdateTandrel,
      &A::TandrelStatus, &A::IsTandrelResetSupported, &A::IsTandrelInkwellCalibrationSupported,
      &A::ResetTandrel, &A::IsCalibrationSupported, &A::GetCalibrationStatus, &A::UpdateCalibration,
      &A::SetTandrelMaxVelocity, &A::GetTandrelMaxVelocity, &A::EnableTandrelVelocityCheck,
      &A::IsTandrelVelocityCheckEnabled, &A::ZeroForceSaturation, &A::TruncateForceSaturation,
      &A::IsTandrelSaturationEnabled, &A::EnableTandrelForceCheck, &A::IsTandrelForceCheckEnabled,
      &A::SetTandrelRampForcesRate, &A::GetTandrelRampForcesRate, &A::EnableTandrelRampForces,
      &A::IsTandrelRampForcesEnabled, &A::SetTandrelForceKickSafety, &A::GetTandrelForceKickSafety,
      &A::EnableTandrelForceKickSafety, &A::IsTandrelForceKickSafetyEnabled, &A::SendTandrelForce,
      &A::SendTandrelForce6DOF, &A::SendTandrelJointTorques, &A::ApplyEncoderSigns, &A::GetTandrelPos,
      &A::GetTandrelVel, &A::GetTandrelVel6DOF, &A::GetTandrelInstVel, &A::GetTandrelInstRate,
      &A::GetTandrelRate, &A::GetStylusSwitch, &A::GetStylusPresence, &A::GetInkwellSwitch,
      &A::GetTandrelTemp, &A::GetTandrelTempNormalized, &A::GetTandrelTemp6DOF,
      &A::GetTandrelTempNormalized6DOF, &A::GetTandrelTempAdvance, &A::SetTandrelTempAdvance,
      &A::GetEndpointTransform, &A::GetJointAngles, &A::GetJointVelocity, &A::GetTandrelJacobian,
      &A::GetTandrelNominalMaxStiffness, &A::GetTandrelNominalMaxDamping, &A::GetTandrelNominalMaxForce,
      &A::GetTandrelNominalMaxContinuousForce, &A::GetTandrelNominalMaxTorqueStiffness,
      &A::GetTandrelNominalMaxTorqueDamping, &A::GetTandrelNominalMaxTorqueForce,
      &A::GetTandrelNominalMaxTorqueContinuousForce, &A::OverrideStatusLight, &A::RestoreStatusLight,
      &A::IsStatusLightEnabled, &A::ReadStatusLight, &A::SetAngleOffsets, &A::CalculateJointAngles,
      &A::CalculateEncoders, &A::CalculateEndpointTransform, &A::EnableServoLoopTimer, &A::SetServoLoopRate,
      &A::GetServoLoopRate, &A::GetLibraryVersion, &A::GetEncoderValues, &A::GetPinchValue,
      &A::SetPinchLimits, &A::IsPinchCalibrated, &A::ReadPinchParameters, &A::WritePinchParameters,
      &A::CommandMotorDACValues, &A::GetLastMotorDACValues, &A::CommandMotorVoltages,
      &A::GetUnfilteredDeviceFault);
  // The loop above can't see slots added after the last operation, so a destructor there needs its
  // own check.
  EXPECT_FALSE(std::has_virtual_destructor_v<CIOLibAPI>) << "a virtual destructor would add table slots";
}

TEST(ApiClass, RegistryCapacity) {
  // The constant and the array's real length are checked separately, so a change to just one of
  // them fails.
  EXPECT_EQ(CIOLibAPI::m_MaxTandrels, 20);
  EXPECT_EQ(sizeof CIOLibAPI::m_TandrelArray / sizeof CIOLibAPI::m_TandrelArray[0], 20u);
}

// ---------------------------------------------------------------------------------------------

TEST(ForceSetup, TruncateClipsEachAxisByItsMotor) {
  CIOLibAPI api;
  // A different code on each axis makes a level taken from another axis's motor show up.
  const int32_t codes[6] = {7, 8, 15, 20, 90, 3};
  std::copy(codes, codes + 6, api.m_DeviceData.motorCode);
  std::fill(api.m_DeviceData.saturation, api.m_DeviceData.saturation + 6, 1.5);
  EXPECT_EQ(api.TruncateForceSaturation(), 0);
  // Levels are replaced, not capped at the lower value: axis 0 with code 7 goes from 1.5 up to
  // 66.9. Axis 5 with code 3 ends at the 1.5 it started from.
  const double expected[6] = {66.9, 63.0, 6.75, 241.0, 1070.0, 1.5};
  for (int axis = 0; axis < 6; ++axis) EXPECT_EQ(api.m_DeviceData.saturation[axis], expected[axis]) << axis;
  api.m_DeviceData.motorCode[0] = 0;
  // 2.5 differs from both the 66.9 of the first call and the old start level, so any rewrite of
  // this axis would be noticed.
  api.m_DeviceData.saturation[0] = 2.5;
  api.TruncateForceSaturation();
  EXPECT_EQ(api.m_DeviceData.saturation[0], 2.5) << "an axis without a motor keeps its level";
}

// The using-declaration makes the filter setup callable from the test, whatever its access in the
// base.
class FilterApi : public CIOLibAPI {
 public:
  using CIOLibAPI::SetTandrelVelocityFilter;
};

TEST(ForceSetup, VelocityFilterForTheServoRate) {
  FilterApi api;
  EXPECT_EQ(api.SetTandrelVelocityFilter(500), 0);
  const VelocityFilterState& f = api.m_DeviceData.velocityFilter;
  // For 500 this is about 0.3249, giving b0 of about 0.2452 and a1 of about 0.5095. The formulas
  // keep 2 * b0 + a1 equal to 1.
  const double k = std::tan(std::numbers::pi / 10.0);
  EXPECT_DOUBLE_EQ(f.K, k);
  EXPECT_DOUBLE_EQ(f.b0, k / (k + 1.0));
  EXPECT_DOUBLE_EQ(f.a1, (1.0 - k) / (k + 1.0));
  EXPECT_EQ(api.m_DeviceData.nominalRate, 500.0);
  EXPECT_EQ(api.m_DeviceData.updateRate, 500.0);
  // The accepted rates lie 100 either side of the requested 500.
  EXPECT_EQ(api.m_DeviceData.rateLowerBound, 400.0);
  EXPECT_EQ(api.m_DeviceData.rateUpperBound, 600.0);
}

// ---------------------------------------------------------------------------------------------

class Temperatures : public ::testing::Test {
 protected:
  void Configure(int32_t model, int32_t code) {
    api_.m_DeviceData.modelType = model;
    // The codes must be in place before the thermal table is built, since it is looked up from
    // them.
    std::fill(api_.m_DeviceData.motorCode, api_.m_DeviceData.motorCode + 6, code);
    ASSERT_TRUE(MotorThermalTable(api_.m_DeviceData.thermal, api_.m_DeviceData.motorCode));
    ThermalState& t = api_.m_DeviceData.thermal;
    for (int i = 0; i < 6; ++i) {
      // Windings read 40 to 45 and cores 30 to 35, so a result tells both its motor and its
      // source: 42 can only be motor 2's winding.
      t.copperTemp[i] = 40.0 + i;
      t.ironTemp[i] = 30.0 + i;
    }
  }
  CIOLibAPI api_;
};

TEST_F(Temperatures, TheLimitingTemperatureOfEachModel) {
  // No expected result is -1, so an entry the call leaves unwritten stands out.
  double values[6] = {-1, -1, -1, -1, -1, -1};
  Configure(kModelCorvo, 8);
  EXPECT_EQ(api_.GetTandrelTemp(values), 0);
  EXPECT_EQ(values[0], 30.0) << "the Corvo limits its cores";
  Configure(kModelGrandisA, 20);
  EXPECT_EQ(api_.GetTandrelTemp(values), 0);
  EXPECT_EQ(values[2], 42.0);
  EXPECT_EQ(api_.GetTandrelTemp6DOF(values), 0);
  // This model reports 0 for motor 5 although its winding was set to 45.
  EXPECT_EQ(values[5], 0.0);
  EXPECT_EQ(api_.GetTandrelTempNormalized(values), 0);
  // The scale runs from 0 at the ambient 26 to 1 at the limit of 100, so 40 gives 14 / 74, about
  // 0.19.
  EXPECT_DOUBLE_EQ(values[0], (40.0 - 26.0) / (100.0 - 26.0));
  Configure(kModelGrandis6DOF, 20);
  EXPECT_EQ(api_.GetTandrelTempNormalized6DOF(values), 0);
  EXPECT_DOUBLE_EQ(values[5], (45.0 - 26.0) / (100.0 - 26.0));
}

TEST_F(Temperatures, ParametersOverTheModelsMotors) {
  Configure(kModel2DOF, 7);
  double values[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(api_.GetTandrelTempAdvance(2, values), 0);
  EXPECT_EQ(values[0], 85.0);
  EXPECT_EQ(values[1], 85.0);
  EXPECT_EQ(values[2], 0.0) << "the two-axis controller has two motors";
  const double lengths[6] = {0.02, 0.03, 0.04, 0.05, 0.06, 0.07};
  EXPECT_EQ(api_.SetTandrelTempAdvance(8, lengths), 0);
  const ThermalState& t = api_.m_DeviceData.thermal;
  EXPECT_EQ(t.conductionLength[1], 0.03);
  // Setting a length must also renew the divisor derived from it, or the two would disagree.
  EXPECT_DOUBLE_EQ(t.copperIronDivisor[1], 0.03 / (80.0 * kThermalFourPi));
  // Motor 2 was offered 0.04 and stays at 0.01.
  EXPECT_EQ(t.conductionLength[2], 0.01) << "beyond the model's motors nothing is set";
}

}  // namespace
