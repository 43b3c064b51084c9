// The thermal steps and the motor tables against values computed separately from the model's
// equations (double precision, one step from winding 55 degC and core 40 degC at 1000 Hz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "devices/thermal_model.h"
#include "iolib/device_data.h"

namespace {

// Checks single thermal steps, the per-code motor tables and the restart margin against fixed
// reference numbers. StateFor prepares a state in the order the model needs: initialize, fill from
// the motor code, then set the starting temperatures, which the table fill would otherwise reset
// to 26. RunStepTable sends such states through one of the four step functions, which share a
// signature, and ExpectMotors compares the outcome. Tests of limits and special modes change
// single fields of the state and look at the return value, 0 for accepted and -1 for refused.
constexpr double kTolerance = 1e-9;
constexpr int32_t kCodes[] = {7, 8, 15, 20, 90};
// Both signs, a zero and a full-scale value, all of different size, so a step that mixes up motors
// or loses a sign gives a wrong temperature. The zero at index 2 shows a winding that only loses
// heat to its core, apart from any idle heating.
constexpr int32_t kDacs[6] = {20000, -12000, 0, 5000, -30000, 32767};

struct Temperatures {
  double copper;
  double iron;
};

// The temperatures go in last because MotorThermalTable resets them. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
ThermalState StateFor(int32_t code, double copper = 55.0, double iron = 40.0) {
  ThermalState t;
  InitializeThermalState(t);
  const int32_t codes[6] = {code, code, code, code, code, code};
  EXPECT_TRUE(MotorThermalTable(t, codes));
  for (int i = 0; i < 6; ++i) {
    t.copperTemp[i] = copper;
    t.ironTemp[i] = iron;
  }
  return t;
}

// The smallest change in the tables is about 2.8e-5 degrees (the core for code 90), so a tolerance
// of 1e-9 still tells a step that did nothing from a correct one.
void ExpectMotors(const ThermalState& t, const Temperatures* expected, int motors, int32_t code) {
  for (int i = 0; i < motors; ++i) {
    EXPECT_NEAR(t.copperTemp[i], expected[i].copper, kTolerance) << "code " << code << " motor " << i;
    EXPECT_NEAR(t.ironTemp[i], expected[i].iron, kTolerance) << "code " << code << " motor " << i;
  }
}

// Entries left out of motors are zero and are not compared, since the caller passes the number of
// motors that count.
struct StepCase {
  int32_t code;
  Temperatures motors[6];
};

using Step = int (*)(const int32_t[6], double, ThermalState*);

// Reads exactly five cases, so each table passed in needs five rows.
void RunStepTable(Step step, const StepCase* cases, int motors) {
  for (int c = 0; c < 5; ++c) {
    // A fresh state for each code, so every result is one step from 55 and 40 and no error carries
    // over.
    ThermalState t = StateFor(cases[c].code);
    EXPECT_EQ(step(kDacs, 1000.0, &t), 0);
    ExpectMotors(t, cases[c].motors, motors, cases[c].code);
    // Motors the step does not own keep their temperatures.
    for (int i = motors; i < 6; ++i) {
      // Compared exactly, since an untouched value has no rounding. With six motors this loop does
      // not run.
      EXPECT_EQ(t.copperTemp[i], 55.0);
      EXPECT_EQ(t.ironTemp[i], 40.0);
    }
  }
}

TEST(ThermalStep, ThreeMotorMatchesTheEquations) {
  // The core values agree across the motors of a code: in one step the core depends on the
  // starting temperatures, not on the command. The winding follows the size of the command, so
  // 20000 counts heat it more than -12000.
  const StepCase cases[] = {
      {7,
       {{55.008492094064763, 40.000177110722497},
        {55.00208865390713, 40.000177110722497},
        {54.998217917692443, 40.000177110722497}}},
      {8,
       {{55.001016339913008, 40.000070417516177},
        {54.999424563447405, 40.000070417516177},
        {54.998462370210738, 40.000070417516177}}},
      {15,
       {{55.001058469395382, 40.00076567517587},
        {54.996426722537876, 40.00076567517587},
        {54.993626935258341, 40.00076567517587}}},
      {20,
       {{55.036630446040903, 40.000146116346059},
        {55.01268180719336, 40.000146116346059},
        {54.998205391173578, 40.000146116346059}}},
      {90,
       {{55.01366978211788, 40.000071860498061},
        {55.004843810979104, 40.000071860498061},
        {54.999508709022088, 40.000071860498061}}},
  };
  RunStepTable(UpdateThreeMotorThermalModel, cases, 3);
}

TEST(ThermalStep, TwoMotorMatchesTheEquations) {
  // Code 20 by hand: 20000 counts at 0.000372314453125 are 7.446 A, and 7.446 squared times 2.34
  // ohm is 129.75 W. About 4.84 W flow to the core, and the remaining 124.91 W over 1000 * 385 *
  // 0.0105 give the rise of 0.0309 degrees.
  const StepCase cases[] = {
      {7, {{55.007422240191801, 40.000084413115935}, {55.001929891441215, 40.000084413115935}}},
      {8, {{55.000950713883533, 40.000041530760384}, {54.999585417844713, 40.000041530760384}}},
      {15, {{55.002744194542693, 40.000289952350442}, {54.998771459818919, 40.000289952350442}}},
      {20, {{55.030898648608527, 40.000073707943116}, {55.010357459276797, 40.000073707943116}}},
      {90, {{55.011317135061589, 40.000028177371831}, {55.003746936798876, 40.000028177371831}}},
  };
  RunStepTable(UpdateTwoMotorThermalModel, cases, 2);
}

TEST(ThermalStep, SixMotorMatchesTheEquations) {
  // Motor 4, at -30000 counts, ends warmer than motor 0 at 20000, because the current enters
  // squared. Motor 2 has no command and cools towards its core.
  const StepCase cases[] = {
      {7,
       {{55.00839781863862, 40.000084413115935},
        {55.002281099682072, 40.000084413115935},
        {54.998840445269018, 40.000084413115935},
        {54.999437781104618, 40.000084413115935},
        {55.020344535350624, 40.000084413115935},
        {55.024494258199169, 40.000084413115935}}},
      {8,
       {{55.001193224592434, 40.000041530760384},
        {54.999672721699916, 40.000041530760384},
        {54.998817438822876, 40.000041530760384},
        {54.998965925433474, 40.000041530760384},
        {55.004162956804372, 40.000041530760384},
        {55.005194500944164, 40.000041530760384}}},
      {15,
       {{55.003449851547998, 40.000289952350442},
        {54.999025496340828, 40.000289952350442},
        {54.996536796536795, 40.000289952350442},
        {54.996968862474994, 40.000289952350442},
        {55.012091170312004, 40.000289952350442},
        {55.015092754662007, 40.000289952350442}}},
      {20,
       {{55.034547277363579, 40.000073707943116},
        {55.01167096562861, 40.000073707943116},
        {54.998803040277693, 40.000073707943116},
        {55.001037055095566, 40.000073707943116},
        {55.079227573720935, 40.000073707943116},
        {55.094747389846468, 40.000073707943116}}},
      {90,
       {{55.012661791527997, 40.000028177371831},
        {55.004231013126784, 40.000028177371831},
        {54.999488700276103, 40.000028177371831},
        {55.000312018479349, 40.000028177371831},
        {55.029128155592872, 40.000028177371831},
        {55.034847789601088, 40.000028177371831}}},
  };
  RunStepTable(UpdateSixMotorThermalModel, cases, 6);
}

TEST(ThermalStep, CorvoMatchesTheEquationsWithItsCurrentLimit) {
  // Codes 7, 20 and 90 command more than the limit on motors 0 and 1 and heat as the limit.
  const StepCase cases[] = {
      {7,
       {{55.001701843973294, 40.000084413115935},
        {55.001701843973294, 40.000084413115935},
        {54.998840445269018, 40.000084413115935}}},
      {8,
       {{55.000950713883533, 40.000041530760384},
        {54.999585417844713, 40.000041530760384},
        {54.998817438822876, 40.000041530760384}}},
      {15,
       {{55.002744194542693, 40.000289952350442},
        {54.998771459818919, 40.000289952350442},
        {54.996536796536795, 40.000289952350442}}},
      {20,
       {{55.000144858507753, 40.000073707943116},
        {55.000144858507753, 40.000073707943116},
        {54.998803040277693, 40.000073707943116}}},
      {90,
       {{54.999815824344907, 40.000028177371831},
        {54.999815824344907, 40.000028177371831},
        {54.999488700276103, 40.000028177371831}}},
  };
  RunStepTable(UpdateCorvoThermalModel, cases, 3);
}

TEST(ThermalStep, CorvoCurrentLimitFallsAsTheWindingWarms) {
  EXPECT_NEAR(CorvoCurrentLimit(25.0), 1.55, 1e-12);
  EXPECT_NEAR(CorvoCurrentLimit(85.0), 1.3629544619009955, 1e-12);
}

// The step skips the limit for currents under the floor inside the band: that must never change
// a result, so the limit has to stay above the floor over the whole band (it rises to about
// 35 degrees C and falls after, so its least value is at an end), and outside the band it may not.
TEST(ThermalStep, CorvoCurrentLimitStaysAboveTheFloorInsideItsBand) {
  double least = CorvoCurrentLimit(kCorvoFloorLowTemp);
  // Adding 0.001 repeatedly gathers rounding error, so the last sample may fall short of the upper
  // end; that end is therefore evaluated separately after the loop.
  for (double t = kCorvoFloorLowTemp; t <= kCorvoFloorHighTemp; t += 0.001)
    least = std::min(least, CorvoCurrentLimit(t));
  least = std::min(least, CorvoCurrentLimit(kCorvoFloorHighTemp));
  // The extra 0.02 leaves room for a slightly lower value between two samples.
  EXPECT_GT(least, kCorvoLimitFloor + 0.02);
  // On both sides of the band the limit drops below the floor, so a step that skipped it there
  // would heat with too much current.
  EXPECT_LT(CorvoCurrentLimit(0.0), kCorvoLimitFloor);
  EXPECT_LT(CorvoCurrentLimit(130.0), kCorvoLimitFloor);
}

// Just under the floor the step heats with the command's current inside the band and with the
// limit outside it, exactly as the equations say.
TEST(ThermalStep, CorvoStepLimitsOnlyWhereTheLimitCanBite) {
  // Both ends of the band, a point inside it, and one point beyond each end.
  for (const double copper : {kCorvoFloorLowTemp, 55.0, kCorvoFloorHighTemp, 0.0, 130.0}) {
    ThermalState state = StateFor(7);
    state.copperTemp[0] = copper;
    state.ironTemp[0] = 40.0;
    const int32_t dac[6] = {1000, 0, 0, 0, 0, 0};
    // Scaled so that 1000 counts give 1.24 A.
    state.ampsPerCount[0] = 1.24 / 1000.0;
    // Copied before the step runs, because the step overwrites the temperatures this calculation
    // starts from.
    ThermalState expected = state;
    // Multiplied out again instead of writing 1.24, so that it rounds as the step does; the
    // comparison below is exact.
    double current = 1000 * expected.ampsPerCount[0];
    current = std::min(current, CorvoCurrentLimit(copper));
    // Negative for a winding at 0 degrees: the core at 40 then warms it.
    const double qcf = (copper - 40.0) / expected.copperIronResistance[0];
    const double f = 1000.0;
    // The order of the operations matters here. An algebraically equal form could differ in the
    // last bit and fail the exact comparison.
    const double nextCopper = copper + (current * current * expected.resistance[0] - qcf) /
                                           (f * expected.copperHeat * expected.copperMass[0]);
    UpdateCorvoThermalModel(dac, f, &state);
    EXPECT_EQ(state.copperTemp[0], nextCopper) << "winding at " << copper;
  }
}

TEST(ThermalStep, RatesAtOrBelow100HzIntegrateTenMilliseconds) {
  for (Step step : {UpdateThreeMotorThermalModel, UpdateTwoMotorThermalModel, UpdateSixMotorThermalModel,
                    UpdateCorvoThermalModel}) {
    ThermalState at100 = StateFor(20);
    step(kDacs, 100.0, &at100);
    // Unclamped, 50 Hz would integrate 20 ms, 0 would divide by zero and -5 would run time
    // backwards. NaN makes every ordered comparison false, so the rate check has to send it to the
    // 10 ms case as well.
    for (double rate : {50.0, 0.0, -5.0, std::nan("")}) {
      ThermalState slow = StateFor(20);
      step(kDacs, rate, &slow);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(slow.copperTemp[i], at100.copperTemp[i]) << "rate " << rate;
        EXPECT_EQ(slow.ironTemp[i], at100.ironTemp[i]) << "rate " << rate;
      }
    }
  }
}

