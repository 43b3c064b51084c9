#pragma once
// Exported timer classes of the I/O library.
#include <cstdint>

#include "iolib/export.h"

// Update-rate statistics of a device, over a ring of performance-counter stamps.
class TANDREL_EXPORT CTimer {
 public:
  CTimer();
  ~CTimer();
  CTimer& operator=(const CTimer& other);

  void Init();
  void Update();
  double& GetUpdateRate();
  double& GetUpdateRateInst();
  double& GetFilterTime();
  int GetFilterSize();
  int GetFilterSizeInst();

  static constexpr int kStamps = 250;

  double frequency;
  int32_t index;
  int32_t filterSize;
  int32_t filterSizeInst;
  double updateRate;
  double updateRateInst;
  double filterTime;
  double window;
  int64_t stamps[kStamps];
  int32_t count;
};

// Elapsed time on the performance counter.
class TANDREL_EXPORT CIntervalTimer {
 public:
  CIntervalTimer();
  CIntervalTimer(const CIntervalTimer& other);
  CIntervalTimer& operator=(const CIntervalTimer& other);
  virtual ~CIntervalTimer();

  void Restart();
  double GetTime();  // seconds since the start

  int64_t start;
};

// Logs the time a scope took.
class TANDREL_EXPORT CScopeTimer {
 public:
  explicit CScopeTimer(const char* label = nullptr);
  CScopeTimer(const CScopeTimer& other);
  CScopeTimer& operator=(const CScopeTimer& other);
  virtual ~CScopeTimer();
  virtual void PrintTime(double seconds);

  const char* label;
  CIntervalTimer timer;
};
