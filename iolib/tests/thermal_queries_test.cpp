// The temperatures and model parameters the API object hands out, by model type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "devaccess/tandrel_device.h"
#include "devices/thermal_model.h"
#include "devices/thermal_queries.h"
#include "iolib/device_data.h"

namespace {

// Each test builds a device record with known thermal state for one arm model, calls the queries
// on it and compares the results. The model type decides how many motors are covered and whether
// copper or iron temperatures come back. The setter tests change a record of their own and check
// it through the getter or directly in its thermal state. Output starts at kUnset where a value
// left alone must be told from a written zero.
constexpr double kUnset = -999.0;

// All six motors get temperatures whatever the model, so a zero in a result comes from the query
// and not from the record. Copper starts at 50 and iron at 30, rising by one per motor, so a value
// shows its source and its motor: 32 is the iron of motor 2.
_TANDREL_DEVICE_DATA Record(int32_t model) {
  _TANDREL_DEVICE_DATA data{};
  data.modelType = model;
  InitializeThermalState(data.thermal);
  const int32_t codes[6] = {7, 8, 20, 15, 15, 15};  // maxima 85, 95, 100, 100, 100, 100
  EXPECT_TRUE(MotorThermalTable(data.thermal, codes));
  for (int i = 0; i < 6; ++i) {
    data.thermal.copperTemp[i] = 50.0 + i;
    data.thermal.ironTemp[i] = 30.0 + i;
  }
  return data;
}

struct TempCase {
  int32_t model;
  double three[3];
  double six[6];
};

TEST(ThermalQueries, TemperaturesByModel) {
  // Corvo and the two-axis model report iron, the others copper. With two axes the third value
  // stays unset even in the six-value call, which still zeroes the last three.
  const TempCase cases[] = {
      {kModelTabla, {50, 51, 52}, {50, 51, 52, 0, 0, 0}},
      {kModelGrandisA, {50, 51, 52}, {50, 51, 52, 0, 0, 0}},
      {kModelUlmar, {50, 51, 52}, {50, 51, 52, 0, 0, 0}},
      {kModelCorvo, {30, 31, 32}, {30, 31, 32, 0, 0, 0}},
      {kModel2DOF, {30, 31, kUnset}, {30, 31, kUnset, 0, 0, 0}},
      {kModelGrandis6DOF, {50, 51, 52}, {50, 51, 52, 53, 54, 55}},
  };
  for (const TempCase& c : cases) {
    const _TANDREL_DEVICE_DATA data = Record(c.model);
    double three[3] = {kUnset, kUnset, kUnset};
    EXPECT_EQ(GetMotorTemperatures(data, three), 0);
    double six[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    EXPECT_EQ(GetMotorTemperatures6DOF(data, six), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i], c.three[i]) << "model " << c.model << " value " << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(six[i], c.six[i]) << "model " << c.model << " value " << i;
  }
}

TEST(ThermalQueries, NormalizedFromAmbientToTheMaximum) {
  const _TANDREL_DEVICE_DATA tabla = Record(kModelTabla);
  double three[3];
  GetMotorTemperaturesNormalized(tabla, three);
  // The scale is 0 at 26 degrees and 1 at the motor's maximum, so motor 0 gives 24 / 59, about
  // 0.41.
  EXPECT_DOUBLE_EQ(three[0], (50.0 - 26.0) / (85.0 - 26.0));
  EXPECT_DOUBLE_EQ(three[1], (51.0 - 26.0) / (95.0 - 26.0));
  EXPECT_DOUBLE_EQ(three[2], (52.0 - 26.0) / (100.0 - 26.0));

  double six[6];
  GetMotorTemperaturesNormalized6DOF(tabla, six);
  EXPECT_DOUBLE_EQ(six[2], three[2]);
  EXPECT_EQ(six[3], 0.0);
  EXPECT_EQ(six[5], 0.0);

  GetMotorTemperaturesNormalized6DOF(Record(kModelGrandis6DOF), six);
  EXPECT_DOUBLE_EQ(six[5], (55.0 - 26.0) / (100.0 - 26.0));

  GetMotorTemperaturesNormalized(Record(kModelCorvo), three);
  EXPECT_DOUBLE_EQ(three[0], (30.0 - 26.0) / (85.0 - 26.0));

  // The two-axis controller has two motors: its third value is left as it was.
  double two[3] = {kUnset, kUnset, kUnset};
  GetMotorTemperaturesNormalized(Record(kModel2DOF), two);
  EXPECT_DOUBLE_EQ(two[1], (31.0 - 26.0) / (95.0 - 26.0));
  EXPECT_EQ(two[2], kUnset);
}

TEST(ThermalQueries, ParametersCoverTheModelsMotors) {
  struct Case {
    int32_t model;
    int motors;
  };
  for (const Case c :
       {Case{kModelTabla, 3}, Case{kModel2DOF, 2}, Case{kModelGrandis6DOF, 6}, Case{kModelCorvo, 3}}) {
    const _TANDREL_DEVICE_DATA data = Record(c.model);
    double values[6];
    GetThermalParameters(data, 2, values);
    const double maxima[6] = {85, 95, 100, 100, 100, 100};
    // Past the model's motors this query writes 0, even for the third value of the two-axis model,
    // which the temperature queries leave alone.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], i < c.motors ? maxima[i] : 0.0) << c.model << " " << i;
  }
}

TEST(ThermalQueries, EachKindReadsItsQuantity) {
  const _TANDREL_DEVICE_DATA data = Record(kModelGrandis6DOF);
  const ThermalState& t = data.thermal;
  struct Case {
    int kind;
    const double* field;
  };
  // Kinds 0, 11 and -3 lie outside 1 to 10 and fall back to the copper temperatures.
  const Case cases[] = {{1, t.ironTemp},       {2, t.maxTemperature},   {3, t.restartMargin},
                        {4, t.idleCurrent},    {5, t.dacOffset},        {6, t.copperIronDivisor},
                        {7, t.ironAirDivisor}, {8, t.conductionLength}, {9, t.ampsPerCount},
                        {10, t.spareValue},    {0, t.copperTemp},       {11, t.copperTemp},
                        {-3, t.copperTemp}};
  for (const Case& c : cases) {
    double values[6];
    GetThermalParameters(data, c.kind, values);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], c.field[i]) << "kind " << c.kind << " motor " << i;
  }
}

