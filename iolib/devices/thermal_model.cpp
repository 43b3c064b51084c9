/*
 * Estimates a winding and a core temperature for each motor from the commanded DAC counts and
 * reports when a limit is passed. InitializeThermalState and then MotorThermalTable have to run
 * before a step, because the steps divide by masses that are zero until the table fills them. Each
 * step starts from the temperatures the previous one left in the same ThermalState, advances them
 * by one explicit Euler step and compares them with the maximum. The restart tests read those
 * temperatures against a lower threshold, so a motor stopped at its limit has to cool first.
 */
#include "devices/thermal_model.h"

#include <algorithm>
#include <cmath>

#include "connections/haptic_connection.h"
#include "iolib/log.h"

namespace {

constexpr int kMotors = 6;

constexpr double kInitialIdleCurrent = 0.26;
constexpr double kInitialDacOffset = 750.0;
constexpr double kInitialCopperIronFactor = 0.00015;
constexpr double kInitialIronAirFactor = 0.000145;
constexpr double kInitialConductionLength = 0.01;
constexpr double kIronConductivity = 80.0;
constexpr double kAirConductivity = 0.024;
constexpr double kRestartMargin = 6.0;

struct MotorThermalRow {
  int32_t code;
  double copperMass, ironMass, resistance, copperIronResistance, ironAirResistance;
  double ampsPerCount, maxTemperature;
  double coolA, coolB, coolC, coolD, coolE, slowDecay;  // coolD is also the fast decay
  bool setsDefaults;  // also restores idle current, DAC offset, factors and conduction length
};

// The search takes the first match, so a code may appear in one row only.
constexpr MotorThermalRow kMotorThermalRows[] = {
    {7, 0.0105, 0.099, 4.99, 3.2, 13.2, 0.0001318359375, 85, 0.0008227537924794472, 670.855217566123,
     567.1512000000001, 0.08858972165919259, 1.3291591720452e-6, 0.00032713884, true},
    {8, 0.0116, 0.249, 9.99, 2.8402, 17.6488, 0.000048828125, 95, 0.0002532436160139962, 2065.887307114326,
     1907.2352208000002, 0.08211643049617504, 1.274783821715843e-8, 0.00022652208525581345, false},
    {15, 0.0025, 0.0229, 19.8, 4.5, 31, 0.0000274658203125, 100, 0.00149532, 368.545, 308.097, 0.25353,
     4.41982e-6, 0.0013300965, true},
    {20, 0.0105, 0.12, 2.34, 3.1, 14, 0.000372314453125, 100, 0.0006451482528765224, 844.1424115485669,
     729.12, 0.08609153222334726, 8.2014068e-7, 0.0005720596852715284, true},
    {90, 0.0381, 0.244, 2.07, 2, 3.1, 0.000457763671875, 100, 0.0005220847168915482, 1036.6239783898698,
     914.8720000000003, 0.055404698395956714, 5.350610225928368e-7, 0.0004611846552420589, true},
};

// Null stands both for code 0 and for an unknown code; MotorThermalTable tells the two apart.
const MotorThermalRow* FindMotorRow(int32_t code) {
  for (const MotorThermalRow& row : kMotorThermalRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The conductivities must already be set, since SetConductionLength divides by them.
void SetMotorDefaults(ThermalState& t, int i) {
  t.idleCurrent[i] = kInitialIdleCurrent;
  t.dacOffset[i] = kInitialDacOffset;
  t.copperIronFactor[i] = kInitialCopperIronFactor;
  t.ironAirFactor[i] = kInitialIronAirFactor;
  SetConductionLength(t, i, kInitialConductionLength);
}

// A limit test that also treats a non-number as over the limit, so a broken estimate keeps
// the forces off instead of passing every comparison.
bool Exceeds(double value, double limit) { return !(value <= limit); }

// The application reads the temperatures and may set the limits, currents and divisors
// through the API while the servo thread runs the steps: those values are stored and, where
// the other thread writes them, loaded whole (LoadRelaxed / StoreRelaxed).
bool OverLimit(const ThermalState& t, const double* temperatures, int i) {
  // A temperature equal to the limit still passes; a NaN on either side counts as over.
  return Exceeds(temperatures[i], LoadRelaxed(t.maxTemperature[i]));
}

// A step never integrates more than 10 ms, also when the rate estimate is missing.
double StepRate(double updateRate) { return updateRate > 100.0 ? updateRate : 100.0; }

// The steps call this before they touch a temperature, so an unknown type leaves the estimate as
// it was and returns the same -1 as a hot motor.
bool CheckUpdateType(const ThermalState& t) {
  if (t.updateType == 0 || t.updateType == 1) return true;
  WriteToLogFile("Update Temperature model failed: unknown model update type %d\n",
                 static_cast<int>(t.updateType));
  return false;
}

// One step of the linear two-node model (two-motor, six-motor and Corvo arms).
void LinearStep(ThermalState& t, int i, double current, double resistance, double f) {
  // Both old temperatures are taken before either store, so the two nodes advance from the same
  // instant. With code 7, winding 46, core and ambient 26 and no current, qcf is 20 / 3.2 = 6.25
  // W; at 1000 Hz the winding loses 6.25 / (1000 * 385 * 0.0105), about 0.0015 degrees.
  const double tc = t.copperTemp[i];
  const double tf = t.ironTemp[i];
  const double qcf = (tc - tf) / t.copperIronResistance[i];
  const double qfa = (tf - t.ambient) / t.ironAirResistance[i];
  StoreRelaxed(t.copperTemp[i],
               tc + (current * current * resistance - qcf) / (f * t.copperHeat * t.copperMass[i]));
  StoreRelaxed(t.ironTemp[i], tf + (qcf - qfa) / (f * t.ironHeat * t.ironMass[i]));
}

}  // namespace

// The three stores are separate, so a step on the servo thread may briefly see a new length with
// an old divisor. The length must not be 0, because the three-motor step divides by both results.
// The default 0.01 gives about 9.95e-6 for copper to iron and 0.0332 for iron to air.
void SetConductionLength(ThermalState& t, int motor, double length) {
  StoreRelaxed(t.conductionLength[motor], length);
  StoreRelaxed(t.copperIronDivisor[motor], length / (t.ironConductivity * kThermalFourPi));
  StoreRelaxed(t.ironAirDivisor[motor], length / (t.airConductivity * kThermalFourPi));
}

void InitializeThermalState(ThermalState& t) {
  // This also clears the maximum temperatures, so until the table is loaded even a motor at
  // ambient counts as too hot.
  t = ThermalState{};
  t.copperHeat = 385.0;
  t.ironHeat = 434.0;
  t.copperAlpha = 0.00392;
  t.ambient = 26.0;
  t.ironConductivity = kIronConductivity;
  t.airConductivity = kAirConductivity;
  t.updateType = 0;
  for (int i = 0; i < kMotors; ++i) {
    t.restartMargin[i] = kRestartMargin;
    t.copperTemp[i] = t.ambient;
    t.ironTemp[i] = t.ambient;
    // Under update type 1 these act as a floor at ambient until something higher is stored.
    t.measuredCopper[i] = t.ambient;
    t.measuredIron[i] = t.ambient;
    t.spareValue[i] = 10.0;
    SetMotorDefaults(t, i);
  }
}

bool MotorThermalTable(ThermalState& t, const int32_t motorCode[6]) {
  // All six codes are checked before the first write; that is what keeps the state untouched on
  // failure.
  for (int i = 0; i < kMotors; ++i) {
    if (motorCode[i] != 0 && FindMotorRow(motorCode[i]) == nullptr) return false;
  }
  t.ironConductivity = kIronConductivity;
  t.airConductivity = kAirConductivity;
  t.updateType = 0;
  for (int i = 0; i < kMotors; ++i) {
    // Code 0 skips the parameters, which keep their earlier values, but the temperatures and
    // margin below are still reset.
    if (const MotorThermalRow* row = FindMotorRow(motorCode[i])) {
      t.copperMass[i] = row->copperMass;
      t.ironMass[i] = row->ironMass;
      t.resistance[i] = row->resistance;
      t.copperIronResistance[i] = row->copperIronResistance;
      t.ironAirResistance[i] = row->ironAirResistance;
      t.ampsPerCount[i] = row->ampsPerCount;
      t.maxTemperature[i] = row->maxTemperature;
      t.coolA[i] = row->coolA;
      t.coolB[i] = row->coolB;
      t.coolC[i] = row->coolC;
      t.coolD[i] = row->coolD;
      t.fastDecay[i] = row->coolD;
      t.coolE[i] = row->coolE;
      t.slowDecay[i] = row->slowDecay;
      // Code 8 is the row without defaults: its motor keeps the idle current, offset, factors and
      // conduction length it had, including values set through the API.
      if (row->setsDefaults) SetMotorDefaults(t, i);
    }
    t.copperTemp[i] = t.ambient;
    t.ironTemp[i] = t.ambient;
    t.restartMargin[i] = kRestartMargin;
  }
  return true;
}

// Here the heat flows grow with the cube of the temperature difference, unlike in LinearStep. The
// limits are tested in a second loop, after measured values have been merged, so a measured
// temperature can trip the guard in the same step.
[[gnu::hot]] int UpdateThreeMotorThermalModel(const int32_t dacValue[6], double updateRate,
                                              ThermalState* thermal) {
  ThermalState& t = *thermal;
  if (!CheckUpdateType(t)) return -1;
  bool hot = false;
  const double f = StepRate(updateRate);
  for (int i = 0; i < 3; ++i) {
    const double tc = t.copperTemp[i];
    const double tf = t.ironTemp[i];
    const double ta = t.ambient;
    // The amplifier adds a fixed offset in the direction of the command (down for 0).
    const double offset = LoadRelaxed(t.dacOffset[i]);
    // A command of 1000 counts as 1750 with the default offset, and 0 as -750, so an idle motor of
    // code 7 is still heated by about 0.099 A besides its idle current.
    const double d = dacValue[i] > 0 ? dacValue[i] + offset : dacValue[i] - offset;
    const double current = d * LoadRelaxed(t.ampsPerCount[i]);
    // At 50 degrees above ambient the resistance is 1.196 times its nominal value.
    const double r = t.resistance[i] * (1.0 + t.copperAlpha * (tc - ta));
    const double dcf = tc - tf;
    const double dfa = tf - ta;
    const double cf = dcf * t.copperIronFactor[i];
    const double fa = dfa * t.ironAirFactor[i];
    const double warm = 1.0 + t.copperAlpha * dfa;
    // With the default factor and length, a difference of 20 degrees moves about 18.1 W, and 40
    // degrees eight times that.
    const double qcf = dcf * cf * cf / LoadRelaxed(t.copperIronDivisor[i]);
    const double qfa = dfa * fa * fa * warm * warm * kThermalFourPi / LoadRelaxed(t.ironAirDivisor[i]);
    const double idle = LoadRelaxed(t.idleCurrent[i]);
    StoreRelaxed(t.copperTemp[i],
                 tc + (r * current * current + r * idle * idle - qcf) / (f * t.copperHeat * t.copperMass[i]));
    StoreRelaxed(t.ironTemp[i], tf + (qcf - qfa) / (f * t.ironHeat * t.ironMass[i]));
  }
  if (t.updateType == 1) TakeMeasuredTemperatures(t, 3);
  for (int i = 0; i < 3; ++i) hot |= OverLimit(t, t.copperTemp, i);
  return hot ? -1 : 0;
}

[[gnu::hot]] int UpdateTwoMotorThermalModel(const int32_t dacValue[6], double updateRate,
                                            ThermalState* thermal) {
  ThermalState& t = *thermal;
  if (!CheckUpdateType(t)) return -1;
  const double f = StepRate(updateRate);
  bool hot = false;
  for (int i = 0; i < 2; ++i) {
    // The signed current will do, since LinearStep only uses its square.
    LinearStep(t, i, dacValue[i] * LoadRelaxed(t.ampsPerCount[i]), t.resistance[i], f);
    hot |= OverLimit(t, t.copperTemp, i);
  }
  return hot ? -1 : 0;
}

[[gnu::hot]] int UpdateSixMotorThermalModel(const int32_t dacValue[6], double updateRate,
                                            ThermalState* thermal) {
  ThermalState& t = *thermal;
  if (!CheckUpdateType(t)) return -1;
  const double f = StepRate(updateRate);
  bool hot = false;
  for (int i = 0; i < kMotors; ++i) {
    // Taken from the winding temperature before LinearStep overwrites it.
    const double r = t.resistance[i] * (1.0 + t.copperAlpha * (t.copperTemp[i] - t.ambient));
    LinearStep(t, i, dacValue[i] * LoadRelaxed(t.ampsPerCount[i]), r, f);
    hot |= OverLimit(t, t.copperTemp, i);
  }
  return hot ? -1 : 0;
}

// The limit is 1.55 A at 25 degrees, peaks near 35 and falls on both sides, because the second
// exponential takes over in the cold. That is why the band that skips it needs a lower bound as
// well as an upper one.
double CorvoCurrentLimit(double copperTemp) {
  const double x = copperTemp - 25.0;
  return 1.8214 * std::exp(-x / 216.3713) - 0.0045 - 0.2669 * std::exp(-x / 19.7791);
}

[[gnu::hot]] int UpdateCorvoThermalModel(const int32_t dacValue[6], double updateRate,
                                         ThermalState* thermal) {
  ThermalState& t = *thermal;
  if (!CheckUpdateType(t)) return -1;
  const double f = StepRate(updateRate);
  bool hot = false;
  for (int i = 0; i < 3; ++i) {
    // The amplifier limits the current as the winding warms; a larger command heats as the limit.
    double current = std::fabs(dacValue[i] * LoadRelaxed(t.ampsPerCount[i]));
    const double tc = t.copperTemp[i];
    // Under the floor, inside its band, the limit cannot bite: its two exponentials are skipped.
    const bool underFloor =
        current < kCorvoLimitFloor && tc >= kCorvoFloorLowTemp && tc <= kCorvoFloorHighTemp;
    if (!underFloor) {
      const double limit = CorvoCurrentLimit(tc);
      if (limit < current) current = limit;
    }
    // For a very cold winding the formula goes negative; squared in LinearStep, that would heat
    // the motor, so it becomes 0. The negated test turns a NaN into 0 as well.
    if (!(current > 0.0)) current = 0.0;
    LinearStep(t, i, current, t.resistance[i], f);
    // The Corvo's limit is on the core.
    hot |= OverLimit(t, t.ironTemp, i);
  }
  return hot ? -1 : 0;
}

void TakeMeasuredTemperatures(ThermalState& t, int count) {
  if (t.updateType != 1) return;
  for (int i = 0; i < count && i < kMotors; ++i) {
    // The argument order matters: std::max returns its first argument when either is NaN, so a NaN
    // measurement is ignored while a NaN estimate stays and keeps the motor over its limit.
    StoreRelaxed(t.copperTemp[i], std::max(LoadRelaxed(t.copperTemp[i]), t.measuredCopper[i]));
    StoreRelaxed(t.ironTemp[i], std::max(LoadRelaxed(t.ironTemp[i]), t.measuredIron[i]));
  }
}

bool IsMotorTooWarmToRestart(const ThermalState& t, int motor, bool compareCore) {
  const double temperature = LoadRelaxed(compareCore ? t.ironTemp[motor] : t.copperTemp[motor]);
  // With a maximum of 85 and the default margin of 6, a motor may restart at 79 degrees or below.
  return Exceeds(temperature, LoadRelaxed(t.maxTemperature[motor]) - LoadRelaxed(t.restartMargin[motor]));
}

bool AnyMotorTooWarmToRestart(const ThermalState& t, int motorCount, bool compareCore) {
  // Keeps the loop inside the six-element arrays; a count of 0 or less returns false.
  if (motorCount > kMotors) motorCount = kMotors;
  for (int i = 0; i < motorCount; ++i) {
    if (IsMotorTooWarmToRestart(t, i, compareCore)) return true;
  }
  return false;
}
