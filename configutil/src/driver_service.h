// The parallel-port driver's service, stopped after OK and started again when a configuration
// uses a parallel-port card.
#pragma once

#include <QString>

#include "platform/clock.h"
#include "platform/services.h"

namespace configutil {

// The service of the parallel-port driver.
inline const QString kDriverServiceName = QStringLiteral("TandrelEPP");

// After a stop the service's state is read every kStopPollMs until it has stopped, for at most
// kStopWaitMs; a start sooner would find it still there and do nothing.
inline constexpr uint32_t kStopPollMs = 100;
inline constexpr uint32_t kStopWaitMs = 5000;

// The two service operations over one connection to the service control manager.
class DriverServiceControl {
 public:
  DriverServiceControl(platform::ServiceManager& services, platform::Clock& clock);
  ~DriverServiceControl();  // closes the manager handle
  DriverServiceControl(const DriverServiceControl&) = delete;
  DriverServiceControl& operator=(const DriverServiceControl&) = delete;

  // Opens the manager of the local machine with full access; false (and a null handle, which
  // makes both operations return 6) when it cannot.
  bool OpenManager();
  void CloseManager();

  // 0 when the service runs (started now or already running); 6 without a manager handle; 110
  // when the service cannot be opened; otherwise the system error of the start.
  int StartDriverService(const QString& name);
  // 0 when the stop request was accepted; 6 and 110 as above; otherwise the system error of the
  // request.
  int StopDriverService(const QString& name);
  // True once the service reports itself stopped, read every kStopPollMs for at most
  // kStopWaitMs; false when that time passes or its state cannot be read.
  bool WaitUntilStopped(const QString& name);

 private:
  platform::ServiceManager& services_;
  platform::Clock& clock_;
  platform::ServiceHandle manager_ = 0;
};

// What follows OK: the service is stopped and, when `parallelPortInUse`, started again once it
// has stopped (or anyway after kStopWaitMs). The results are not used: a missing manager or
// service changes nothing else.
void RestartDriverService(platform::ServiceManager& services, platform::Clock& clock, bool parallelPortInUse);

}  // namespace configutil