TEST(ThermalStep, ZeroCommandStillHeatsAThreeMotorArm) {
  // Idle current and the amplifier's 750-count offset (subtracted for 0) heat the winding.
  ThermalState t = StateFor(20, 26.0, 26.0);
  const int32_t zero[6] = {};
  UpdateThreeMotorThermalModel(zero, 1000.0, &t);
  // 0.2792 A squared plus the idle 0.26 A squared is 0.1456; times 2.34 ohm that is 0.341 W, a
  // rise of about 0.000084 degrees in one step.
  const double current = 750.0 * 0.000372314453125;
  const double expected = 26.0 + 2.34 * (current * current + 0.26 * 0.26) / (1000.0 * 385.0 * 0.0105);
  EXPECT_NEAR(t.copperTemp[0], expected, 1e-12);
  // Winding, core and ambient all start at 26, so no heat flows into or out of the core during
  // this step.
  EXPECT_EQ(t.ironTemp[0], 26.0);
}

TEST(ThermalStep, ReportsAnyMotorOverItsLimit) {
  struct Case {
    Step step;
    int motors;
    bool core;  // the Corvo limits the core, the others the winding
  };
  const Case cases[] = {{UpdateThreeMotorThermalModel, 3, false},
                        {UpdateTwoMotorThermalModel, 2, false},
                        {UpdateSixMotorThermalModel, 6, false},
                        {UpdateCorvoThermalModel, 3, true}};
  const int32_t zero[6] = {};
  for (const Case& c : cases) {
    // One motor at a time is too warm, so a step that looks only at the first motor, or misses the
    // last, fails. One millisecond of cooling cannot bring 86 back under 85.
    for (int motor = 0; motor < c.motors; ++motor) {
      ThermalState t = StateFor(7, 60.0, 60.0);
      (c.core ? t.ironTemp : t.copperTemp)[motor] = 86.0;  // code 7: limit 85
      EXPECT_EQ(c.step(zero, 1000.0, &t), -1) << "motor " << motor;
    }
    ThermalState cool = StateFor(7, 60.0, 60.0);
    // The other node above the limit does not count.
    (c.core ? cool.copperTemp : cool.ironTemp)[0] = 86.0;
    EXPECT_EQ(c.step(zero, 1000.0, &cool), 0);
  }
}

