#pragma once
// Encoder calibration of the arms with relative encoders, as the library's own code uses it: the
// classes are the public ones (iolib/raw_objects.h), since the test application reads them
// while the servo thread updates them; here are the flag reference tables of the automatic
// calibration.
#include "iolib/raw_objects.h"

// Table A for hardware revisions below 9, table B from 9 on.
extern const FlagReferenceTable kFlagTableA;
extern const FlagReferenceTable kFlagTableB;
