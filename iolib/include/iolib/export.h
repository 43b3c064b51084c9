#pragma once
// Marks what the I/O library exports. Everything else stays inside the library.
#if defined(__GNUC__)
#define TANDREL_EXPORT __attribute__((visibility("default")))
#else
#define TANDREL_EXPORT
#endif