TEST(ThermalStep, UnknownUpdateTypeKeepsForcesOff) {
  const int32_t zero[6] = {};
  for (Step step : {UpdateThreeMotorThermalModel, UpdateTwoMotorThermalModel, UpdateSixMotorThermalModel,
                    UpdateCorvoThermalModel}) {
    ThermalState t = StateFor(7, 26.0, 26.0);
    // At 26 degrees with no command no limit is near, so the -1 can only come from the update
    // type.
    t.updateType = 2;
    EXPECT_EQ(step(zero, 1000.0, &t), -1);
  }
}

TEST(ThermalStep, MeasuredTemperaturesReplaceTheEstimateOfAThreeMotorArm) {
  ThermalState t = StateFor(7, 26.0, 26.0);
  // Type 1 takes the measured values as they are. They are compared exactly although kDacs
  // commands large currents, so no heating may be added to them.
  t.updateType = 1;
  const double copper[3] = {40.0, 84.0, 30.0};
  const double iron[3] = {35.0, 70.0, 28.0};
  for (int i = 0; i < 3; ++i) {
    t.measuredCopper[i] = copper[i];
    t.measuredIron[i] = iron[i];
  }
  EXPECT_EQ(UpdateThreeMotorThermalModel(kDacs, 1000.0, &t), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.copperTemp[i], copper[i]);
    EXPECT_EQ(t.ironTemp[i], iron[i]);
  }
  // Half a degree over the limit of 85: measured values pass through the same limit check as
  // estimated ones.
  t.measuredCopper[1] = 85.5;
  EXPECT_EQ(UpdateThreeMotorThermalModel(kDacs, 1000.0, &t), -1);
}

