#pragma once
// The pass/fail record of the device under test, written by the pages and read by the report.
#include <cstdint>

namespace testapp {

// A plain record; its flags are bytes holding 1 (passed) or 0.
struct TestResultRecord {
  uint8_t calibrationPassed;
  int32_t encoderMin[6];  // base encoders 1-3, then the three gimbal encoders
  int32_t encoderMax[6];
  uint8_t encoderPassed[6];
  uint8_t encoderVerdict[6];  // the operator's PASS buttons
  uint8_t switchPassed[4];    // stylus button 1, presence, inkwell, stylus button 2
  uint8_t switchVerdict[4];   // stylus, safety, inkwell, extra
  uint8_t amplifierPassed;
  float forceMin[6];
  float forceMax[6];
  uint8_t forcePassed[6];
  uint8_t forceVerdict[6];
  int32_t frictionBreakCount[3];
  float frictionBreakVoltage[3];
  uint8_t frictionPassed[3];
  int32_t capstanDrift[3];
  uint8_t capstanPassed[3];
  uint8_t boxTestPassed;
};

// The flag and gap width verdicts of the calibration check, with the report lines they belong
// to (filled by the Calibration Details page).
struct CalibrationWidthResults {
  uint8_t flagPass[7];          // X flags 1-3, Y flags 1-3, Z flag 1
  uint8_t gapPass[4];           // X gaps 1-2, Y gaps 1-2
  uint8_t otherRevFlagPass[3];  // one line per axis for the other hardware revisions
  char flagLines[7][80];
  char gapLines[4][80];
  char otherRevFlagLines[3][80];
};

// "    P" for a passed result, "  * F *" otherwise.
inline const char* passFailMark(bool passed) { return passed ? "    P" : "  * F *"; }

}  // namespace testapp