TEST(ThermalQueries, SettersWriteTheModelsMotorsOnly) {
  _TANDREL_DEVICE_DATA data = Record(kModelTabla);
  const double values[6] = {70, 71, 72, 73, 74, 75};
  // Kind 8 is absent because setting it also rewrites the divisors behind kinds 6 and 7, and kind
  // 1 cannot be set.
  for (int kind : {2, 3, 4, 5, 6, 7, 9, 10}) {
    SetThermalParameters(data, kind, values);
    double read[6];
    GetThermalParameters(data, kind, read);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], values[i]) << "kind " << kind;
  }
  EXPECT_EQ(data.thermal.maxTemperature[3], 100.0);
  EXPECT_EQ(data.thermal.spareValue[3], 10.0);
}

TEST(ThermalQueries, ConductionLengthRecomputesTheDivisors) {
  _TANDREL_DEVICE_DATA data = Record(kModel2DOF);
  // Six lengths are passed but only two are taken, so motor 2 keeps 0.01 instead of 1. Motor 1's
  // iron-air divisor becomes 0.02 / 0.3016, about 0.0663.
  const double lengths[6] = {0.0065, 0.02, 1, 1, 1, 1};
  SetThermalParameters(data, 8, lengths);
  const ThermalState& t = data.thermal;
  EXPECT_EQ(t.conductionLength[0], 0.0065);
  EXPECT_DOUBLE_EQ(t.copperIronDivisor[0], 0.0065 / (80 * 12.566370614359));
  EXPECT_DOUBLE_EQ(t.ironAirDivisor[1], 0.02 / (0.024 * 12.566370614359));
  EXPECT_EQ(t.conductionLength[2], 0.01);
}

TEST(ThermalQueries, ReadOnlyKindsAndBadValuesChangeNothing) {
  _TANDREL_DEVICE_DATA data = Record(kModelGrandis6DOF);
  const ThermalState before = data.thermal;
  const double values[6] = {99, 99, 99, 99, 99, 99};
  // The return value is 0 for ignored kinds and for refused values alike, so the proof is the
  // field comparison with the copy taken beforehand.
  for (int kind : {1, 0, 11, -1}) EXPECT_EQ(SetThermalParameters(data, kind, values), 0);
  // A NaN limit would switch the guard off for that motor.
  const double bad[6] = {std::nan(""), INFINITY, -INFINITY, std::nan(""), std::nan(""), std::nan("")};
  EXPECT_EQ(SetThermalParameters(data, 2, bad), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(data.thermal.copperTemp[i], before.copperTemp[i]);
    EXPECT_EQ(data.thermal.ironTemp[i], before.ironTemp[i]);
    EXPECT_EQ(data.thermal.maxTemperature[i], before.maxTemperature[i]);
  }
}

}  // namespace