TEST(ThermalRelease, WaitsUntilEveryMotorIsBelowItsMargin) {
  ThermalState t = StateFor(7, 26.0, 26.0);  // limit 85, margin 6
  // The threshold is 85 - 6 = 79, so 79.01 is still too warm while exactly 79.0 is accepted. The
  // last argument selects the core instead of the winding, and the core is still at 26.
  t.copperTemp[1] = 79.01;
  EXPECT_TRUE(IsMotorTooWarmToRestart(t, 1, false));
  EXPECT_FALSE(IsMotorTooWarmToRestart(t, 1, true));
  EXPECT_TRUE(AnyMotorTooWarmToRestart(t, 3, false));
  // A count of 1 looks at motor 0 alone, so the warm motor 1 is not seen.
  EXPECT_FALSE(AnyMotorTooWarmToRestart(t, 1, false));
  t.copperTemp[1] = 79.0;
  EXPECT_FALSE(AnyMotorTooWarmToRestart(t, 3, false));
  t.ironTemp[2] = 80.0;
  EXPECT_TRUE(AnyMotorTooWarmToRestart(t, 3, true));
  // A margin of 4 moves this motor's threshold to 81, so a core at 80 passes; each motor has its
  // own margin.
  t.restartMargin[2] = 4.0;
  EXPECT_FALSE(AnyMotorTooWarmToRestart(t, 3, true));
  // A broken estimate never releases.
  t.copperTemp[0] = std::nan("");
  // Every comparison with NaN is false, so the check has to ask whether the motor is cool enough
  // and refuse otherwise.
  EXPECT_TRUE(IsMotorTooWarmToRestart(t, 0, false));
}

