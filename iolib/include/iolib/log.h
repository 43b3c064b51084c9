#pragma once
// The I/O library's debug log writer (exported).
#include "iolib/export.h"

// printf-style; one line "<<time>>message" when logging is on and a log file is open.
TANDREL_EXPORT void WriteToLogFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
