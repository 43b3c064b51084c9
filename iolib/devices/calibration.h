#pragma once
// Encoder calibration of the arms with relative encoders, as the library's own code uses it: the
// classes are the public ones (iolib/raw_objects.h), since the test application reads them
// while the servo thread updates them; here are the flag reference tables of the automatic
// calibration.
#include "iolib/raw_objects.h"

// Table A for hardware revisions below 9, table B from 9 on.
extern const FlagReferenceTable kFlagTableA;
extern const FlagReferenceTable kFlagTableB;

// A device's SetAngleOffsets through its calibration: 0 once the file took the corrections,
// the calibration's own negative code when it refused them, and -5 (kTandrelNotFound, as for
// the pinch limits) when the file could not be written: the corrections then hold for this
// session only, and the next opening does not find them.
int CalibrationSetAngleOffsets(CTandrelCalibration& calibration, const double degrees[3]);