TEST(MotorThermalTable, FillsEachMotorFromItsCode) {
  ThermalState t;
  InitializeThermalState(t);
  // A different code for each motor shows that every index is filled from its own entry. Code 0
  // gives zero limit, mass and scale, but its temperatures and margin are still set.
  const int32_t codes[6] = {20, 90, 15, 8, 7, 0};
  ASSERT_TRUE(MotorThermalTable(t, codes));
  const double maxima[6] = {100, 100, 100, 95, 85, 0};
  // Exact in binary, so they can be compared for equality: 0.000372314453125 is 12.2 / 32768.
  const double amps[6] = {0.000372314453125, 0.000457763671875, 0.0000274658203125,
                          0.000048828125,    0.0001318359375,   0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.maxTemperature[i], maxima[i]) << i;
    EXPECT_EQ(t.ampsPerCount[i], amps[i]) << i;
    EXPECT_EQ(t.fastDecay[i], t.coolD[i]) << i;
    EXPECT_EQ(t.copperTemp[i], 26.0);
    EXPECT_EQ(t.ironTemp[i], 26.0);
    EXPECT_EQ(t.restartMargin[i], 6.0);
  }
  EXPECT_EQ(t.copperMass[5], 0.0);
  EXPECT_EQ(t.coolA[5], 0.0);
  EXPECT_EQ(t.copperIronResistance[3], 2.8402);
  EXPECT_EQ(t.slowDecay[1], 0.0004611846552420589);
}

TEST(MotorThermalTable, ResetsTheEstimateAndRestoresDefaultsExceptForCode8) {
  ThermalState t;
  InitializeThermalState(t);
  // Every field starts away from its default, so a value that was reset can be told from one left
  // alone.
  for (int i = 0; i < 6; ++i) {
    t.copperTemp[i] = 70.0;
    t.ironTemp[i] = 60.0;
    t.restartMargin[i] = 2.0;
    t.idleCurrent[i] = 0.0;
    t.dacOffset[i] = 0.0;
    SetConductionLength(t, i, 0.0065);
  }
  t.updateType = 1;
  t.ironConductivity = 1.0;
  t.airConductivity = 1.0;
  const int32_t codes[6] = {8, 7, 0, 0, 0, 0};
  ASSERT_TRUE(MotorThermalTable(t, codes));
  EXPECT_EQ(t.updateType, 0);
  EXPECT_EQ(t.ironConductivity, 80.0);
  EXPECT_EQ(t.airConductivity, 0.024);
  for (int i = 0; i < 6; ++i) {
    // Temperatures and margins are reset for every motor, whatever its code.
    EXPECT_EQ(t.copperTemp[i], 26.0);
    EXPECT_EQ(t.ironTemp[i], 26.0);
    EXPECT_EQ(t.restartMargin[i], 6.0);
  }
  // Code 8 and code 0 leave the network values in place; code 7 restores the defaults.
  EXPECT_EQ(t.idleCurrent[0], 0.0);
  EXPECT_EQ(t.conductionLength[0], 0.0065);
  EXPECT_EQ(t.idleCurrent[2], 0.0);
  EXPECT_EQ(t.idleCurrent[1], 0.26);
  EXPECT_EQ(t.dacOffset[1], 750.0);
  EXPECT_EQ(t.copperIronFactor[1], 0.00015);
  EXPECT_EQ(t.ironAirFactor[1], 0.000145);
  EXPECT_EQ(t.conductionLength[1], 0.01);
  // The length divided by conductivity times 12.566370614359. It has to use the restored 80; with
  // the 1.0 set above, the divisor would be 80 times larger.
  EXPECT_DOUBLE_EQ(t.copperIronDivisor[1], 0.01 / (80 * 12.566370614359));
  EXPECT_DOUBLE_EQ(t.ironAirDivisor[1], 0.01 / (0.024 * 12.566370614359));
}

TEST(MotorThermalTable, RefusesAnUnknownCodeAndChangesNothing) {
  ThermalState t;
  InitializeThermalState(t);
  t.copperTemp[0] = 70.0;
  // The unknown 9 comes after two valid codes, so all codes have to be checked before anything is
  // written. The limit of motor 0 staying 0 shows that its valid code was not applied.
  const int32_t codes[6] = {7, 7, 9, 0, 0, 0};
  EXPECT_FALSE(MotorThermalTable(t, codes));
  EXPECT_EQ(t.copperTemp[0], 70.0);
  EXPECT_EQ(t.maxTemperature[0], 0.0);
}

TEST(ThermalState, InitialValues) {
  ThermalState t;
  InitializeThermalState(t);
  EXPECT_EQ(t.copperHeat, 385.0);
  EXPECT_EQ(t.ironHeat, 434.0);
  EXPECT_EQ(t.copperAlpha, 0.00392);
  EXPECT_EQ(t.ambient, 26.0);
  EXPECT_EQ(t.updateType, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.copperTemp[i], 26.0);
    EXPECT_EQ(t.measuredIron[i], 26.0);
    EXPECT_EQ(t.spareValue[i], 10.0);
    EXPECT_EQ(t.idleCurrent[i], 0.26);
    EXPECT_EQ(t.dacOffset[i], 750.0);
    // Limits and masses stay zero until MotorThermalTable fills them, so initializing alone does
    // not make a state ready for a step.
    EXPECT_EQ(t.maxTemperature[i], 0.0);
    EXPECT_EQ(t.copperMass[i], 0.0);
  }
}

}  // namespace
